// Module buffers into owned pictures.

#include <zq/native/media/media.hpp>

#include <limits>

#include <zq/native/media/zq_media.h>

namespace zq::native::media {

namespace imp {

// A non-null `buffer` is consumed: it is freed before the size checks, so that a refused size
// cannot leak it, and callers must not use it afterwards.
std::optional<zq::media::EncodedImage> encoded(std::uint8_t* buffer, std::int64_t len, std::int64_t width,
                                               std::int64_t height) {
  if (buffer == nullptr) return std::nullopt;
  zq::media::EncodedImage out;
  // A zero or negative length gives a picture without bytes, not none.
  if (len > 0) out.bytes.assign(buffer, buffer + len);
  zq_media_free(buffer);
  constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // 4294967295 still passes; 4294967296 would be cut to 0 by the casts below.
  if (width < 0 || width > kMax || height < 0 || height > kMax) return std::nullopt;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  return out;
}

std::optional<zq::media::EncodedImage> pdf_thumbnail(std::span<const std::uint8_t> pdf, std::uint32_t max_edge) {
  std::int64_t len = 0, w = 0, h = 0;
  // A statement of its own, so that len, w and h are set before they are passed on.
  std::uint8_t* buf = zq_media_pdf_thumb(pdf.data(), static_cast<std::int64_t>(pdf.size()), max_edge, &len, &w, &h);
  return encoded(buf, len, w, h);
}

}  // namespace imp

std::optional<zq::media::EncodedImage> pdf_thumbnail(std::span<const std::uint8_t> pdf, std::uint32_t max_edge) {
  return imp::pdf_thumbnail(pdf, max_edge);
}

}  // namespace zq::native::media
