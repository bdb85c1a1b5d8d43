#pragma once
// The one reader of JSON text that comes from outside: replies of servers,
// files other programs (or an older copy of us) wrote, and the arguments the
// pages send. It reads exactly one value (white space around it is fine) and
// is stricter than a plain JSON parse:
//   - arrays and objects nest at most kMaxDepth levels, so the code that
//     walks, redacts or writes the value may recurse;
//   - a key given twice in one object is refused, unless the caller asks to
//     have it handed on (and, if it wants, listed with its path);
//   - integers are exact: one that fits neither int64 nor uint64 is refused
//     rather than rounded to a floating-point number;
//   - strings must be valid UTF-8 (no overlong forms, no surrogates, raw or
//     as an unpaired \u escape), control characters escaped; no comments.
// A byte-order mark at the very start is skipped, as JSON readers may.
//
// Two levels: `parse` / `parse_ordered` build a value; `read` hands each
// token, with where it ends in the text, to the caller's own builder.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zq::core::json_read {

// Deeper documents are refused; real replies and records nest a few levels.
inline constexpr std::size_t kMaxDepth = 128;

struct Error {
  enum class Kind : std::uint8_t {
    syntax,         // not JSON (the parser's words in `detail`)
    too_deep,       // arrays/objects nested deeper than kMaxDepth
    duplicate_key,  // a key given twice in one object
    wide_integer,   // an integer beyond 64 bits
    trailing,       // more than white space after the value
  };
  Kind kind = Kind::syntax;
  std::string detail;      // in English, e.g. "recursion limit exceeded"
  std::size_t offset = 0;  // bytes of the text read when the fault showed
};

// A key given twice in one object: the keys of the members leading to that
// object (an array element adds "") and the key itself.
struct DuplicateKey {
  std::vector<std::string> path;
  std::string key;
  friend bool operator==(const DuplicateKey&, const DuplicateKey&) = default;
};

enum class Duplicates : std::uint8_t {
  refuse,  // the second one fails the read
  allow,   // handed on like any key: a built value keeps the last one
};

struct Options {
  Duplicates duplicates = Duplicates::refuse;
  // When set, every repeated key is appended here as it is met (with
  // Duplicates::refuse that is only the one that failed the read).
  std::vector<DuplicateKey>* noted = nullptr;
  // For a reader that skips what it does not know and refuses a
  // floating-point value wherever it needs an integer: integers beyond 64
  // bits come as `number` (never as integers) instead of failing the read.
  bool wide_integers_as_floats = false;
};

// What `read` hands on. `end` is the byte offset just after the token in the
// text. Strings and keys may be moved from.
class Events {
 public:
  virtual ~Events() = default;
  virtual void null(std::size_t end) = 0;
  virtual void boolean(bool value, std::size_t end) = 0;
  virtual void integer(std::int64_t value, std::size_t end) = 0;  // written with a minus
  virtual void unsigned_integer(std::uint64_t value, std::size_t end) = 0;
  // A fraction or an exponent; `written` is the number's text.
  virtual void number(double value, const std::string& written, std::size_t end) = 0;
  virtual void string(std::string& value, std::size_t end) = 0;
  virtual void start_object() = 0;
  virtual void key(std::string& key, std::size_t end) = 0;
  virtual void start_array() = 0;
  virtual void close(std::size_t end) = 0;  // of the innermost open array or object
};

// Reads `text`, handing every token to `events` up to the first fault. A
// `trailing` error comes only after the whole value was handed on.
[[nodiscard]] std::expected<void, Error> read(std::string_view text, Events& events, const Options& options = {});

// The value of `text`. With Duplicates::allow the last of two equal keys
// wins (at the first one's place in an ordered value).
[[nodiscard]] std::expected<nlohmann::json, Error> parse(std::string_view text, const Options& options = {});
[[nodiscard]] std::expected<nlohmann::ordered_json, Error> parse_ordered(std::string_view text,
                                                                         const Options& options = {});

}  // namespace zq::core::json_read
