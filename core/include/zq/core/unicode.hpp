#pragma once
// Unicode helpers backed by ICU. Nothing here depends on the process locale.

#include <optional>
#include <string>
#include <string_view>

#include <zq/core/secret_bytes.hpp>

namespace zq::core {

// True for code points with the Unicode White_Space property (tab, line feed,
// vertical tab, form feed, carriage return, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c) noexcept;

// True when the UTF-8 text holds a White_Space character.
bool has_white_space(std::string_view utf8) noexcept;

// White_Space removed at both ends, or at the end only. Ill-formed bytes are
// never white space, so they stay.
std::string_view trim_white_space(std::string_view utf8) noexcept;
std::string_view trim_white_space_end(std::string_view utf8) noexcept;

// NFKC normalisation of UTF-8 text. Nothing when the input is not well-formed
// UTF-8 (a lossy repair would silently merge distinct inputs).
std::optional<std::string> nfkc(std::string_view utf8);

// The same for secret text (passwords): every intermediate buffer is wiped and
// the result is a wiped buffer holding the normalised UTF-8 bytes.
std::optional<SecretBytes> nfkc_secret(std::string_view utf8);

}  // namespace zq::core
