#pragma once
// Strict readers of JSON values for command arguments and stored records.
// Each gives the value or a description of the mismatch in the usual form
// of JSON readers: "invalid type: string \"5\", expected u64",
// "invalid value: integer `-1`, expected u64". Integers accept only whole
// numbers written without fraction or exponent.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zq/app/json.hpp>
#include <zq/core/json_read.hpp>

namespace zq::app::json_read {

using Error = std::string;

// How a value shows in a mismatch description: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected(const Json& v);
Error invalid_type(const Json& v, std::string_view expected);
Error invalid_value(const Json& v, std::string_view expected);
Error missing_field(std::string_view name);
Error unknown_variant(std::string_view value, std::string_view expected_list);

std::expected<std::string, Error> text(const Json& v);
std::expected<bool, Error> boolean(const Json& v);
std::expected<std::uint32_t, Error> u32(const Json& v);
std::expected<std::uint64_t, Error> u64(const Json& v);
std::expected<std::int32_t, Error> i32(const Json& v);
std::expected<std::int64_t, Error> i64(const Json& v);
std::expected<std::vector<std::string>, Error> texts(const Json& v);
// Text or null (null gives nothing).
std::expected<std::optional<std::string>, Error> text_or_null(const Json& v);

// A key given twice in one object, with the keys leading to that object.
using DuplicateKey = core::json_read::DuplicateKey;
// Parses JSON text with the shared reader of outside JSON, except that the
// last of two equal keys wins, and lists every key given twice, so that
// callers reading a record strictly can refuse it. Nothing when the text is
// not JSON (or nests too deep, or holds an integer beyond 64 bits).
std::optional<Json> parse_noting_duplicates(std::string_view text, std::vector<DuplicateKey>& duplicates);

}  // namespace zq::app::json_read
