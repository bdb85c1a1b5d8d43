#pragma once
// Names and labels typed by the user are trimmed by the Unicode White_Space
// class everywhere in the command layer (ASCII-only trimming would keep a
// no-break or ideographic space and let "名称" and "名称\u3000" differ).

#include <zq/core/unicode.hpp>

namespace zq::app {

using zq::core::trim_white_space;

}  // namespace zq::app
