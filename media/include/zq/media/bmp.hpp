#pragma once
// A small BMP reader (the system's image library reads BMP only through a
// loader we keep blocked). Uncompressed 1, 4, 8, 16, 24 and 32 bits per
// pixel and bit-field layouts; RLE and embedded JPEG/PNG are refused.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace zq::media::bmp {

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool alpha = false;  // 32-bit with an alpha mask
};

struct Pixels {
  Header header;
  std::uint32_t bands = 3;  // 3 (RGB) or 4 (RGBA)
  std::vector<std::uint8_t> data;  // top-down rows, no padding
};

std::expected<Header, std::string> read_header(std::span<const std::uint8_t> file);
// Checks `limits(width, height, bands)` (empty text: pass) before allocating.
std::expected<Pixels, std::string> read(std::span<const std::uint8_t> file,
                                        std::string (*limits)(std::uint64_t, std::uint64_t, std::uint64_t));

}  // namespace zq::media::bmp
