#pragma once
// The table of the image module (libzq_media_image.so): the libvips side of
// image.hpp. Both sides come from the same compiler and build, so C++ types
// cross it; the version changes with any change of the table's layout.

#include <cstdint>

#include <zq/media/image.hpp>

namespace zq::media::detail {

inline constexpr std::uint32_t kImageOpsVersion = 1;
inline constexpr const char* kImageOpsEntry = "zq_media_image_ops";

struct ImageOps {
  std::uint32_t version;  // first, whatever the layout
  std::uint32_t (*width)(const Image&) noexcept;
  std::uint32_t (*height)(const Image&) noexcept;
  std::uint32_t (*bands)(const Image&) noexcept;
  bool (*has_alpha)(const Image&) noexcept;
  std::expected<Image, std::string> (*from_pixels)(std::uint32_t, std::uint32_t, std::uint32_t,
                                                   std::span<const std::uint8_t>);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> (*header_size)(std::span<const std::uint8_t>);
  std::expected<Image, std::string> (*decode)(std::span<const std::uint8_t>);
  std::expected<Image, std::string> (*decode_for_thumbnail)(std::span<const std::uint8_t>);
  std::expected<EncodedImage, std::string> (*encode_jpeg)(const Image&, int);
  std::expected<EncodedImage, std::string> (*thumbnail)(const Image&);
  std::expected<EncodedImage, std::string> (*downscale)(const Image&, std::uint32_t, int);
  std::expected<std::vector<std::uint8_t>, std::string> (*blur_jpeg)(std::span<const std::uint8_t>);
};

// The table, the module opened on first use; or why it could not be.
const std::expected<const ImageOps*, std::string>& image_ops();

}  // namespace zq::media::detail
