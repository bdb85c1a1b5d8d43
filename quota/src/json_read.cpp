/*
 * Parses JSON text into a DOM through nlohmann's SAX events. Each event adds a value to the
 * innermost open container; opening and closing push and pop that container together with its key
 * set. A handler that returns false stops the parse, and the caller then gets nothing instead of a
 * partial tree.
 */
#include "json_read.hpp"

#include <set>
#include <string>
#include <vector>

namespace zq::quota::json_read {
namespace {

using nlohmann::json;

// Builds the DOM as nlohmann's own parser does, with a bound on nesting and,
// when asked, refusing an object that names the same key twice.
class BoundedDom {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit BoundedDom(Options options) : options_(options) {}

  bool null() { return add(json(nullptr)); }
  bool boolean(bool v) { return add(json(v)); }
  bool number_integer(number_integer_t v) { return add(json(v)); }
  bool number_unsigned(number_unsigned_t v) { return add(json(v)); }
  bool number_float(number_float_t v, const string_t&) { return add(json(v)); }
  bool string(string_t& v) { return add(json(std::move(v))); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(json::object()); }
  // The set at the back belongs to the object being read, so equal names in different objects do
  // not clash. One `key_` is enough, because the value that follows uses it before another key can
  // arrive.
  bool key(string_t& k) {
    if (options_.reject_duplicate_keys && !keys_.back().insert(k).second) return false;
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  json take() { return std::move(root_); }

 private:
  json* place(json v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    // A repeated key finds its existing slot and overwrites it: {"a":1,"a":2} ends with 2.
    json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }
  bool add(json v) {
    place(std::move(v));
    return true;
  }
  bool open(json container) {
    // 128 nested containers pass and the 129th is refused.
    if (open_.size() >= kMaxDepth) return false;
    // A parent never moves while a child of it is open, so the pointers hold.
    open_.push_back(place(std::move(container)));
    // Arrays get a key set too, though unused, so that `close` can pop both stacks alike.
    keys_.emplace_back();
    return true;
  }
  bool close() {
    open_.pop_back();
    keys_.pop_back();
    return true;
  }

  Options options_;
  json root_;
  std::vector<json*> open_;
  std::vector<std::set<std::string>> keys_;
  std::string key_;
};

}  // namespace

std::optional<json> parse(std::string_view text, Options options) {
  BoundedDom dom(options);
  try {
    // The final `true` is strict mode: anything but white space after the value fails the parse.
    if (!json::sax_parse(text.begin(), text.end(), &dom, json::input_format_t::json, true)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return dom.take();
}

}  // namespace zq::quota::json_read
