#pragma once
// The kinds of files the vault tells apart, the facts a photo carries and an
// encoded JPEG picture.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zq::media {

// Kept in this order: the import indexes its default-category table by it.
enum class FileKind : std::uint8_t { web_image, image, heic, pdf, text, other };

// "web_image", "image", "heic", "pdf", "text" or "other".
std::string_view kind_text(FileKind kind) noexcept;

struct ImageMeta {
  std::optional<std::string> taken_at;  // EXIF text as stored ("2024:05:01 10:00:00")
  std::optional<std::string> camera;    // make and model combined
  std::uint32_t width = 0;              // upright size; 0 when unknown
  std::uint32_t height = 0;
  std::uint16_t orientation = 1;        // EXIF 1..8
  bool gps = false;                     // any GPS field present

  friend bool operator==(const ImageMeta&, const ImageMeta&) = default;
};

inline constexpr std::string_view kJpegMime = "image/jpeg";

struct EncodedImage {
  std::vector<std::uint8_t> bytes;  // a JPEG file
  std::string_view mime = kJpegMime;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace zq::media
