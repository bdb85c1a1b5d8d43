// EXIF: the strict TIFF reader, the containers that carry the block, and the
// facts image_meta takes from it.

#include <zq/media/exif.hpp>

#include <algorithm>
#include <cstring>
#include <string_view>

#include <zq/media/heif_boxes.hpp>
#include <zq/media/image.hpp>
#include <zq/media/sniff.hpp>

namespace zq::media {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Finds the EXIF block in JPEG, TIFF, PNG, WebP or HEIF bytes, parses it and derives the facts
// shown for a photo. Container walkers hand each segment or chunk to a callback, exif_block cuts
// out the TIFF part, and ExifData::parse copies it and lists its fields with every value range
// already checked. first_uint and exif_string rely on that check and read without testing bounds
// again. image_meta treats a block that does not parse like a missing one, while
// has_unread_metadata reports it.
constexpr std::uint16_t kMaxEntries = 1024;  // far above any camera's

// Zero marks an unknown type, on which parse gives up the whole block because the length of the
// value cannot be worked out.
std::uint32_t type_size(std::uint16_t type) noexcept {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;   // BYTE ASCII SBYTE UNDEFINED
    case 3: case 8: return 2;                   // SHORT SSHORT
    case 4: case 9: case 11: case 13: return 4; // LONG SLONG FLOAT IFD
    case 5: case 10: case 12: return 8;         // RATIONAL SRATIONAL DOUBLE
    default: return 0;
  }
}

// Reads numbers in the byte order the TIFF header declares. It does not check bounds; parse tests
// each range before using it.
struct Reader {
  Bytes b;
  bool big;
  std::uint16_t u16(std::size_t at) const {
    return big ? static_cast<std::uint16_t>(b[at] << 8 | b[at + 1])
               : static_cast<std::uint16_t>(b[at + 1] << 8 | b[at]);
  }
  std::uint32_t u32(std::size_t at) const {
    return big ? (std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3])
               : (std::uint32_t(b[at + 3]) << 24 | std::uint32_t(b[at + 2]) << 16 | std::uint32_t(b[at + 1]) << 8 | b[at]);
  }
};

bool starts(Bytes b, std::size_t at, std::string_view s) noexcept {
  return b.size() >= at + s.size() && std::memcmp(b.data() + at, s.data(), s.size()) == 0;
}

std::uint32_t be32(Bytes b, std::size_t at) noexcept {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
std::uint32_t le32(Bytes b, std::size_t at) noexcept {
  return std::uint32_t(b[at + 3]) << 24 | std::uint32_t(b[at + 2]) << 16 | std::uint32_t(b[at + 1]) << 8 | b[at];
}

// ---- Containers -------------------------------------------------------------------

// JPEG segments before the scan, calling `on(marker, payload)` until it says stop.
template <class F>
void jpeg_segments(Bytes f, F on) {
  if (!(f.size() >= 4 && f[0] == 0xFF && f[1] == 0xD8)) return;
  std::size_t p = 2;
  while (p + 4 <= f.size()) {
    if (f[p] != 0xFF) return;
    const std::uint8_t m = f[p + 1];
    // Extra 0xFF bytes may fill the space before a marker, so step one byte and look again.
    if (m == 0xFF) {
      ++p;
      continue;
    }
    // These markers stand alone with no length field, so only their two bytes are skipped; 0xD9 is
    // the end of the image.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD9)) {
      if (m == 0xD9) return;
      p += 2;
      continue;
    }
    // Compressed picture data follows the scan header, and it cannot be walked by segment lengths.
    if (m == 0xDA) return;
    // The length counts its own two bytes: 16 means 14 bytes of payload, and the next marker lies
    // 18 bytes after this one. A value below 2 would make the payload size wrap.
    const std::size_t len = std::size_t(f[p + 2]) << 8 | f[p + 3];
    if (len < 2 || p + 2 + len > f.size()) return;
    if (!on(m, f.subspan(p + 4, len - 2))) return;
    p += 2 + len;
  }
}

// Walks PNG chunks until the callback returns false, IEND is passed or a chunk overruns the file.
// The 12 bytes around the data are length, type and checksum; the checksum is not verified.
template <class F>
void png_chunks(Bytes f, F on) {
  if (!starts(f, 0, "\x89PNG\r\n\x1a\n")) return;
  std::size_t p = 8;
  while (p + 12 <= f.size()) {
    const std::uint64_t n = be32(f, p);
    if (p + 12 + n > f.size()) return;
    const std::string_view type(reinterpret_cast<const char*>(f.data() + p + 4), 4);
    if (!on(type, f.subspan(p + 8, n))) return;
    if (type == "IEND") return;
    p += 12 + n;
  }
}

// Walks the RIFF chunks of a WebP file in the same way, with little-endian lengths. The length in
// the RIFF header is not consulted; the end of the data bounds the walk.
template <class F>
void webp_chunks(Bytes f, F on) {
  if (!(starts(f, 0, "RIFF") && starts(f, 8, "WEBP"))) return;
  std::size_t p = 12;
  while (p + 8 <= f.size()) {
    const std::uint64_t n = le32(f, p + 4);
    if (p + 8 + n > f.size()) return;
    const std::string_view type(reinterpret_cast<const char*>(f.data() + p), 4);
    if (!on(type, f.subspan(p + 8, n))) return;
    // Chunks are padded to an even length that the size field leaves out: 5 bytes of data advance
    // by 8 + 5 + 1 = 14.
    p += 8 + n + (n & 1);
  }
}

// The prefix covers both image/heic and image/heif; at most 64 leading bytes are passed on.
bool is_heif(Bytes f) {
  auto mime = sniff_signature(f.first(std::min<std::size_t>(f.size(), 64)));
  return mime && mime->starts_with("image/hei");
}

bool is_tiff(Bytes f) { return starts(f, 0, "II*\0") || starts(f, 0, std::string_view("MM\0*", 4)); }

}  // namespace

// ---- TIFF structure ----------------------------------------------------------------

std::optional<ExifData> ExifData::parse(Bytes tiff) {
  // Parsing is all or nothing: one bad entry in any directory read here discards the block.
  // Offsets in TIFF are 32-bit, hence the upper limit, which also lets value lengths fit their
  // 32-bit field.
  if (tiff.size() < 8 || tiff.size() > 0xFFFFFFFFu) return std::nullopt;
  ExifData d;
  if (starts(tiff, 0, "II*\0")) {
    d.big_ = false;
  } else if (starts(tiff, 0, std::string_view("MM\0*", 4))) {
    d.big_ = true;
  } else {
    return std::nullopt;
  }
  // The result owns a copy, so it stays usable after the caller's buffer is changed or released;
  // scrub_private depends on this.
  d.bytes_.assign(tiff.begin(), tiff.end());
  const Reader r{d.bytes_, d.big_};
  const std::size_t size = d.bytes_.size();

  // Reads one directory and appends its fields. The offset of the following directory must fit in
  // the data but is not followed, so fields of later directories, such as those of a thumbnail,
  // are not listed.
  auto read_ifd = [&](Ifd which, std::uint32_t at) -> bool {
    // The first 8 bytes are the TIFF header, so no directory can start there.
    if (at < 8 || std::uint64_t(at) + 2 > size) return false;
    for (const auto& seen : d.ifds_)
      if (seen.at == at) return false;  // a directory listed twice: a loop
    const std::uint16_t n = r.u16(at);
    // A table is a 2-byte count, 12 bytes per entry and a 4-byte next offset: 3 entries need 42
    // bytes.
    if (n > kMaxEntries || std::uint64_t(at) + 2 + 12ull * n + 4 > size) return false;
    d.ifds_.push_back(IfdSpan{which, at, n});
    for (std::uint16_t i = 0; i < n; ++i) {
      const std::uint32_t e = at + 2 + 12u * i;
      ExifField f;
      f.ifd = which;
      f.tag = r.u16(e);
      f.type = r.u16(e + 2);
      f.count = r.u32(e + 4);
      f.entry_at = e;
      const std::uint32_t unit = type_size(f.type);
      if (unit == 0) return false;
      const std::uint64_t len = std::uint64_t(unit) * f.count;
      // Values of up to 4 bytes sit in the entry itself; longer ones are reached by an offset. One
      // SHORT (2 bytes) is inline, one RATIONAL (8 bytes) is not.
      if (len <= 4) {
        f.value_at = e + 8;
      } else {
        f.value_at = r.u32(e + 8);
        if (std::uint64_t(f.value_at) + len > size) return false;
      }
      f.value_len = static_cast<std::uint32_t>(len);
      d.fields_.push_back(f);
    }
    return true;
  };

  if (!read_ifd(Ifd::primary, r.u32(4))) return std::nullopt;
  // The primary directory has to be read first, since the pointers to these two are looked up
  // among its fields.
  for (Ifd sub : {Ifd::exif, Ifd::gps}) {
    const std::uint16_t tag = sub == Ifd::exif ? kTagExifIfd : kTagGpsIfd;
    if (auto at = d.first_uint(tag, Ifd::primary)) {
      if (!read_ifd(sub, *at)) return std::nullopt;
    } else if (d.find(tag, Ifd::primary) != nullptr) {
      return std::nullopt;  // a pointer of the wrong type
    }
  }
  return d;
}

// With duplicate tags the first one listed wins. The pointer leads into this object and must not
// outlive it.
const ExifField* ExifData::find(std::uint16_t tag, Ifd ifd) const noexcept {
  for (const auto& f : fields_)
    if (f.tag == tag && f.ifd == ifd) return &f;
  return nullptr;
}

// Returns the first value of a field and ignores the rest. A count of at least one is enough to
// read, because parse has checked the full value range.
std::optional<std::uint32_t> ExifData::first_uint(std::uint16_t tag, Ifd ifd) const {
  const ExifField* f = find(tag, ifd);
  if (f == nullptr || f->count == 0) return std::nullopt;
  const Reader r{bytes_, big_};
  switch (f->type) {
    case kByte: return bytes_[f->value_at];
    case kShort: return r.u16(f->value_at);
    case 4: case 13: return r.u32(f->value_at);
    default: return std::nullopt;
  }
}

std::optional<std::string> exif_string(const ExifData& exif, std::uint16_t tag, Ifd ifd) {
  const ExifField* f = exif.find(tag, ifd);
  if (f == nullptr || f->type != kAscii || f->count == 0) return std::nullopt;
  const auto all = exif.bytes().subspan(f->value_at, f->value_len);
  // The first string ends at the first NUL that another string follows; a
  // run of NULs at the very end belongs to it (and is trimmed below).
  std::size_t end = all.size();
  // Looks only at the first run of NULs. "A\0B\0" is cut to "A", while "A\0\0" stays whole for
  // now. A value that starts with NUL and has text after it becomes empty and gives none.
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] != 0) continue;
    std::size_t j = i;
    while (j < all.size() && all[j] == 0) ++j;
    if (j < all.size()) end = i;
    break;
  }
  // UTF-8 with invalid bytes replaced by U+FFFD.
  std::string s;
  const auto first = all.first(end);
  for (std::size_t i = 0; i < first.size();) {
    const std::uint8_t c = first[i];
    // The lead byte tells the sequence length; 0 marks a byte that cannot start a character.
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = len != 0 && i + len <= first.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (first[i + k] & 0xC0) == 0x80;
    // The bit masks test only the shape of a sequence, so text_like judges whether it is valid.
    // Single bytes skip this because text_like refuses zero bytes, and trailing NULs may still be
    // present.
    if (ok && len > 1 && !text_like(first.subspan(i, len))) ok = false;
    if (ok) {
      s.append(reinterpret_cast<const char*>(first.data() + i), len);
      i += len;
    } else {
      // Moves on by one byte only, so a character cut off after two of its three bytes yields two
      // replacement marks.
      s += "\xEF\xBF\xBD";
      ++i;
    }
  }
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  auto trim = [&](auto pred) {
    std::size_t a = 0, b = s.size();
    while (a < b && pred(s[a])) ++a;
    while (b > a && pred(s[b - 1])) --b;
    s = s.substr(a, b - a);
  };
  // The passes run once each, in this order: whitespace outside any NULs goes first, then the
  // NULs, so a space just before a closing NUL stays.
  trim(is_ws);
  trim([](char c) { return c == '\0'; });
  if (s.empty()) return std::nullopt;
  return s;
}

// ---- Containers ------------------------------------------------------------------------

std::optional<Bytes> exif_block(Bytes f) {
  // The result is a view into `f`, so the file bytes must stay alive while it is used. The first
  // matching segment, chunk or item wins.
  std::optional<Bytes> out;
  if (f.size() >= 2 && f[0] == 0xFF && f[1] == 0xD8) {
    jpeg_segments(f, [&](std::uint8_t m, Bytes payload) {
      if (m == 0xE1 && starts(payload, 0, std::string_view("Exif\0\0", 6))) {
        out = payload.subspan(6);
        return false;
      }
      return true;
    });
  } else if (is_tiff(f)) {
    // A TIFF file is itself the block: its offsets count from the start of the file.
    out = f;
  } else if (starts(f, 0, "\x89PNG")) {
    png_chunks(f, [&](std::string_view type, Bytes data) {
      if (type == "eXIf") {
        // The "Exif" prefix is optional here and has to go, because offsets inside the block count
        // from the TIFF header after it.
        out = starts(data, 0, std::string_view("Exif\0\0", 6)) ? data.subspan(6) : data;
        return false;
      }
      return true;
    });
  } else if (starts(f, 0, "RIFF")) {
    webp_chunks(f, [&](std::string_view type, Bytes data) {
      if (type == "EXIF") {
        out = starts(data, 0, std::string_view("Exif\0\0", 6)) ? data.subspan(6) : data;
        return false;
      }
      return true;
    });
  } else if (is_heif(f)) {
    if (auto items = heif::metadata_items(f)) {
      for (const auto& item : *items) {
        if (item.type != heif::MetaItem::Type::exif) continue;
        out = heif::exif_tiff(f.subspan(item.offset, item.length));
        break;
      }
    }
  }
  return out;
}

bool has_xmp(Bytes f) {
  bool found = false;
  if (f.size() >= 2 && f[0] == 0xFF && f[1] == 0xD8) {
    jpeg_segments(f, [&](std::uint8_t m, Bytes payload) {
      // The explicit lengths include the closing NUL, so an identifier that merely begins the same
      // way does not match. The second name marks the parts of a packet too large for one segment.
      if (m == 0xE1 && (starts(payload, 0, std::string_view("http://ns.adobe.com/xap/1.0/\0", 29)) ||
                        starts(payload, 0, std::string_view("http://ns.adobe.com/xmp/extension/\0", 35))))
        found = true;
      return !found;
    });
  } else if (starts(f, 0, "\x89PNG")) {
    png_chunks(f, [&](std::string_view type, Bytes data) {
      if (type == "iTXt" && starts(data, 0, std::string_view("XML:com.adobe.xmp\0", 18))) found = true;
      return !found;
    });
  } else if (starts(f, 0, "RIFF")) {
    webp_chunks(f, [&](std::string_view type, Bytes) {
      if (type == "XMP ") found = true;
      return !found;
    });
  } else if (is_tiff(f)) {
    // TIFF keeps the XMP packet as field 700 of the primary directory. A TIFF that does not parse
    // gives false here, but has_unread_metadata has already caught it by its first test.
    if (auto d = ExifData::parse(f)) found = d->find(700, Ifd::primary) != nullptr;
  } else if (is_heif(f)) {
    if (auto items = heif::metadata_items(f))
      for (const auto& item : *items) found = found || item.type == heif::MetaItem::Type::xmp;
  }
  return found;
}

// A block that was found but that parse refuses counts as unread; otherwise the answer rests on
// XMP alone.
bool has_unread_metadata(Bytes f) {
  if (auto block = exif_block(f); block && !ExifData::parse(*block)) return true;
  return has_xmp(f);
}

// ---- image_meta ------------------------------------------------------------------------------

ImageMeta image_meta(Bytes f) {
  // Each fact is optional on its own: whatever is missing keeps its default.
  ImageMeta m;
  std::uint32_t w = 0, h = 0;
  std::optional<ExifData> exif;
  if (auto block = exif_block(f)) exif = ExifData::parse(*block);
  if (exif) {
    // Values outside 1..8 are ignored and leave the upright default of 1.
    if (auto o = exif->first_uint(kTagOrientation, Ifd::primary); o && *o >= 1 && *o <= 8)
      m.orientation = static_cast<std::uint16_t>(*o);
    // The time of capture is preferred; the general date of the primary directory is the fallback.
    m.taken_at = exif_string(*exif, kTagDateTimeOriginal, Ifd::exif);
    if (!m.taken_at) m.taken_at = exif_string(*exif, kTagDateTime, Ifd::primary);
    // One field in the GPS directory is enough; a directory with no entries does not count.
    m.gps = std::any_of(exif->fields().begin(), exif->fields().end(),
                        [](const ExifField& fl) { return fl.ifd == Ifd::gps; });
    auto make = exif_string(*exif, kTagMake, Ifd::primary);
    auto model = exif_string(*exif, kTagModel, Ifd::primary);
    if (make && model) {
      // Avoids repeating the maker: "Acme" with "Acme X1" gives "Acme X1", while "Acme" with "X1"
      // also gives "Acme X1".
      m.camera = model->starts_with(*make) ? *model : *make + " " + *model;
    } else if (make || model) {
      m.camera = make ? *make : *model;
    }
    auto px = exif->first_uint(kTagPixelX, Ifd::exif);
    auto py = exif->first_uint(kTagPixelY, Ifd::exif);
    if (px && py) {
      w = *px;
      h = *py;
      // Orientations 5 to 8 turn the picture by a quarter, so the upright size of a stored 4000 x
      // 3000 is 3000 x 4000.
      if (m.orientation >= 5) std::swap(w, h);
    }
  }
  // The size from the file header replaces the one EXIF claims, which serves only when the header
  // gives none. The swap is repeated because w and h are set afresh.
  if (auto size = header_size(f)) {
    w = size->first;
    h = size->second;
    if (m.orientation >= 5) std::swap(w, h);
  }
  m.width = w;
  m.height = h;
  return m;
}

}  // namespace zq::media
