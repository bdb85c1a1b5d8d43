#pragma once
// A strict reader of EXIF data (a TIFF structure) and of where containers
// keep it. "Strict": a directory, entry or value that runs outside the block
// fails the whole read, so a partly parsed block is never used.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <zq/media/types.hpp>

namespace zq::media {

enum class Ifd : std::uint8_t { primary, exif, gps };

inline constexpr std::uint16_t kTagOrientation = 0x0112;
inline constexpr std::uint16_t kTagDateTime = 0x0132;
inline constexpr std::uint16_t kTagMake = 0x010F;
inline constexpr std::uint16_t kTagModel = 0x0110;
inline constexpr std::uint16_t kTagDateTimeOriginal = 0x9003;
inline constexpr std::uint16_t kTagPixelX = 0xA002;
inline constexpr std::uint16_t kTagPixelY = 0xA003;
inline constexpr std::uint16_t kTagExifIfd = 0x8769;
inline constexpr std::uint16_t kTagGpsIfd = 0x8825;

// TIFF field types.
enum : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4 };

struct ExifField {
  Ifd ifd = Ifd::primary;
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint32_t entry_at = 0;  // offset of the 12-byte entry in the block
  std::uint32_t value_at = 0;  // offset of the value bytes in the block
  std::uint32_t value_len = 0;
};

struct IfdSpan {
  Ifd ifd = Ifd::primary;
  std::uint32_t at = 0;     // offset of the entry count
  std::uint16_t count = 0;  // entries
};

class ExifData {
 public:
  // Parses a TIFF-structured block (starting "II*\0" or "MM\0*"): IFD0 with
  // its Exif and GPS sub-directories. None when anything is out of bounds.
  static std::optional<ExifData> parse(std::span<const std::uint8_t> tiff);

  const ExifField* find(std::uint16_t tag, Ifd ifd) const noexcept;
  // First value of a BYTE, SHORT or LONG field.
  std::optional<std::uint32_t> first_uint(std::uint16_t tag, Ifd ifd) const;
  const std::vector<ExifField>& fields() const noexcept { return fields_; }
  const std::vector<IfdSpan>& directories() const noexcept { return ifds_; }
  bool big_endian() const noexcept { return big_; }
  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  bool big_ = false;
  std::vector<ExifField> fields_;
  std::vector<IfdSpan> ifds_;
};

// The TIFF block of the EXIF data of a JPEG (APP1 "Exif\0\0"), TIFF (the
// file itself), PNG (eXIf), WebP (EXIF chunk) or HEIF (the Exif item).
// None when the container holds no EXIF data or is malformed.
std::optional<std::span<const std::uint8_t>> exif_block(std::span<const std::uint8_t> file);

// Whether the file carries an XMP packet (JPEG APP1, PNG iTXt
// "XML:com.adobe.xmp", WebP "XMP ", HEIF XMP item, TIFF tag 700).
bool has_xmp(std::span<const std::uint8_t> file);

// The ASCII field's first string, white space then NULs trimmed at both ends.
std::optional<std::string> exif_string(const ExifData& exif, std::uint16_t tag, Ifd ifd);

// Removes, in place and without changing the block's length, the fields
// that identify the camera or its owner (Make, Model, HostComputer,
// Software; CameraOwnerName, BodySerialNumber, LensMake, LensModel,
// LensSerialNumber) and the whole GPS directory: their entries leave the
// directories, and their values and the GPS directory are zeroed. False when
// the block does not read whole (nothing is changed then).
bool scrub_private(std::span<std::uint8_t> tiff);

// Whether a block still holds any of those fields or a GPS directory (a
// block that does not read whole counts as holding them).
bool holds_private(std::span<const std::uint8_t> tiff);

// Taken-at date, camera, size, orientation and GPS presence. Never fails.
ImageMeta image_meta(std::span<const std::uint8_t> file);

// Metadata that image_meta cannot vouch for: an EXIF block that does not
// read whole, or an XMP packet (which may hold a location).
bool has_unread_metadata(std::span<const std::uint8_t> file);

}  // namespace zq::media
