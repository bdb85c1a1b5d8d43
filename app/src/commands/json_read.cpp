/*
 * Turns JSON values into C++ types strictly, with no conversion between strings, numbers and
 * booleans, and reports a mismatch as a sentence naming what was found and what was expected. Each
 * reader returns either the value or that text, so callers can pass the error on unchanged. The
 * message builders share one description of the offending value, which keeps the wording uniform.
 * Integer readers go through one template that separates a wrong type from a number out of range.
 * A separate parser accepts repeated object keys and records them for the caller.
 */
#include <zq/app/json_read.hpp>

#include <limits>

namespace zq::app::json_read {

// Describes the value itself for use in the middle of an error sentence. Scalars are quoted with
// their content, while arrays and objects are only named, which keeps messages short.
std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    // Read as unsigned because values above the int64 range live here; 18446744073709551615 would
    // otherwise print as -1.
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    // dump keeps the JSON spelling, so 1.0 appears as `1.0`, where std::to_string would give
    // 1.000000.
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      // With the replace handler, invalid UTF-8 becomes a replacement character; the default
      // handler would throw while an error is being reported.
      return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unknown value";
}

Error invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

// For values of the right type outside the accepted range; invalid_type covers the wrong type.
Error invalid_value(const Json& v, std::string_view expected) {
  return "invalid value: " + unexpected(v) + ", expected " + std::string(expected);
}

Error missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

Error unknown_variant(std::string_view value, std::string_view expected_list) {
  return "unknown variant `" + std::string(value) + "`, expected " + std::string(expected_list);
}

std::expected<std::string, Error> text(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<bool, Error> boolean(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

namespace {

// Whole numbers only: floats (1.0, 1e3 included) and strings are type errors;
// out-of-range integers are value errors.
template <class T>
std::expected<T, Error> integer(const Json& v, std::string_view name) {
  // Must be tested first: is_number_integer is also true for unsigned values, and reading a large
  // one as int64 would change it.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // For u32 the maximum is 4294967295, so 4294967296 gives "invalid value: integer `4294967296`,
    // expected u32".
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(invalid_value(v, name));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto s = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // Checked before the cast below, which would turn -1 into 18446744073709551615 and let it
      // pass as a u64.
      if (s < 0) return std::unexpected(invalid_value(v, name));
      if (static_cast<std::uint64_t>(s) > std::numeric_limits<T>::max())
        return std::unexpected(invalid_value(v, name));
    } else {
      if (s < std::numeric_limits<T>::min() || s > std::numeric_limits<T>::max())
        return std::unexpected(invalid_value(v, name));
    }
    return static_cast<T>(s);
  }
  return std::unexpected(invalid_type(v, name));
}

}  // namespace

std::expected<std::uint32_t, Error> u32(const Json& v) { return integer<std::uint32_t>(v, "u32"); }
std::expected<std::uint64_t, Error> u64(const Json& v) { return integer<std::uint64_t>(v, "u64"); }
std::expected<std::int32_t, Error> i32(const Json& v) { return integer<std::int32_t>(v, "i32"); }
std::expected<std::int64_t, Error> i64(const Json& v) { return integer<std::int64_t>(v, "i64"); }

// Stops at the first element that is not a string and returns that element's error, without its
// position. An empty array gives an empty vector.
std::expected<std::vector<std::string>, Error> texts(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto s = text(e);
    if (!s) return std::unexpected(std::move(s.error()));
    out.push_back(std::move(*s));
  }
  return out;
}

// Null is a success that holds no text, distinct from both an error and the empty string.
std::expected<std::optional<std::string>, Error> text_or_null(const Json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto s = text(v);
  if (!s) return std::unexpected(std::move(s.error()));
  return std::optional<std::string>(std::move(*s));
}

// Repeated keys do not fail the parse; they are noted in `duplicates` for the caller to judge.
// Text that cannot be parsed gives an empty optional, and the parser's error is dropped.
std::optional<Json> parse_noting_duplicates(std::string_view text, std::vector<DuplicateKey>& duplicates) {
  auto parsed = core::json_read::parse_ordered(
      text, {.duplicates = core::json_read::Duplicates::allow, .noted = &duplicates});
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace zq::app::json_read
