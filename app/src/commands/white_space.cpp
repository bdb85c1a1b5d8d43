/*
 * Trims white space from both ends of UTF-8 text, one code point at a time, and returns a view
 * into the caller's buffer.
 */
#include <zq/app/white_space.hpp>

#include <cstdint>

#include <unicode/utf8.h>

#include <zq/core/unicode.hpp>

namespace zq::app {

namespace {

// Ill-formed bytes decode to a negative value.
bool white(UChar32 c) noexcept { return c >= 0 && core::is_white_space(static_cast<char32_t>(c)); }

}  // namespace

std::string_view trim_white_space(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto end = static_cast<std::int32_t>(text.size());
  while (end > 0) {
    std::int32_t i = end;
    UChar32 c;
    U8_PREV(s, 0, i, c);
    // An ill-formed byte counts as text and stops the trim; all-blank input brings end to 0 and
    // gives an empty view.
    if (!white(c)) break;
    end = i;
  }
  std::int32_t start = 0;
  while (start < end) {
    std::int32_t i = start;
    UChar32 c;
    U8_NEXT(s, i, end, c);
    if (!white(c)) break;
    start = i;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace zq::app
