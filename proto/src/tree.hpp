#pragma once
// The strict JSON reader under every record: it turns a body into a tree that
// keeps what record reading needs and a generic JSON value loses: repeated
// keys, the order of members, integers apart from fractions, and where each
// value ends (for the place named in an error).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zq/proto/error.hpp>

namespace zq::proto::detail {

struct Member;

struct Node {
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;    // Int: a negative integer
  std::uint64_t uint_value = 0;  // UInt: a non-negative integer
  double float_value = 0;        // Float: a number with a fraction or exponent,
                                 // or an integer beyond 64 bits
  std::string text;              // String: the value, escapes resolved
  std::vector<Node> items;       // Array
  std::vector<Member> members;   // Object, in body order, repeats kept
  std::size_t end = 0;           // byte offset just after the value
  std::string_view source;       // the value's text in the body parsed
};

struct Member {
  std::string key;
  std::size_t key_end = 0;  // byte offset just after the key
  Node value;
};

// A fault found while reading, placed by byte offset; turned into a
// ProtoError (line and column) once, at the top.
struct Fault {
  ProtoErrorKind kind;
  std::string detail;
  std::size_t offset = 0;
};

using Result = std::expected<void, Fault>;

struct Tree {
  Node root;
  // Set when the value was complete but more than white space followed it.
  // Reported only after the value itself has read cleanly as a record.
  std::optional<Fault> trailing;
};

// Parses exactly one JSON value with the shared reader (zq/core/json_read.hpp:
// white space around it, valid UTF-8, nesting capped), keeping repeated keys;
// unlike that reader, it refuses a leading byte-order mark. Every node's
// `source` views `text`, which must outlive the tree.
std::expected<Tree, Fault> parse(std::string_view text);

// Line (from 1) and column (bytes of that line up to the offset) of a fault.
ProtoError locate(std::string_view text, const Fault& fault);

// How a value shows in a type error: "null", "integer `5`", "string \"x\"", ...
std::string describe(const Node& node);

}  // namespace zq::proto::detail
