// BMP files: file header, info header, palette and uncompressed rows.

#include <zq/media/bmp.hpp>

#include <bit>

namespace zq::media::bmp {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Reads BMP headers in little-endian order into a Layout, then turns stored rows into tightly
// packed 8-bit RGB or RGBA, top row first. Both public calls go through layout(), which rejects
// unsupported headers with an error text; read_header stops there, while read goes on to check the
// caller's limits, then the pixel and palette ranges, and only then touches pixel bytes. u16 and
// u32 do no bounds check, so the file size has to be tested before each group of reads. Nothing is
// kept between calls.
std::uint32_t u16(Bytes b, std::size_t at) { return b[at] | b[at + 1] << 8; }
std::uint32_t u32(Bytes b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

struct Layout {
  Header header;
  bool top_down = false;
  std::uint32_t bpp = 0;
  std::uint32_t compression = 0;
  std::uint32_t data_at = 0;
  std::uint32_t palette_at = 0;
  std::uint32_t palette_entry = 4;  // bytes per palette entry
  std::uint32_t colours = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};  // R G B A
};

constexpr std::uint32_t kRgb = 0, kBitfields = 3, kAlphaBitfields = 6;

std::expected<Layout, std::string> layout(Bytes f) {
  auto bad = [](const char* why) { return std::unexpected(std::string("BMP 文件无效：") + why); };
  // 26 bytes cover the file header and the smallest info header, so the reads up to offset 25
  // below need no further check.
  if (f.size() < 26 || f[0] != 'B' || f[1] != 'M') return bad("文件头");
  Layout l;
  l.data_at = u32(f, 10);
  const std::uint32_t dib = u32(f, 14);
  std::int64_t w = 0, h = 0;
  // The 12-byte header has unsigned 16-bit sizes, no compression field and palette entries of
  // three bytes instead of four.
  if (dib == 12) {
    w = u16(f, 18);
    h = u16(f, 20);
    l.bpp = u16(f, 24);
    l.palette_entry = 3;
  } else if (dib >= 40 && dib <= 124) {
    if (f.size() < 14u + dib) return bad("信息头");
    w = static_cast<std::int32_t>(u32(f, 18));
    h = static_cast<std::int32_t>(u32(f, 22));
    l.bpp = u16(f, 28);
    l.compression = u32(f, 30);
    l.colours = u32(f, 46);
    std::uint32_t masks_at = 54, n_masks = 0;
    // From 52 bytes on the masks are part of the header itself; with a 40-byte header they follow
    // it, and only when the compression value asks for them. Both cases start at offset 54.
    if (dib >= 52) n_masks = dib >= 56 ? 4 : 3;
    else if (l.compression == kBitfields) n_masks = 3;
    else if (l.compression == kAlphaBitfields) n_masks = 4;
    if (masks_at + 4 * n_masks > f.size()) return bad("颜色掩码");
    for (std::uint32_t i = 0; i < n_masks; ++i) l.masks[i] = u32(f, masks_at + 4 * i);
    // Masks that follow a 40-byte header push the palette back: three masks move it from 54 to 66.
    l.palette_at = 14 + dib + (dib == 40 ? 4 * n_masks : 0);
  } else {
    return bad("未知的信息头");
  }
  if (dib == 12) l.palette_at = 14 + dib;
  if (w <= 0 || h == 0 || h == INT32_MIN) return bad("尺寸");
  // A negative height marks rows stored top first: -480 gives height 480 and top_down true.
  l.top_down = h < 0;
  l.header.width = static_cast<std::uint32_t>(w);
  l.header.height = static_cast<std::uint32_t>(h < 0 ? -h : h);
  if (l.compression != kRgb && l.compression != kBitfields && l.compression != kAlphaBitfields)
    return bad("不支持的压缩方式");
  if (l.bpp != 1 && l.bpp != 4 && l.bpp != 8 && l.bpp != 16 && l.bpp != 24 && l.bpp != 32)
    return bad("不支持的位深");
  if (l.compression != kRgb && l.bpp != 16 && l.bpp != 32) return bad("不支持的位深");
  // Uncompressed 16-bit pixels are 5-5-5 and 32-bit ones 8-8-8 with an unused byte. This replaces
  // masks read from a longer header, so such files never report alpha.
  if (l.compression == kRgb) {
    if (l.bpp == 16) {
      l.masks[0] = 0x7C00, l.masks[1] = 0x03E0, l.masks[2] = 0x001F, l.masks[3] = 0;
    } else if (l.bpp == 32) {
      l.masks[0] = 0x00FF0000, l.masks[1] = 0x0000FF00, l.masks[2] = 0x000000FF, l.masks[3] = 0;
    }
  }
  if (l.bpp <= 8) {
    // Zero means a full palette, and a larger count is cut to what an index can reach, which also
    // keeps it within the 256 entries read() sets aside.
    const std::uint32_t max = 1u << l.bpp;
    if (l.colours == 0 || l.colours > max) l.colours = max;
  }
  l.header.alpha = l.bpp == 32 && l.masks[3] != 0;
  return l;
}

// Scales a masked field to 0..255, rounding down. With mask 0x7C00 the shift is 10 and the maximum
// 31, so a field of 16 becomes 16 * 255 / 31 = 131. A zero mask returns early because it would
// divide by zero.
std::uint8_t channel(std::uint32_t v, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const std::uint32_t max = mask >> shift;
  return static_cast<std::uint8_t>(((v & mask) >> shift) * 255u / max);
}

}  // namespace

std::expected<Header, std::string> read_header(Bytes file) {
  auto l = layout(file);
  if (!l) return std::unexpected(l.error());
  return l->header;
}

std::expected<Pixels, std::string> read(Bytes f, std::string (*limits)(std::uint64_t, std::uint64_t, std::uint64_t)) {
  auto l = layout(f);
  if (!l) return std::unexpected(l.error());
  Pixels out;
  out.header = l->header;
  out.bands = l->header.alpha ? 4 : 3;
  const std::uint64_t w = l->header.width, h = l->header.height;
  // Asked before the output is allocated; a non-empty text refuses the picture and becomes the
  // error.
  if (auto why = limits(w, h, out.bands); !why.empty()) return std::unexpected(why);
  // Rows are padded to a multiple of four bytes: 3 pixels at 24 bits are 72 bits, rounded up to 12
  // bytes.
  const std::uint64_t stride = ((w * l->bpp + 31) / 32) * 4;
  // data_at is tested first so that the subtraction cannot wrap below zero.
  if (l->data_at > f.size() || stride * h > f.size() - l->data_at)
    return std::unexpected(std::string("BMP 文件无效：像素数据不完整"));
  std::uint32_t palette[256] = {};
  if (l->bpp <= 8) {
    if (std::uint64_t(l->palette_at) + std::uint64_t(l->colours) * l->palette_entry > f.size())
      return std::unexpected(std::string("BMP 文件无效：调色板"));
    for (std::uint32_t i = 0; i < l->colours; ++i) {
      const std::size_t at = l->palette_at + i * l->palette_entry;
      palette[i] = f[at] | f[at + 1] << 8 | f[at + 2] << 16;  // B G R
    }
  }
  out.data.resize(w * h * out.bands);
  for (std::uint64_t y = 0; y < h; ++y) {
    // Bottom-up files hold the last row first, so output row 0 comes from stored row h - 1.
    const std::uint64_t src_row = l->top_down ? y : h - 1 - y;
    const std::uint8_t* row = f.data() + l->data_at + src_row * stride;
    std::uint8_t* dst = out.data.data() + y * w * out.bands;
    for (std::uint64_t x = 0; x < w; ++x, dst += out.bands) {
      std::uint32_t r = 0, g = 0, b = 0, a = 255;
      if (l->bpp <= 8) {
        const std::uint64_t bit = x * l->bpp;
        const std::uint32_t byte = row[bit / 8];
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and takes the
        // high half, x = 1 shifts by 0 and takes the low half.
        const std::uint32_t idx = (byte >> (8 - l->bpp - bit % 8)) & ((1u << l->bpp) - 1);
        // A short palette can leave indexes without an entry; those become black.
        const std::uint32_t c = idx < l->colours ? palette[idx] : 0;
        b = c & 0xFF, g = (c >> 8) & 0xFF, r = (c >> 16) & 0xFF;
      } else if (l->bpp == 24) {
        b = row[x * 3], g = row[x * 3 + 1], r = row[x * 3 + 2];
      } else {
        const std::uint32_t v = l->bpp == 16 ? (row[x * 2] | row[x * 2 + 1] << 8)
                                             : (row[x * 4] | row[x * 4 + 1] << 8 | row[x * 4 + 2] << 16 |
                                                std::uint32_t(row[x * 4 + 3]) << 24);
        r = channel(v, l->masks[0]), g = channel(v, l->masks[1]), b = channel(v, l->masks[2]);
        if (out.bands == 4) a = channel(v, l->masks[3]);
      }
      dst[0] = static_cast<std::uint8_t>(r);
      dst[1] = static_cast<std::uint8_t>(g);
      dst[2] = static_cast<std::uint8_t>(b);
      if (out.bands == 4) dst[3] = static_cast<std::uint8_t>(a);
    }
  }
  return out;
}

}  // namespace zq::media::bmp
