// The decode limits, shared by the image module and the HEIC decoder.

#include <zq/media/image.hpp>

namespace zq::media {

std::optional<std::string> check_limits(std::uint64_t w, std::uint64_t h, std::uint64_t bpp) {
  if (w > kMaxSide || h > kMaxSide || w * h * bpp > kMaxDecodeBytes) {
    return "图片过大：" + std::to_string(w) + "×" + std::to_string(h) + " 超出解码上限（每边 30000 像素、共 400 MiB）";
  }
  return std::nullopt;
}

}  // namespace zq::media
