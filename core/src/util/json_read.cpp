#include <zq/core/json_read.hpp>

#include <iterator>
#include <optional>
#include <unordered_set>
#include <utility>

namespace zq::core::json_read {
namespace {

using Kind = Error::Kind;

// Walks the text for nlohmann's lexer and counts the bytes it has taken, so
// that each token knows where in the text it ends.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, std::size_t* taken) : at_(at), taken_(taken) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++*taken_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  std::size_t* taken_;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// nlohmann's message without its "[json.exception...] parse error at ...: "
// prefix (the offset says where) and without the echo of the last token,
// which may be a piece of a secret.
std::string syntax_detail(const std::string& what) {
  std::string msg = what;
  if (const auto colon = msg.find(": "); colon != std::string::npos && msg.starts_with("[json.")) {
    msg.erase(0, colon + 2);
  }
  const auto echo = msg.find("; last read: '");
  if (echo != std::string::npos) {
    const auto expected = msg.rfind("'; expected ");
    if (expected != std::string::npos && expected > echo) {
      msg.erase(echo, expected + 1 - echo);
    } else {
      msg.erase(echo);
    }
  }
  return msg;
}

// nlohmann's SAX handler: applies the rules of this reader and hands the
// tokens on with their end offsets.
class Reader {
 public:
  Reader(std::string_view text, const std::size_t& taken, Events& events, const Options& options)
      : text_(text), taken_(taken), events_(events), options_(options) {}

  bool null() {
    events_.null(taken_);
    return added(taken_);
  }
  bool boolean(bool value) {
    events_.boolean(value, taken_);
    return added(taken_);
  }
  bool number_integer(std::int64_t value) {
    const std::size_t end = number_end();
    events_.integer(value, end);
    return added(end);
  }
  bool number_unsigned(std::uint64_t value) {
    const std::size_t end = number_end();
    events_.unsigned_integer(value, end);
    return added(end);
  }
  bool number_float(double value, const std::string& written) {
    const std::size_t end = number_end();
    // The lexer falls back to a double for an integer too wide for 64 bits.
    if (written.find_first_of(".eE") == std::string::npos && !options_.wide_integers_as_floats) {
      return fail(Kind::wide_integer, "integer beyond 64 bits", end);
    }
    events_.number(value, written, end);
    return added(end);
  }
  bool string(std::string& value) {
    events_.string(value, taken_);
    return added(taken_);
  }
  bool binary(nlohmann::json::binary_t&) { return fail(Kind::syntax, "binary value", taken_); }
  bool start_object(std::size_t) {
    if (!open(true)) return false;
    events_.start_object();
    return true;
  }
  bool key(std::string& key) {
    Frame& frame = frames_.back();
    const bool watched = options_.duplicates == Duplicates::refuse || options_.noted != nullptr;
    if (watched && !frame.keys.insert(key).second) {
      if (options_.noted != nullptr) options_.noted->push_back(DuplicateKey{path(), key});
      if (options_.duplicates == Duplicates::refuse) {
        return fail(Kind::duplicate_key, "duplicate key `" + key + "`", taken_);
      }
    }
    if (options_.noted != nullptr) frame.current = key;
    events_.key(key, taken_);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    if (!open(false)) return false;
    events_.start_array();
    return true;
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) {
    if (done_) {
      // The lexer met a token where the text should end: place the fault
      // on its first byte.
      std::size_t at = value_end_;
      while (at < text_.size() && is_space(text_[at])) ++at;
      return fail(Kind::trailing, "trailing characters", at + 1);
    }
    return fail(Kind::syntax, syntax_detail(e.what()), taken_);
  }

  bool fail(Kind kind, std::string detail, std::size_t offset) {
    if (!error_) error_ = Error{kind, std::move(detail), offset};
    return false;
  }
  bool done() const { return done_; }
  std::optional<Error>& error() { return error_; }

 private:
  struct Frame {
    bool object = false;
    std::unordered_set<std::string> keys;
    std::string current;  // the key whose value is being read (kept when noting)
  };

  // The lexer reads one character past a number (unless the text ends
  // there) to see that it is over; that character is not part of it.
  std::size_t number_end() const {
    if (taken_ > 0 && taken_ <= text_.size() && !is_digit(text_[taken_ - 1])) return taken_ - 1;
    return taken_;
  }

  bool open(bool object) {
    if (frames_.size() >= kMaxDepth) return fail(Kind::too_deep, "recursion limit exceeded", taken_);
    frames_.push_back(Frame{object, {}, {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    events_.close(taken_);
    return added(taken_);
  }

  bool added(std::size_t end) {
    if (frames_.empty()) {
      done_ = true;
      value_end_ = end;
    }
    return true;
  }

  std::vector<std::string> path() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < frames_.size(); ++i) out.push_back(frames_[i].object ? frames_[i].current : "");
    return out;
  }

  std::string_view text_;
  const std::size_t& taken_;
  Events& events_;
  const Options& options_;
  std::vector<Frame> frames_;
  bool done_ = false;
  std::size_t value_end_ = 0;
  std::optional<Error> error_;
};

// Builds the value as nlohmann's own parser does.
template <class J>
class Builder final : public Events {
 public:
  void null(std::size_t) override { place(J(nullptr)); }
  void boolean(bool value, std::size_t) override { place(J(value)); }
  void integer(std::int64_t value, std::size_t) override { place(J(value)); }
  void unsigned_integer(std::uint64_t value, std::size_t) override { place(J(value)); }
  void number(double value, const std::string&, std::size_t) override { place(J(value)); }
  void string(std::string& value, std::size_t) override { place(J(std::move(value))); }
  void start_object() override { open_.push_back(place(J::object())); }
  void key(std::string& key, std::size_t) override { key_ = std::move(key); }
  void start_array() override { open_.push_back(place(J::array())); }
  void close(std::size_t) override { open_.pop_back(); }

  J take() { return std::move(root_); }

 private:
  // A parent gets no member while a child of it is open, so the pointers
  // to open containers hold.
  J* place(J value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    J& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    J& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  J root_;
  std::vector<J*> open_;
  std::string key_;
};

template <class J>
std::expected<J, Error> build(std::string_view text, const Options& options) {
  Builder<J> builder;
  if (auto r = read(text, builder, options); !r) return std::unexpected(std::move(r.error()));
  return builder.take();
}

}  // namespace

std::expected<void, Error> read(std::string_view text, Events& events, const Options& options) {
  std::size_t taken = 0;
  Reader reader(text, taken, events, options);
  try {
    nlohmann::json::sax_parse(CountingIterator(text.data(), &taken),
                              CountingIterator(text.data() + text.size(), &taken), &reader);
  } catch (const std::exception& e) {
    // The SAX parser reports its faults to the handler; this is a safety net.
    reader.fail(Kind::syntax, e.what(), taken);
  }
  if (auto& error = reader.error()) return std::unexpected(std::move(*error));
  if (!reader.done()) return std::unexpected(Error{Kind::syntax, "EOF while parsing a value", taken});
  return {};
}

std::expected<nlohmann::json, Error> parse(std::string_view text, const Options& options) {
  return build<nlohmann::json>(text, options);
}

std::expected<nlohmann::ordered_json, Error> parse_ordered(std::string_view text, const Options& options) {
  return build<nlohmann::ordered_json>(text, options);
}

}  // namespace zq::core::json_read
