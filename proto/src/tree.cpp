/*
 * Parses a JSON body into a tree of nodes and turns faults in it into line and column positions.
 * parse feeds the shared reader's events to a Builder, which gives each node its end offset and
 * its stretch of source text. Record decoders then walk the tree, using describe to word what they
 * found, and pass any Fault to locate together with the same text. Offsets mean nothing against
 * another string.
 */
#include "tree.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include <zq/core/json_read.hpp>

namespace zq::proto::detail {
namespace {

namespace json_read = core::json_read;

// Builds the tree from the shared reader's tokens. Containers under
// construction live on a stack and are moved into their parent when they
// close.
class Builder final : public json_read::Events {
 public:
  // Only a view is kept, so the text must outlive the builder.
  explicit Builder(std::string_view text) : text_(text) {}

  void null(std::size_t end) override { add(Node{}, end); }
  void boolean(bool value, std::size_t end) override {
    Node n;
    n.kind = Node::Kind::Bool;
    n.boolean = value;
    add(std::move(n), end);
  }
  void integer(std::int64_t value, std::size_t end) override {
    Node n;
    // Int is reserved for negative numbers and 5 becomes UInt. The integer decoders rely on this
    // to tell a negative value from the node's kind alone.
    if (value < 0) {
      n.kind = Node::Kind::Int;
      n.int_value = value;
    } else {  // -0
      n.kind = Node::Kind::UInt;
      n.uint_value = static_cast<std::uint64_t>(value);
    }
    add(std::move(n), end);
  }
  void unsigned_integer(std::uint64_t value, std::size_t end) override {
    Node n;
    n.kind = Node::Kind::UInt;
    n.uint_value = value;
    add(std::move(n), end);
  }
  void number(double value, const std::string& written, std::size_t end) override {
    Node n;
    n.kind = Node::Kind::Float;
    n.float_value = value;
    // Kept so that describe can fall back on the original spelling.
    n.text = written;
    add(std::move(n), end);
  }
  void string(std::string& value, std::size_t end) override {
    Node n;
    n.kind = Node::Kind::String;
    n.text = std::move(value);
    add(std::move(n), end);
  }
  void start_object() override { open(Node::Kind::Object); }
  void key(std::string& key, std::size_t end) override {
    // The key waits in the open object's frame until its value is complete, which for a container
    // means after all its children. A nested object has a frame of its own and cannot overwrite
    // it.
    frames_.back().key = std::move(key);
    frames_.back().key_end = end;
    last_end_ = end;
  }
  void start_array() override { open(Node::Kind::Array); }
  void close(std::size_t end) override {
    Node n = std::move(frames_.back().node);
    // Taken before the frame is popped and passed on explicitly: last_end_ has moved past the
    // children by now, so value_start would point near the closing bracket.
    const std::size_t start = frames_.back().start;
    frames_.pop_back();
    add(std::move(n), end, start);
  }

  Node take_root() { return std::move(root_); }

 private:
  struct Frame {
    Node node;
    std::string key;
    std::size_t key_end = 0;
    std::size_t start = 0;
  };

  // Where the value that begins now stands: past the white space and the
  // one ":" or "," after the last token.
  std::size_t value_start() const {
    // In {"a": 1} the key ends at offset 4; skipping the colon and the space gives 6, where the 1
    // stands.
    std::size_t at = last_end_;
    while (at < text_.size() &&
           (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n' || text_[at] == '\r' || text_[at] == ':' ||
            text_[at] == ',')) {
      ++at;
    }
    return at;
  }

  void open(Node::Kind kind) {
    Frame frame;
    frame.node.kind = kind;
    frame.start = value_start();
    last_end_ = frame.start + 1;  // past the bracket
    frames_.push_back(std::move(frame));
  }

  void add(Node n, std::size_t end, std::optional<std::size_t> start = std::nullopt) {
    const std::size_t from = start ? *start : value_start();
    n.end = end;
    // Clamping the start to `end` keeps the length from wrapping below zero; the source is then
    // empty.
    n.source = text_.substr(std::min(from, end), end - std::min(from, end));
    last_end_ = end;
    // No open container means that this value is the root.
    if (frames_.empty()) {
      root_ = std::move(n);
      return;
    }
    Frame& top = frames_.back();
    if (top.node.kind == Node::Kind::Array) {
      top.node.items.push_back(std::move(n));
    } else {
      top.node.members.push_back(Member{std::move(top.key), top.key_end, std::move(n)});
    }
  }

  std::string_view text_;
  std::size_t last_end_ = 0;  // just after the last token handed on
  std::vector<Frame> frames_;
  Node root_;
};

}  // namespace

std::expected<Tree, Fault> parse(std::string_view text) {
  // The shared reader would skip a byte-order mark; a body must not start
  // with one.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(Fault{ProtoErrorKind::Syntax, "expected value", 1});
  }
  // Repeated keys are kept for the records to refuse the ones they know;
  // integers beyond 64 bits read as floating point, which every integer
  // field refuses and skipped members need not care about.
  Builder builder(text);
  const auto read = json_read::read(
      text, builder, {.duplicates = json_read::Duplicates::allow, .wide_integers_as_floats = true});
  std::optional<Fault> trailing;
  if (!read) {
    const json_read::Error& e = read.error();
    switch (e.kind) {
      case json_read::Error::Kind::trailing:
        // The value before the extra characters is complete, so its tree is still returned.
        // read_body reports this fault only after the record has decoded, which lets a field fault
        // come first.
        trailing = Fault{ProtoErrorKind::TrailingCharacters, e.detail, e.offset};
        break;
      case json_read::Error::Kind::too_deep:
        return std::unexpected(Fault{ProtoErrorKind::TooDeep, e.detail, e.offset});
      default: return std::unexpected(Fault{ProtoErrorKind::Syntax, e.detail, e.offset});
    }
  }
  return Tree{builder.take_root(), std::move(trailing)};
}

ProtoError locate(std::string_view text, const Fault& fault) {
  // A fault past the end of the text is placed at its end.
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
      // The shortest form of 1.0 is "1", which would look like an integer in the message, so ".0"
      // is added. The letter n in the set leaves "inf" and "nan" alone.
      if (shown.find_first_of(".eEn") == std::string::npos) shown += ".0";
      return "floating point `" + shown + "`";
    }
    // The text appears in full, so a decoder that must not echo a value has to word its own fault,
    // as the one for Bytes does.
    case Node::Kind::String: return "string \"" + node.text + "\"";
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
  }
  return "value";
}

}  // namespace zq::proto::detail
