// image.hpp's functions, done by the image module (libzq_media_image.so),
// which is opened on the first call: libvips and the libraries it pulls in
// stay out of the process until a picture is worked on. A module that
// cannot be opened makes every call fail with the reason.

#include <zq/media/image.hpp>

#include "image_ops.hpp"

namespace zq::media {

using detail::image_ops;

// An Image exists only when the module made it, so the table is there.
std::uint32_t Image::width() const noexcept { return (*image_ops())->width(*this); }
std::uint32_t Image::height() const noexcept { return (*image_ops())->height(*this); }
std::uint32_t Image::bands() const noexcept { return (*image_ops())->bands(*this); }
bool Image::has_alpha() const noexcept { return (*image_ops())->has_alpha(*this); }

std::expected<Image, std::string> Image::from_pixels(std::uint32_t w, std::uint32_t h, std::uint32_t bands,
                                                     std::span<const std::uint8_t> pixels) {
  const auto& ops = image_ops();
  if (!ops) return std::unexpected(ops.error());
  return (*ops)->from_pixels(w, h, bands, pixels);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> header_size(std::span<const std::uint8_t> file) {
  const auto& ops = image_ops();
  if (!ops) return std::nullopt;
  return (*ops)->header_size(file);
}

std::expected<Image, std::string> decode(std::span<const std::uint8_t> file) {
  const auto& ops = image_ops();
  if (!ops) return std::unexpected(ops.error());
  return (*ops)->decode(file);
}

std::expected<Image, std::string> decode_for_thumbnail(std::span<const std::uint8_t> file) {
  const auto& ops = image_ops();
  if (!ops) return std::unexpected(ops.error());
  return (*ops)->decode_for_thumbnail(file);
}

std::expected<EncodedImage, std::string> encode_jpeg(const Image& image, int quality) {
  return (*image_ops())->encode_jpeg(image, quality);
}

std::expected<EncodedImage, std::string> thumbnail(const Image& image) { return (*image_ops())->thumbnail(image); }

std::expected<EncodedImage, std::string> downscale(const Image& image, std::uint32_t max_edge, int quality) {
  return (*image_ops())->downscale(image, max_edge, quality);
}

std::expected<std::vector<std::uint8_t>, std::string> blur_jpeg(std::span<const std::uint8_t> file) {
  const auto& ops = image_ops();
  if (!ops) return std::unexpected(ops.error());
  return (*ops)->blur_jpeg(file);
}

}  // namespace zq::media
