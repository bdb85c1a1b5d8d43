/*
 * Builds test input in memory, so the tests need no picture files. jpeg_of() runs pixels through
 * the library's encoder, while JPEG segments, PNG chunks and TIFF blocks are put together byte by
 * byte, which lets a test choose odd values. For a photo with EXIF, TiffBuilder::build() makes the
 * block, exif_app1() wraps it and with_segments() inserts it into a finished JPEG. Numbers of
 * several bytes are written big-endian throughout, as JPEG and PNG demand and the TIFF header
 * declares with "MM".
 */
#pragma once
// Small pictures and EXIF blocks built in memory for the media tests.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <zq/media/image.hpp>

namespace zq::media::test {

using Bytes = std::vector<std::uint8_t>;

// A flat-coloured JPEG of w x h.
inline Bytes jpeg_of(std::uint32_t w, std::uint32_t h, std::uint8_t r = 200, std::uint8_t g = 80, std::uint8_t b = 40) {
  // Widening `w` first keeps the product from wrapping at 32 bits.
  std::vector<std::uint8_t> px(std::size_t(w) * h * 3);
  for (std::size_t i = 0; i < px.size(); i += 3) px[i] = r, px[i + 1] = g, px[i + 2] = b;
  auto img = Image::from_pixels(w, h, 3, px);
  EXPECT_TRUE(img.has_value());
  auto enc = encode_jpeg(*img, 90);
  EXPECT_TRUE(enc.has_value());
  return enc->bytes;
}

// A big-endian TIFF block: IFD0 with optional Exif and GPS directories.
class TiffBuilder {
 public:
  // `value` holds the bytes ready to write, already big-endian. `count` is in units of the type,
  // not bytes: a rational has count 1 and eight bytes.
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    Bytes value;
  };
  // Type 2 is ASCII, whose count is its number of bytes. No closing NUL is added here.
  TiffBuilder& ascii(int ifd, std::uint16_t tag, std::string_view text) {
    Bytes v(text.begin(), text.end());
    add(ifd, {tag, 2, static_cast<std::uint32_t>(v.size()), v});
    return *this;
  }
  // Stores the bytes exactly as given, for values with NULs or invalid UTF-8 at chosen places.
  TiffBuilder& ascii_raw(int ifd, std::uint16_t tag, const Bytes& v) {
    add(ifd, {tag, 2, static_cast<std::uint32_t>(v.size()), v});
    return *this;
  }
  TiffBuilder& short_(int ifd, std::uint16_t tag, std::uint16_t v) {
    // Type 3 is SHORT. Its two bytes go first in the four-byte value field, and build() pads the
    // rest.
    add(ifd, {tag, 3, 1, {std::uint8_t(v >> 8), std::uint8_t(v)}});
    return *this;
  }
  TiffBuilder& long_(int ifd, std::uint16_t tag, std::uint32_t v) {
    add(ifd, {tag, 4, 1, {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}});
    return *this;
  }
  TiffBuilder& rational(int ifd, std::uint16_t tag, std::uint32_t n, std::uint32_t d) {
    // Type 5 is RATIONAL, numerator before denominator; at eight bytes it always lands in the data
    // area.
    Bytes v;
    for (auto x : {n, d})
      for (int s = 24; s >= 0; s -= 8) v.push_back(std::uint8_t(x >> s));
    add(ifd, {tag, 5, 1, v});
    return *this;
  }
  // ifd 0 = primary, 1 = Exif, 2 = GPS.
  Bytes build() const {
    // IFD0 is written even when empty, because the header points to it and the other directories
    // hang from it.
    std::vector<int> order = {0};
    for (int i : {1, 2})
      if (ifds_.count(i)) order.push_back(i);
    std::map<int, std::uint32_t> at;
    // The positions are worked out before anything is written, since IFD0 has to name the later
    // directories. A directory takes 2 bytes for the count, 12 per entry and 4 for the next
    // offset. After the 8-byte header, six entries in IFD0 (two of them pointers) put Exif at 86;
    // three there put GPS at 128, and one there puts the data at 146.
    std::uint32_t pos = 8;
    for (int i : order) {
      at[i] = pos;
      pos += 2 + 12 * static_cast<std::uint32_t>(count(i)) + 4;
    }
    Bytes out = {'M', 'M', 0, 42, 0, 0, 0, 8};
    Bytes data;
    const std::uint32_t data_at = pos;
    for (int i : order) {
      // A copy, so the pointers added below stay out of the builder and build() can be called
      // again.
      auto entries = ifds_.count(i) ? ifds_.at(i) : std::vector<Entry>{};
      if (i == 0) {
        for (int sub : {1, 2})
          if (ifds_.count(sub)) {
            const std::uint32_t o = at[sub];
            entries.push_back({std::uint16_t(sub == 1 ? 0x8769 : 0x8825), 4, 1,
                               {std::uint8_t(o >> 24), std::uint8_t(o >> 16), std::uint8_t(o >> 8), std::uint8_t(o)}});
          }
      }
      put16(out, static_cast<std::uint16_t>(entries.size()));
      for (const auto& e : entries) {
        put16(out, e.tag);
        put16(out, e.type);
        put32(out, e.count);
        // TIFF keeps values of up to four bytes in the entry itself, left-aligned; a longer one is
        // replaced by its offset from the start of the block.
        if (e.value.size() <= 4) {
          Bytes v = e.value;
          v.resize(4, 0);
          out.insert(out.end(), v.begin(), v.end());
        } else {
          put32(out, data_at + static_cast<std::uint32_t>(data.size()));
          data.insert(data.end(), e.value.begin(), e.value.end());
        }
      }
      // A next offset of 0 ends the chain; Exif and GPS are reached through their pointers
      // instead.
      put32(out, 0);
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }

 private:
  // Must agree with the entries build() writes, pointers included, or each later offset would be
  // wrong.
  std::size_t count(int i) const {
    std::size_t n = ifds_.count(i) ? ifds_.at(i).size() : 0;
    if (i == 0) n += ifds_.count(1) + ifds_.count(2);
    return n;
  }
  void add(int ifd, Entry e) { ifds_[ifd].push_back(std::move(e)); }
  static void put16(Bytes& b, std::uint16_t v) {
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
  }
  static void put32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
  }
  std::map<int, std::vector<Entry>> ifds_;
};

// A JPEG segment FF <marker> with its length and payload.
inline Bytes segment(std::uint8_t marker, std::string_view prefix, const Bytes& rest = {}) {
  Bytes payload(prefix.begin(), prefix.end());
  payload.insert(payload.end(), rest.begin(), rest.end());
  // The length field counts its own two bytes but not the marker. It has 16 bits, so the payload
  // may hold at most 65533 bytes.
  const std::size_t len = payload.size() + 2;
  Bytes out = {0xFF, marker, std::uint8_t(len >> 8), std::uint8_t(len)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// `jpeg` with `segments` put right after SOI and its APP0 (JFIF) segment.
inline Bytes with_segments(const Bytes& jpeg, const std::vector<Bytes>& segments) {
  std::size_t p = 2;
  // Steps over the two marker bytes plus the stated length: with a length of 16, `p` goes from 2
  // to 20. Without an APP0 the segments follow SOI directly.
  if (jpeg[p] == 0xFF && jpeg[p + 1] == 0xE0) p += 2 + (std::size_t(jpeg[p + 2]) << 8 | jpeg[p + 3]);
  Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(p));
  for (const auto& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(p), jpeg.end());
  return out;
}

// The explicit 6 keeps both NULs in the prefix. Offsets inside the TIFF block count from the byte
// after it.
inline Bytes exif_app1(const Bytes& tiff) { return segment(0xE1, std::string_view("Exif\0\0", 6), tiff); }

// The CRC-32 that PNG uses, one bit at a time, with no table; slow but enough for small chunks.
inline std::uint32_t crc32(std::span<const std::uint8_t> b) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (auto x : b) {
    c ^= x;
    // 0u - (c & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// A PNG chunk with its CRC.
inline Bytes png_chunk(std::string_view type, const Bytes& data) {
  Bytes out;
  // The length counts the data alone, while the CRC covers type and data but not the length.
  const auto n = static_cast<std::uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(n >> s));
  Bytes body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  const std::uint32_t c = crc32(body);
  for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(c >> s));
  return out;
}

// A PNG of w x h RGB whose image data is a token few bytes: enough for the
// header, never for the pixels.
inline Bytes png_header(std::uint32_t w, std::uint32_t h) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  for (auto v : {w, h})
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(std::uint8_t(v >> s));
  // After width and height: 8 bits per sample, colour type 2 (RGB), then compression, filter and
  // interlace methods, each 0.
  for (std::uint8_t b : {8, 2, 0, 0, 0}) ihdr.push_back(b);
  for (const Bytes& c : {png_chunk("IHDR", ihdr), png_chunk("IDAT", {0x78, 0x9C, 0x03, 0x00}), png_chunk("IEND", {})})
    out.insert(out.end(), c.begin(), c.end());
  return out;
}

}  // namespace zq::media::test
