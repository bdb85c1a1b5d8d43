#include "text.hpp"

#include <cstdint>

#include <unicode/utf8.h>

namespace zq::app::notes::text {

bool has_space_or_control(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // A broken sequence (negative) could be read as anything by the receiving program.
    if (c < 0 || c <= 0x1F || (c >= 0x7F && c <= 0x9F) || core::is_white_space(static_cast<char32_t>(c)))
      return true;
  }
  return false;
}

}  // namespace zq::app::notes::text
