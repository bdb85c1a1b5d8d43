/*
 * Tests UTF-8 text for Unicode white space and trims it one decoded character at a time, returning
 * views into the caller's bytes, which must outlive the result.
 */
#include "text.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zq::password_list::detail {
namespace {

// Ill-formed bytes decode to a negative value and never count as white space.
bool white(UChar32 c) noexcept { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

bool has_white_space(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (white(c)) return true;
  }
  return false;
}

std::string_view trim_end(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto end = static_cast<std::int32_t>(text.size());
  while (end > 0) {
    std::int32_t i = end;
    UChar32 c;
    // Moves i back to the start of the preceding character; end follows only if that character is
    // white, so "a" plus the three-byte U+3000 shrinks from 4 to 1.
    U8_PREV(s, 0, i, c);
    if (!white(c)) break;
    end = i;
  }
  return text.substr(0, static_cast<std::size_t>(end));
}

std::string_view trim(std::string_view text) noexcept {
  // With the tail cut first, text that is all white space is already empty here and the loop below
  // never runs.
  text = trim_end(text);
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < n) {
    std::int32_t i = start;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (!white(c)) break;
    start = i;
  }
  return text.substr(static_cast<std::size_t>(start));
}

}  // namespace zq::password_list::detail
