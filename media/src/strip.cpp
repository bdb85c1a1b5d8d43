// JPEG segments, PNG chunks and WebP chunks copied without their metadata.

#include <zq/media/strip.hpp>

#include <array>
#include <cstring>
#include <string_view>

namespace zq::media::strip {

namespace {

using Bytes = std::span<const std::uint8_t>;
using Out = std::vector<std::uint8_t>;

bool at(Bytes b, std::size_t p, std::string_view s) noexcept {
  return b.size() >= p + s.size() && std::memcmp(b.data() + p, s.data(), s.size()) == 0;
}

void append(Out& out, Bytes b, std::size_t from, std::size_t to) {
  out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

constexpr std::string_view kXmp("http://ns.adobe.com/xap/1.0/\0", 29);
constexpr std::string_view kXmpExt("http://ns.adobe.com/xmp/extension/\0", 35);

// End of the entropy-coded data that follows a scan header: the first
// marker that is neither a stuffed FF 00 nor a restart marker, or the end
// of a file cut off inside its scan.
std::size_t scan_end(Bytes f, std::size_t p) noexcept {
  for (; p + 1 < f.size(); ++p) {
    if (f[p] != 0xFF) continue;
    const std::uint8_t next = f[p + 1];
    if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) return p;
    ++p;
  }
  return f.size();
}

std::optional<Out> jpeg(Bytes f, std::uint16_t orientation) {
  if (f.size() < 4) return std::nullopt;
  Out out{0xFF, 0xD8};
  out.reserve(f.size());
  bool oriented = !(orientation >= 2 && orientation <= 8);
  std::size_t p = 2;
  for (;;) {
    if (f[p] != 0xFF) return std::nullopt;
    const std::uint8_t m = f[p + 1];
    if (m == 0xFF) {
      p += 1;
      if (f.size() - p < 2) return std::nullopt;
      continue;
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD9)) {
      out.push_back(0xFF);
      out.push_back(m);
      if (m == 0xD9) return out;
      p += 2;
      if (f.size() - p < 2) return std::nullopt;
      continue;
    }
    if (f.size() - p < 4) return std::nullopt;
    const std::size_t len = std::size_t(f[p + 2]) << 8 | f[p + 3];
    if (len < 2 || p + 2 + len > f.size()) return std::nullopt;
    if (m != 0xE0 && !oriented) {
      const std::array<std::uint8_t, 36> seg = {
          0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 0x4D, 0x4D, 0x00, 0x2A, 0, 0, 0, 8,
          0x00, 0x01, 0x01, 0x12, 0x00, 0x03, 0, 0, 0, 1, 0x00, static_cast<std::uint8_t>(orientation), 0, 0,
          0, 0, 0, 0};
      out.insert(out.end(), seg.begin(), seg.end());
      oriented = true;
    } else if (m != 0xE0) {
      oriented = true;
    }
    if (m == 0xDA) {
      // Scans are copied as they are, up to the next marker: progressive
      // pictures have tables and further scans in between, and the end-of-
      // image marker closes the primary picture. Whatever a phone appends
      // after it (a second picture with its own EXIF, a video) is not kept.
      const std::size_t end = scan_end(f, p + 2 + len);
      append(out, f, p, end);
      if (end == f.size()) return out;
      p = end;
      continue;
    }
    // MPF (APP2 "MPF\0") indexes the pictures appended after the end marker,
    // which are not kept.
    const bool drop = (m == 0xE1 && len >= 7 && at(f, p + 4, std::string_view("Exif\0", 5))) ||
                      (m == 0xE1 && len >= 31 && at(f, p + 4, kXmp)) ||
                      (m == 0xE1 && len >= 37 && at(f, p + 4, kXmpExt)) ||
                      (m == 0xE2 && len >= 6 && at(f, p + 4, std::string_view("MPF\0", 4))) || m == 0xED || m == 0xFE;
    if (!drop) append(out, f, p, p + 2 + len);
    p += 2 + len;
    if (f.size() - p < 2) return std::nullopt;
  }
}

std::optional<Out> png(Bytes f) {
  Out out(f.begin(), f.begin() + 8);
  out.reserve(f.size());
  std::size_t p = 8;
  while (p + 12 <= f.size()) {
    const std::uint64_t n = std::uint64_t(f[p]) << 24 | f[p + 1] << 16 | f[p + 2] << 8 | f[p + 3];
    if (p + 12 + n > f.size()) return std::nullopt;
    const std::string_view type(reinterpret_cast<const char*>(f.data() + p + 4), 4);
    const std::size_t end = p + 12 + static_cast<std::size_t>(n);
    if (type != "eXIf" && type != "tEXt" && type != "zTXt" && type != "iTXt") append(out, f, p, end);
    if (type == "IEND") return out;
    p = end;
  }
  return std::nullopt;
}

std::optional<Out> webp(Bytes f) {
  Out out{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  out.reserve(f.size());
  std::size_t p = 12;
  while (p + 8 <= f.size()) {
    const std::uint64_t size = f[p + 4] | f[p + 5] << 8 | f[p + 6] << 16 | std::uint64_t(f[p + 7]) << 24;
    if (p + 8 + size > f.size()) return std::nullopt;
    const std::size_t end = std::min<std::size_t>(p + 8 + size + (size & 1), f.size());
    const std::string_view type(reinterpret_cast<const char*>(f.data() + p), 4);
    if (type != "EXIF" && type != "XMP ") {
      const std::size_t start = out.size();
      append(out, f, p, end);
      if (type == "VP8X" && end - p >= 9) out[start + 8] &= static_cast<std::uint8_t>(~0x0C);
    }
    p = end;
  }
  const std::uint32_t riff = static_cast<std::uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
  return out;
}

}  // namespace

bool rewrites(Bytes f) noexcept {
  return (f.size() >= 2 && f[0] == 0xFF && f[1] == 0xD8) || at(f, 0, "\x89PNG\r\n\x1a\n") ||
         (at(f, 0, "RIFF") && at(f, 8, "WEBP"));
}

std::optional<std::vector<std::uint8_t>> strip_metadata(Bytes f, std::uint16_t orientation) {
  if (f.size() >= 2 && f[0] == 0xFF && f[1] == 0xD8) return jpeg(f, orientation);
  if (at(f, 0, "\x89PNG\r\n\x1a\n")) return png(f);
  if (at(f, 0, "RIFF") && at(f, 8, "WEBP")) return webp(f);
  return std::nullopt;
}

}  // namespace zq::media::strip
