#include "tree.hpp"

#include <charconv>
#include <iterator>
#include <utility>

#include <nlohmann/json.hpp>

namespace zq::proto::detail {
namespace {

// Walks the body for the JSON lexer and counts the bytes it has taken, so that
// each parse event knows where in the body it stands.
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

// nlohmann's message without its "[json.exception...] parse error at ...: "
// prefix (we give the place ourselves) and without the echo of the last token.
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

// SAX handler that builds the tree. Containers under construction live on a
// stack and are moved into their parent when they close.
class Builder {
 public:
  Builder(std::string_view text, const std::size_t& taken) : text_(text), taken_(taken) {}

  bool null() { return add(Node{}, taken_); }
  bool boolean(bool value) {
    Node n;
    n.kind = Node::Kind::Bool;
    n.boolean = value;
    return add(std::move(n), taken_);
  }
  bool number_integer(std::int64_t value) {
    Node n;
    if (value < 0) {
      n.kind = Node::Kind::Int;
      n.int_value = value;
    } else {
      n.kind = Node::Kind::UInt;
      n.uint_value = static_cast<std::uint64_t>(value);
    }
    return add(std::move(n), number_end());
  }
  bool number_unsigned(std::uint64_t value) {
    Node n;
    n.kind = Node::Kind::UInt;
    n.uint_value = value;
    return add(std::move(n), number_end());
  }
  bool number_float(double value, const std::string& written) {
    Node n;
    n.kind = Node::Kind::Float;
    n.float_value = value;
    n.text = written;
    return add(std::move(n), number_end());
  }
  bool string(std::string& value) {
    Node n;
    n.kind = Node::Kind::String;
    n.text = std::move(value);
    return add(std::move(n), taken_);
  }
  bool binary(nlohmann::json::binary_t&) { return false; }  // never from JSON text
  bool start_object(std::size_t) { return open(Node::Kind::Object); }
  bool key(std::string& key) {
    frames_.back().key = std::move(key);
    frames_.back().key_end = taken_;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Node::Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) {
    if (done_) {
      trailing_ = true;  // the lexer found a token where the input should end
    } else {
      fault_ = Fault{ProtoErrorKind::Syntax, syntax_detail(e.what()), taken_};
    }
    return false;
  }

  bool done() const { return done_; }
  bool trailing() const { return trailing_; }
  Node take_root() { return std::move(root_); }
  const std::optional<Fault>& fault() const { return fault_; }
  void set_fault(Fault f) { fault_ = std::move(f); }

 private:
  struct Frame {
    Node node;
    std::string key;
    std::size_t key_end = 0;
  };

  // The lexer reads one character past a number (unless the body ends there)
  // to see that it is over; that character is not part of the value.
  std::size_t number_end() const {
    if (taken_ > 0 && taken_ <= text_.size() && !is_digit(text_[taken_ - 1])) return taken_ - 1;
    return taken_;
  }

  bool open(Node::Kind kind) {
    if (frames_.size() >= kMaxDepth) {
      fault_ = Fault{ProtoErrorKind::TooDeep, "recursion limit exceeded", taken_};
      return false;
    }
    Frame frame;
    frame.node.kind = kind;
    frames_.push_back(std::move(frame));
    return true;
  }

  bool close() {
    Node n = std::move(frames_.back().node);
    frames_.pop_back();
    return add(std::move(n), taken_);
  }

  bool add(Node n, std::size_t end) {
    n.end = end;
    if (frames_.empty()) {
      root_ = std::move(n);
      done_ = true;
      return true;
    }
    Frame& top = frames_.back();
    if (top.node.kind == Node::Kind::Array) {
      top.node.items.push_back(std::move(n));
    } else {
      top.node.members.push_back(Member{std::move(top.key), top.key_end, std::move(n)});
    }
    return true;
  }

  std::string_view text_;
  const std::size_t& taken_;
  std::vector<Frame> frames_;
  Node root_;
  bool done_ = false;
  bool trailing_ = false;
  std::optional<Fault> fault_;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::expected<Tree, Fault> parse(std::string_view text) {
  // The lexer would skip a byte-order mark; a body must not start with one.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(Fault{ProtoErrorKind::Syntax, "expected value", 1});
  }
  std::size_t taken = 0;
  Builder builder(text, taken);
  try {
    nlohmann::json::sax_parse(CountingIterator(text.data(), &taken),
                              CountingIterator(text.data() + text.size(), &taken), &builder);
  } catch (const std::exception& e) {
    // The SAX parser reports its faults to the handler; this is a safety net.
    builder.set_fault(Fault{ProtoErrorKind::Syntax, e.what(), taken});
  }
  if (builder.fault()) return std::unexpected(*builder.fault());
  if (!builder.done()) {
    return std::unexpected(Fault{ProtoErrorKind::Syntax, "EOF while parsing a value", taken});
  }
  Tree tree{builder.take_root(), std::nullopt};
  if (builder.trailing()) {
    std::size_t at = tree.root.end;
    while (at < text.size() && is_space(text[at])) ++at;
    tree.trailing = Fault{ProtoErrorKind::TrailingCharacters, "trailing characters", at + 1};
  }
  return tree;
}

ProtoError locate(std::string_view text, const Fault& fault) {
  const std::size_t offset = std::min(fault.offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return ProtoError{fault.kind, fault.detail, line, offset - line_start};
}

std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return node.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::Int: return "integer `" + std::to_string(node.int_value) + "`";
    case Node::Kind::UInt: return "integer `" + std::to_string(node.uint_value) + "`";
    case Node::Kind::Float: {
      char buf[64];
      const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, node.float_value);
      std::string shown = ec == std::errc{} ? std::string(buf, end) : node.text;
      if (shown.find_first_of(".eEn") == std::string::npos) shown += ".0";
      return "floating point `" + shown + "`";
    }
    case Node::Kind::String: return "string \"" + node.text + "\"";
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
  }
  return "value";
}

}  // namespace zq::proto::detail
