#include "text.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zq::app::notes::text {

namespace {

// Ill-formed bytes decode to a negative value and are not white space.
bool white(UChar32 c) noexcept { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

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
