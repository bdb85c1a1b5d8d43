// Unicode text tests of the notes commands (White_Space and control
// characters by ICU's properties, never the process locale).
#pragma once

#include <string_view>

#include <zq/core/unicode.hpp>

namespace zq::app::notes::text {

// `s` without Unicode White_Space at both ends.
inline std::string_view trim(std::string_view s) noexcept { return core::trim_white_space(s); }

// True when nothing but White_Space is left after trimming.
inline bool blank(std::string_view s) noexcept { return trim(s).empty(); }

// True when `s` holds a White_Space character, a control character
// (U+0000..U+001F, U+007F..U+009F) or a byte that is not well-formed UTF-8.
bool has_space_or_control(std::string_view s) noexcept;

}  // namespace zq::app::notes::text
