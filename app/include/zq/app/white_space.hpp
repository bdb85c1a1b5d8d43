#pragma once
// Trimming by the Unicode White_Space class, as names and labels typed by the
// user are trimmed everywhere in the command layer (ASCII-only trimming would
// keep a no-break or ideographic space and let "名称" and "名称\u3000" differ).

#include <string_view>

namespace zq::app {

// `text` without White_Space characters at either end. Ill-formed UTF-8 is
// never white space, so it stays.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace zq::app
