// Small text helpers of the password-list module.
#pragma once

#include <string_view>

namespace zq::password_list::detail {

// True when the UTF-8 text holds a Unicode White_Space character.
bool has_white_space(std::string_view text) noexcept;

// Unicode White_Space removed at both ends, or at the end only.
std::string_view trim(std::string_view text) noexcept;
std::string_view trim_end(std::string_view text) noexcept;

}  // namespace zq::password_list::detail
