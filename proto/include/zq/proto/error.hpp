#pragma once
// The one error of zq_proto: why a record body did not read.

#include <cstddef>
#include <string>
#include <string_view>

namespace zq::proto {

enum class ProtoErrorKind {
  Syntax,              // not JSON at all, or broken JSON (bad token, bad UTF-8, early end)
  TrailingCharacters,  // something other than white space after the value
  TooDeep,             // arrays/objects nested deeper than 128 levels
  InvalidType,         // a value of the wrong JSON kind (null included)
  InvalidValue,        // right kind, wrong value: integer out of range, bad base64
  UnknownVariant,      // a role or union tag that names no variant
  MissingField,        // a required key is absent
  DuplicateField,      // a key the record defines occurs twice
};

// Chinese display text of an error kind, for people.
std::string_view display(ProtoErrorKind kind);

// A failed read. `detail` describes the first fault in words ("missing field
// `salt`", "invalid type: null, expected struct SessionResponse"); `line`
// counts from 1 and `column` is the number of bytes of that line read when the
// fault showed.
struct ProtoError {
  ProtoErrorKind kind;
  std::string detail;
  std::size_t line = 1;
  std::size_t column = 0;

  // "<detail> at line <line> column <column>": the text the sync client passes on.
  std::string message() const;

  friend bool operator==(const ProtoError&, const ProtoError&) = default;
};

}  // namespace zq::proto
