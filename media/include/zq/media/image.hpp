#pragma once
// Decoding pictures safely and upright, and making JPEGs of them: the
// thumbnail, a bounded-size copy and a blurred stand-in.
//
// Decoding picks the loader by the file's own signature (JPEG, PNG, GIF,
// WebP, TIFF, BMP; nothing else), checks the header's size against the
// limits before any pixel is decoded, and turns the picture by its EXIF
// orientation. Errors are texts for the log or the user.
//
// The work is done by the image module (libzq_media_image.so), opened on the
// first call; when it cannot be opened, every call fails with a text saying
// why ("图片组件无法载入：…"), and header_size gives none.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <zq/media/types.hpp>

namespace zq::media {

inline constexpr std::uint32_t kMaxSide = 30000;
inline constexpr std::uint64_t kMaxDecodeBytes = 400ull * 1024 * 1024;  // 419,430,400
inline constexpr std::uint32_t kThumbBox = 256;
inline constexpr int kThumbQuality = 80;
inline constexpr std::uint32_t kBlurBox = 24;
inline constexpr double kBlurSigma = 6.0;
inline constexpr int kBlurQuality = 70;

// A decoded picture in memory. Cheap to copy (shared, never changed).
class Image {
 public:
  struct Impl;
  explicit Image(std::shared_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
  std::uint32_t width() const noexcept;
  std::uint32_t height() const noexcept;
  std::uint32_t bands() const noexcept;
  bool has_alpha() const noexcept;
  const Impl& impl() const noexcept { return *impl_; }

  // 8-bit interleaved pixels, `bands` (1 to 4) per pixel, rows top-down
  // without padding. The limits apply as for decode.
  static std::expected<Image, std::string> from_pixels(std::uint32_t width, std::uint32_t height,
                                                       std::uint32_t bands,
                                                       std::span<const std::uint8_t> pixels);

 private:
  std::shared_ptr<Impl> impl_;
};

// The limit check of a header: sides at most 30000, the decoded pixels at
// most 400 MiB. The error text, or nothing when it passes.
std::optional<std::string> check_limits(std::uint64_t width, std::uint64_t height,
                                        std::uint64_t bytes_per_pixel);

// Width and height read from the header of a JPEG, PNG, GIF, WebP, TIFF or
// BMP (no pixels decoded); none for anything else or a damaged header.
std::optional<std::pair<std::uint32_t, std::uint32_t>> header_size(std::span<const std::uint8_t> file);

std::expected<Image, std::string> decode(std::span<const std::uint8_t> file);
// The same picture for making a thumbnail only: a JPEG is decoded at the
// smallest of 1/2, 1/4 or 1/8 of its size that still covers the thumbnail
// box's result (shrink-on-load), anything else as by decode. The limits
// apply to the full size.
std::expected<Image, std::string> decode_for_thumbnail(std::span<const std::uint8_t> file);
std::expected<EncodedImage, std::string> encode_jpeg(const Image& image, int quality);
// Fit inside 256 x 256 (small pictures are enlarged), quality 80.
std::expected<EncodedImage, std::string> thumbnail(const Image& image);
// Fit inside max_edge x max_edge when larger; re-encoded either way.
std::expected<EncodedImage, std::string> downscale(const Image& image, std::uint32_t max_edge, int quality);
// The decoded size, no detail.
std::expected<std::vector<std::uint8_t>, std::string> blur_jpeg(std::span<const std::uint8_t> file);

}  // namespace zq::media
