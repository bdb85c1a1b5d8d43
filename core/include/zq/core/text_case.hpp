#pragma once
// Locale-independent Unicode text helpers. Case mapping always uses the root
// locale, never the process locale, so every machine gives the same result.

#include <string>
#include <string_view>
#include <vector>

namespace zq::core {

// Full Unicode lower-case mapping (root locale) of UTF-8 text. Ill-formed
// UTF-8 sequences become U+FFFD. ASCII text takes a fast path with the same
// result.
std::string to_lower(std::string_view utf8);

// Splits at runs of Unicode White_Space characters; leading and trailing
// white space yields no empty parts.
std::vector<std::string> split_white_space(std::string_view utf8);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Number of Unicode scalar values in UTF-8 text (an ill-formed sequence counts as one).
std::size_t count_chars(std::string_view utf8);

// The last `n` characters of UTF-8 text (all of it when it is shorter).
std::string_view last_chars(std::string_view utf8, std::size_t n);

}  // namespace zq::core
