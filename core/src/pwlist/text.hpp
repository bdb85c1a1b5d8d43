// Small text helpers of the password-list module.
#pragma once

#include <string_view>

#include <zq/core/unicode.hpp>

namespace zq::password_list::detail {

// Unicode White_Space: present anywhere, removed at both ends, at the end only.
inline bool has_white_space(std::string_view text) noexcept { return core::has_white_space(text); }
inline std::string_view trim(std::string_view text) noexcept { return core::trim_white_space(text); }
inline std::string_view trim_end(std::string_view text) noexcept { return core::trim_white_space_end(text); }

}  // namespace zq::password_list::detail
