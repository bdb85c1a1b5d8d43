#pragma once
// Provider timestamps read into milliseconds since the Unix epoch, and the
// decimal-number grammar the probes share.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zq::quota {

// A timestamp from a JSON value: strings through `parse_time_str`; numbers
// above 10000000000 as milliseconds, others as seconds; zero, negative and
// non-finite numbers, null, booleans, arrays and objects give nothing.
std::optional<std::int64_t> parse_time(const nlohmann::json& value);

// A timestamp from text: a decimal number by the rule above, else an ASCII
// date or date-time (YYYY-MM-DD[(T|t| )HH:MM[:SS][.fff…][Z|±HH[[:]MM]]]).
std::optional<std::int64_t> parse_time_str(std::string_view text);

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept;

// A decimal floating-point number: optional sign, digits with an optional
// fraction (or a fraction alone, or a trailing point), optional exponent, or
// inf / infinity / nan in any letter case. The text must be exactly that (no
// white space). Out-of-range values become ±infinity or zero.
std::optional<double> parse_decimal(std::string_view text) noexcept;

// The number rule shared by `parse_time` and `parse_time_str`.
std::optional<std::int64_t> time_from_number(double x) noexcept;

}  // namespace zq::quota
