#pragma once
// Removing identifying metadata from JPEG, PNG and WebP files by copying
// their byte ranges: pixel data is never decoded or re-encoded.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zq::media::strip {

// Whether `file` is of a format strip_metadata rewrites (JPEG, PNG, WebP),
// judged by its leading bytes alone.
bool rewrites(std::span<const std::uint8_t> file) noexcept;

// The file without its EXIF, XMP, IPTC/Photoshop and comment data. A JPEG
// with `orientation` 2..8 gets a minimal EXIF segment holding only the
// orientation; a JPEG ends with the primary picture's end marker (pictures
// appended after it are cut off). None for other formats and for any
// structural fault.
std::optional<std::vector<std::uint8_t>> strip_metadata(std::span<const std::uint8_t> file,
                                                        std::uint16_t orientation);

}  // namespace zq::media::strip
