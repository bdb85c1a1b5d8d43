/*
 * Turns the time values found in JSON into milliseconds since the Unix epoch. parse_time sends
 * strings through parse_time_str and numbers straight to time_from_number, which chooses between
 * seconds and milliseconds by size. A string is trimmed and tried as a decimal first; only when
 * that fails does it reach parse_date_time, which builds on days_from_civil. Input that fits no
 * form comes back as nullopt. Nothing is shared between calls but one "C" locale, created on first
 * use.
 */
#include <zq/quota/time.hpp>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

#include <nlohmann/json.hpp>
#include <zq/core/unicode.hpp>

namespace zq::quota {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Only `a` is lower-cased, so `b` has to be passed in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// True when `s` is digits with an optional fraction (or a fraction alone, or a
// trailing point) and an optional exponent, without a sign.
bool is_unsigned_decimal(std::string_view s) noexcept {
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// strtod in the "C" locale, so a decimal point is always ".".
double strtod_c(const std::string& s) noexcept {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // No end pointer is needed because parse_decimal has already matched the whole text. An overflow
  // such as "1e999" gives infinity, which time_from_number then refuses.
  return strtod_l(s.c_str(), nullptr, c_locale);
}

unsigned two_digits(std::string_view s, std::size_t at) noexcept {
  return static_cast<unsigned>((s[at] - '0') * 10 + (s[at + 1] - '0'));
}

// Checks the range first, so a true result also lets the caller index those characters; two_digits
// relies on this and checks nothing itself.
bool digits_at(std::string_view s, std::size_t at, std::size_t n) noexcept {
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i) {
    if (!is_digit(s[i])) return false;
  }
  return true;
}

constexpr std::int64_t kDayMs = 86'400'000;

std::optional<std::int64_t> parse_date_time(std::string_view s) {
  if (s.size() < 10 || !digits_at(s, 0, 4) || s[4] != '-' || !digits_at(s, 5, 2) || s[7] != '-' ||
      !digits_at(s, 8, 2)) {
    return std::nullopt;
  }
  const std::int64_t year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  const unsigned month = two_digits(s, 5);
  const unsigned day = two_digits(s, 8);
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const std::int64_t midnight = days_from_civil(year, month, day) * kDayMs;
  if (s.size() == 10) return midnight;

  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (s.size() < 16 || !digits_at(s, 11, 2) || s[13] != ':' || !digits_at(s, 14, 2)) return std::nullopt;
  const unsigned hour = two_digits(s, 11);
  const unsigned minute = two_digits(s, 14);
  if (hour > 23 || minute > 59) return std::nullopt;

  std::size_t i = 16;
  unsigned second = 0;
  if (i < s.size() && s[i] == ':') {
    if (!digits_at(s, 17, 2)) return std::nullopt;
    second = two_digits(s, 17);
    if (second > 60) return std::nullopt;
    i = 19;
  }

  std::int64_t millis = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i >= s.size() || !is_digit(s[i])) return std::nullopt;
    int taken = 0;
    while (i < s.size() && is_digit(s[i])) {
      // Digits after the third are read but dropped; shorter fractions are padded below, so ".5"
      // becomes 500.
      if (taken < 3) {
        millis = millis * 10 + (s[i] - '0');
        ++taken;
      }
      ++i;
    }
    for (; taken < 3; ++taken) millis *= 10;
  }

  // A time without a zone keeps offset 0 and so counts as UTC.
  std::int64_t offset_ms = 0;
  if (i < s.size()) {
    const char z = s[i];
    if (z == 'Z' || z == 'z') {
      ++i;
    } else if (z == '+' || z == '-') {
      ++i;
      if (!digits_at(s, i, 2)) return std::nullopt;
      const std::int64_t hh = two_digits(s, i);
      i += 2;
      std::int64_t mm = 0;
      if (i < s.size()) {
        if (s[i] == ':') ++i;
        if (!digits_at(s, i, 2)) return std::nullopt;
        mm = two_digits(s, i);
        i += 2;
      }
      // The minutes and the colon are optional: "+05:30" and "+0530" both give 19,800,000 ms. The
      // offset is subtracted at the end, so 00:00+05:30 is 18:30 UTC of the day before.
      offset_ms = (hh * 60 + mm) * 60'000;
      if (z == '-') offset_ms = -offset_ms;
    } else {
      return std::nullopt;
    }
  }
  if (i != s.size()) return std::nullopt;

  const std::int64_t clock = (static_cast<std::int64_t>(hour) * 3600 + minute * 60 + second) * 1000 + millis;
  return midnight + clock - offset_ms;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) noexcept {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // The strict check comes before strtod, which would also accept leading blanks, hexadecimal or a
  // second sign as in "+-5".
  if (!is_unsigned_decimal(body)) return std::nullopt;
  try {
    const double value = strtod_c(std::string(body));
    return negative ? -value : value;
  } catch (...) {
    return std::nullopt;  // allocation failure
  }
}

std::optional<std::int64_t> time_from_number(double x) noexcept {
  // Written as !(x > 0) so that NaN is refused along with zero and negatives.
  if (!(x > 0) || !std::isfinite(x)) return std::nullopt;
  // Up to 1e10 the number counts as seconds (as such, the year 2286), above it as milliseconds:
  // 4102444800 and 4102444800000 give the same instant.
  const double ms = x > 10'000'000'000.0 ? x : x * 1000.0;
  // 2^63 is exactly representable; anything at or above it saturates.
  if (ms >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::trunc(ms));
}

std::optional<std::int64_t> parse_time(const nlohmann::json& value) {
  if (value.is_string()) return parse_time_str(value.get_ref<const std::string&>());
  if (value.is_number()) return time_from_number(value.get<double>());
  return std::nullopt;
}

std::optional<std::int64_t> parse_time_str(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  // A text of digits alone is a number, never a compact date: "20240101" means 20,240,101 seconds.
  // "inf" and "nan" also end here, with nullopt.
  if (const auto number = parse_decimal(trimmed)) return time_from_number(*number);
  return parse_date_time(trimmed);
}

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept {
  // Counts years from March, so that a leap day falls at the end of the year.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  // Rounds down for negative years too: January of year 0 gives y = -1, era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = month <= 2 ? month + 9 : month - 3;
  const std::int64_t doy = (153 * mp + 2) / 5 + day;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 days make 400 years. doy starts at 1, so 1 January 1970 has doy 307, doe 135081, and 4
  // * 146097 + 135081 - 719469 = 0.
  return era * 146097 + doe - 719469;
}

}  // namespace zq::quota
