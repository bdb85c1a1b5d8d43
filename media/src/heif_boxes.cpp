// The 'meta' box of a HEIF file: item types from 'iinf', places from 'iloc'.

#include <zq/media/heif_boxes.hpp>

#include <cstring>
#include <map>
#include <string_view>

namespace zq::media::heif {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Locates the Exif and XMP items of a HEIF file by walking its nested boxes. metadata_items goes
// from the top level into 'meta', collects the interesting item ids from 'iinf', then looks up
// their byte ranges in 'iloc'; exif_tiff later strips the prefix of an Exif item. An empty list
// means no such items were found, while none means the structure could not be followed. Cursor
// failures stick: after one failed read the numeric reads return 0, so a group of reads can be
// checked once through `ok`.
struct Cursor {
  Bytes b;
  std::size_t p = 0;
  bool ok = true;
  bool need(std::size_t n) {
    if (!ok || p > b.size() || b.size() - p < n) ok = false;
    return ok;
  }
  std::uint64_t uint(std::size_t n) {  // big-endian, n in 0..8
    if (!need(n)) return 0;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | b[p + i];
    p += n;
    return v;
  }
  std::string_view fourcc() {
    if (!need(4)) return {};
    std::string_view s(reinterpret_cast<const char*>(b.data() + p), 4);
    p += 4;
    return s;
  }
  std::string_view cstring() {
    const std::size_t start = p;
    while (p < b.size() && b[p] != 0) ++p;
    if (p >= b.size()) {
      ok = false;
      return {};
    }
    std::string_view s(reinterpret_cast<const char*>(b.data() + start), p - start);
    ++p;
    return s;
  }
};

// Both members are views into the file bytes, so a Box must not outlive them.
struct Box {
  std::string_view type;
  Bytes body;  // after the header
};

// The boxes laid out one after another in `b`; none when one overruns.
std::optional<std::vector<Box>> boxes(Bytes b) {
  std::vector<Box> out;
  std::size_t p = 0;
  while (p < b.size()) {
    if (b.size() - p < 8) return std::nullopt;
    Cursor c{b, p};
    std::uint64_t size = c.uint(4);
    const std::string_view type = c.fourcc();
    std::size_t header = 8;
    // Size 1 says that the real size follows as 64 bits, which makes the header 16 bytes long.
    if (size == 1) {
      size = c.uint(8);
      header = 16;
      if (!c.ok) return std::nullopt;
    } else if (size == 0) {
      size = b.size() - p;  // to the end
    }
    // A size of at least the header also guarantees that the loop moves forward.
    if (size < header || size > b.size() - p) return std::nullopt;
    out.push_back(Box{type, b.subspan(p + header, size - header)});
    p += size;
  }
  return out;
}

// The first box of the type wins; the pointer is valid only while `list` is.
const Box* find(const std::vector<Box>& list, std::string_view type) {
  for (const auto& b : list)
    if (b.type == type) return &b;
  return nullptr;
}

}  // namespace

std::optional<std::vector<MetaItem>> metadata_items(Bytes file) {
  auto top = boxes(file);
  if (!top) return std::nullopt;
  const Box* meta = find(*top, "meta");
  // No 'meta' box at the top level is a normal case with nothing to report, not an error.
  if (meta == nullptr) return std::vector<MetaItem>{};
  if (meta->body.size() < 4) return std::nullopt;
  // 'meta' starts with 4 bytes of version and flags before its inner boxes.
  auto inner = boxes(meta->body.subspan(4));
  if (!inner) return std::nullopt;

  // Item types.
  std::map<std::uint32_t, MetaItem::Type> types;
  if (const Box* iinf = find(*inner, "iinf")) {
    Cursor c{iinf->body};
    const auto version = c.uint(1);
    c.uint(3);
    // Read only to move past it: version 0 stores the count in 2 bytes, later versions in 4.
    c.uint(version == 0 ? 2 : 4);  // entry count (the boxes themselves tell)
    if (!c.ok) return std::nullopt;
    auto entries = boxes(iinf->body.subspan(c.p));
    if (!entries) return std::nullopt;
    for (const auto& e : *entries) {
      if (e.type != "infe") continue;
      Cursor ic{e.body};
      const auto v = ic.uint(1);
      ic.uint(3);
      if (v < 2) continue;  // old entries carry no item type
      const auto id = static_cast<std::uint32_t>(ic.uint(v == 2 ? 2 : 4));
      ic.uint(2);  // protection index
      const auto item_type = ic.fourcc();
      if (!ic.ok) return std::nullopt;
      if (item_type == "Exif") {
        types[id] = MetaItem::Type::exif;
      } else if (item_type == "mime") {
        // The name comes before the content type, so it has to be read to reach it.
        ic.cstring();  // item name
        const auto content_type = ic.cstring();
        if (ic.ok && content_type == "application/rdf+xml") types[id] = MetaItem::Type::xmp;
      }
    }
  }
  std::vector<MetaItem> out;
  // Without Exif or XMP items the locations do not matter, so 'iloc' may be absent or of any form.
  if (types.empty()) return out;

  const Box* iloc = find(*inner, "iloc");
  if (iloc == nullptr) return std::nullopt;
  Cursor c{iloc->body};
  const auto version = c.uint(1);
  c.uint(3);
  if (version > 2) return std::nullopt;
  // Four 4-bit field widths in bytes: 0x4400 means 4-byte offsets and lengths, and no base or
  // index. A width of 0 takes no bytes and reads as 0.
  const auto sizes = c.uint(2);
  const std::size_t offset_size = (sizes >> 12) & 15, length_size = (sizes >> 8) & 15;
  const std::size_t base_size = (sizes >> 4) & 15, index_size = version >= 1 ? (sizes & 15) : 0;
  for (std::size_t s : {offset_size, length_size, base_size, index_size})
    if (s != 0 && s != 4 && s != 8) return std::nullopt;
  const auto count = c.uint(version < 2 ? 2 : 4);
  // Testing c.ok ends the loop at once when the declared count exceeds the data.
  for (std::uint64_t i = 0; i < count && c.ok; ++i) {
    const auto id = static_cast<std::uint32_t>(c.uint(version < 2 ? 2 : 4));
    std::uint64_t method = 0;
    if (version >= 1) method = c.uint(2) & 15;
    const auto data_ref = c.uint(2);
    const auto base = c.uint(base_size);
    const auto extents = c.uint(2);
    std::uint64_t offset = 0, length = 0;
    // Only the last extent is kept, which is enough because a wanted item with any number of
    // extents but one is refused below.
    for (std::uint64_t k = 0; k < extents && c.ok; ++k) {
      c.uint(index_size);
      offset = c.uint(offset_size);
      length = c.uint(length_size);
    }
    if (!c.ok) return std::nullopt;
    auto t = types.find(id);
    // Skipped only after its whole entry is read, so the cursor stands at the next entry.
    if (t == types.end()) continue;
    // Stored elsewhere (another box, another file) or in pieces: not ours
    // to locate, and not safely editable.
    if (method != 0 || data_ref != 0 || extents != 1) return std::nullopt;
    const std::uint64_t at = base + offset;
    // `at < base` detects a sum that wrapped around. Comparing the length with the space left
    // avoids a second addition that could wrap too.
    if (at < base || length == 0 || at > file.size() || length > file.size() - at) return std::nullopt;
    out.push_back(MetaItem{t->second, id, at, length});
  }
  if (!c.ok) return std::nullopt;
  return out;
}

std::optional<Bytes> exif_tiff(Bytes item) {
  // The item opens with a 4-byte big-endian count of bytes to skip before the TIFF header. A count
  // of 6, the room of an "Exif\0\0" prefix, puts the header at byte 10.
  if (item.size() < 4) return std::nullopt;
  const std::uint64_t skip = std::uint64_t(item[0]) << 24 | std::uint64_t(item[1]) << 16 | std::uint64_t(item[2]) << 8 | item[3];
  if (skip > item.size() - 4) return std::nullopt;
  return item.subspan(4 + skip);
}

}  // namespace zq::media::heif
