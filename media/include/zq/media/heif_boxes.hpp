#pragma once
// Where a HEIF file keeps its metadata items: the item information ('iinf')
// and item locations ('iloc') of its 'meta' box. Only items stored as one
// extent of the file itself are located; anything malformed gives none.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zq::media::heif {

struct MetaItem {
  enum class Type : std::uint8_t { exif, xmp };
  Type type = Type::exif;
  std::uint32_t id = 0;
  std::uint64_t offset = 0;  // in the file
  std::uint64_t length = 0;
};

// The Exif and XMP items; an empty list when there are none.
std::optional<std::vector<MetaItem>> metadata_items(std::span<const std::uint8_t> file);

// The TIFF block inside an Exif item's bytes (after its 4-byte header
// offset), or none.
std::optional<std::span<const std::uint8_t>> exif_tiff(std::span<const std::uint8_t> item);

}  // namespace zq::media::heif
