// In-place removal of identifying EXIF fields, for containers whose item
// lengths must not change (HEIF items are located by offset and length).

#include <zq/media/exif.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace zq::media {

namespace {

// Erases identifying EXIF fields inside the caller's buffer without changing its length.
// scrub_private parses the block, zeroes long private values, rewrites each directory with the
// remaining entries and finally parses the result again through holds_private. The positions it
// works from stay valid during the rewriting because ExifData holds its own copy.
struct Private {
  Ifd ifd;
  std::uint16_t tag;
};

constexpr std::array<Private, 10> kPrivate = {{
    {Ifd::primary, 0x010F},  // Make
    {Ifd::primary, 0x0110},  // Model
    {Ifd::primary, 0x013C},  // HostComputer
    {Ifd::primary, 0x0131},  // Software
    {Ifd::primary, kTagGpsIfd},
    {Ifd::exif, 0xA430},     // CameraOwnerName
    {Ifd::exif, 0xA431},     // BodySerialNumber
    {Ifd::exif, 0xA433},     // LensMake
    {Ifd::exif, 0xA434},     // LensModel
    {Ifd::exif, 0xA435},     // LensSerialNumber
}};

bool is_private(const ExifField& f) {
  if (f.ifd == Ifd::gps) return true;
  return std::any_of(kPrivate.begin(), kPrivate.end(), [&](const Private& p) { return p.ifd == f.ifd && p.tag == f.tag; });
}

void put16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v, bool big) {
  b[at] = static_cast<std::uint8_t>(big ? v >> 8 : v);
  b[at + 1] = static_cast<std::uint8_t>(big ? v : v >> 8);
}

void zero(std::span<std::uint8_t> b, std::size_t at, std::size_t len) { std::memset(b.data() + at, 0, len); }

}  // namespace

bool holds_private(std::span<const std::uint8_t> tiff) {
  // A block that cannot be parsed counts as private, since nothing can be said about its contents.
  auto exif = ExifData::parse(tiff);
  if (!exif) return true;
  return std::any_of(exif->fields().begin(), exif->fields().end(), is_private);
}

bool scrub_private(std::span<std::uint8_t> tiff) {
  // False means the block did not parse or still holds private fields; in the second case the
  // buffer has already been changed.
  auto exif = ExifData::parse(tiff);
  if (!exif) return false;
  const bool big = exif->big_endian();
  // Values first (out-of-line ones only: inline values go with their entry).
  for (const auto& f : exif->fields())
    if (is_private(f) && f.value_len > 4) zero(tiff, f.value_at, f.value_len);
  for (const auto& dir : exif->directories()) {
    const std::size_t table = std::size_t(2) + 12u * dir.count + 4;
    // The whole GPS table can go, count included, because its pointer in the primary directory is
    // on the private list and is dropped too.
    if (dir.ifd == Ifd::gps) {
      zero(tiff, dir.at, table);
      continue;
    }
    std::vector<std::uint8_t> kept;
    std::uint16_t n = 0;
    for (const auto& f : exif->fields()) {
      if (f.ifd != dir.ifd || f.entry_at < dir.at || f.entry_at >= dir.at + table) continue;
      if (is_private(f)) continue;
      // Entries are copied unchanged and in order; their offsets stay right because no value
      // moves.
      kept.insert(kept.end(), tiff.begin() + f.entry_at, tiff.begin() + f.entry_at + 12);
      ++n;
    }
    std::array<std::uint8_t, 4> next{};
    // Saved before the table is cleared, then put right after the shorter list. Dropping 2 of 5
    // entries moves it from offset 62 to 38 and leaves 24 zero bytes behind.
    std::memcpy(next.data(), tiff.data() + dir.at + 2 + 12u * dir.count, 4);
    zero(tiff, dir.at, table);
    put16(tiff, dir.at, n, big);
    if (!kept.empty()) std::memcpy(tiff.data() + dir.at + 2, kept.data(), kept.size());
    std::memcpy(tiff.data() + dir.at + 2 + kept.size(), next.data(), 4);
  }
  return !holds_private(tiff);
}

}  // namespace zq::media
