#include "text.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zq::app::notes::text {

namespace {

// Ill-formed bytes decode to a negative value and are not white space.
bool white(UChar32 c) noexcept { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

std::string_view trim(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t start = 0;
  while (start < n) {
    std::int32_t i = start;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (!white(c)) break;
    start = i;
  }
  std::int32_t end = n;
  while (end > start) {
    std::int32_t i = end;
    UChar32 c;
    U8_PREV(p, start, i, c);
    if (!white(c)) break;
    end = i;
  }
  return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool has_space_or_control(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // A broken sequence could be read as anything by the receiving program.
    if (c < 0 || white(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

}  // namespace zq::app::notes::text
