#pragma once
// Reading and writing sync records.
//
// Every record is written as one compact JSON object: keys in the record's
// field order, every key present (an empty optional as null), no white space.
// Reading is strict: the body must hold exactly one JSON value (white space
// around it allowed); a key the record defines may occur only once, required
// keys must be present, values must have the field's JSON kind and range
// (integers never written with a fraction or exponent), and byte fields must be
// canonical padded base64. Keys a record does not define are skipped whatever
// their value. A failed read yields no record, only the ProtoError of the
// first fault.
//
//   auto bundle = zq::proto::read<zq::proto::AccountBundle>(body);
//   std::string body = zq::proto::write(zq::proto::LoginRequest{...});
//
// read<T> and write<T> exist for the records declared in account.hpp,
// sync.hpp and admin.hpp (and the record lists named there); the headers
// declare which.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <zq/proto/b64.hpp>
#include <zq/proto/error.hpp>

namespace zq::proto {

// A free JSON value carried as it came. Its objects are sorted maps, so they
// are written with their keys in ascending byte order.
using JsonValue = nlohmann::json;

// Reads a record (or a list of records) from a whole body. A body is bytes
// that must be UTF-8; the same call serves text.
template <class T>
std::expected<T, ProtoError> read(std::string_view body);

// Writes a record (or a list of records) in compact form. Cannot fail; text
// that is not valid UTF-8 is written with U+FFFD in place of the bad bytes.
template <class T>
std::string write(const T& record);

// Declares that read<T> and write<T> are provided by the library for T.
#define ZQ_PROTO_CODEC(T)                                                 \
  extern template std::expected<T, ProtoError> read<T>(std::string_view); \
  extern template std::string write<T>(const T&);

}  // namespace zq::proto
