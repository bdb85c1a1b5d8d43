#pragma once
// Small text helpers of the quota library.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zq::quota::text {

// The first character upper-cased by the full Unicode mapping (root locale),
// the rest unchanged.
std::string upper_first(std::string_view utf8);

// True when the text holds a lower-case character (ASCII a–z or any other
// character with the Unicode Lowercase property).
bool has_lower(std::string_view utf8);

// The bytes as UTF-8 text, ill-formed sequences replaced by U+FFFD.
std::string lossy_utf8(std::string bytes);

// "a{}b" with each "{}" replaced by the next argument, in order.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> args);

// Overwrites every string held in a JSON value (the tokens of a parsed
// credentials file) before the value is released.
void wipe_strings(nlohmann::json& value) noexcept;

}  // namespace zq::quota::text
