#pragma once
// The application's side of the media module (zq_media.h): its buffers
// copied into owned pictures and released exactly once.

#include <cstdint>
#include <optional>
#include <span>

#include <zq/media/types.hpp>

namespace zq::native::media {

// A thumbnail of the PDF's first page fitting `max_edge`, or none.
std::optional<zq::media::EncodedImage> pdf_thumbnail(std::span<const std::uint8_t> pdf, std::uint32_t max_edge);

namespace imp {
// A module buffer as an EncodedImage: null gives none; otherwise max(len, 0)
// bytes are copied and the buffer is released; a side that does not fit in
// 32 bits gives none.
std::optional<zq::media::EncodedImage> encoded(std::uint8_t* buffer, std::int64_t len, std::int64_t width,
                                               std::int64_t height);
std::optional<zq::media::EncodedImage> pdf_thumbnail(std::span<const std::uint8_t> pdf, std::uint32_t max_edge);
}  // namespace imp

}  // namespace zq::native::media
