#include <zq/media/image.hpp>

#include <gtest/gtest.h>

#include <zq/media/bmp.hpp>
#include <zq/media/exif.hpp>

#include "fixtures.hpp"

namespace zq::media {
namespace {

using test::Bytes;

Image flat(std::uint32_t w, std::uint32_t h, std::uint32_t bands = 3, std::uint8_t value = 128) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * bands, value);
  auto img = Image::from_pixels(w, h, bands, px);
  EXPECT_TRUE(img) << img.error();
  return *img;
}

TEST(ImageSizes, ThumbnailAndDownscaleFitTheirBoxes) {
  struct Case {
    std::uint32_t w, h;
    std::uint32_t box;  // 0: the thumbnail
    std::uint32_t ow, oh;
  };
  const std::vector<Case> cases = {
      {100, 50, 0, 256, 128},  {4000, 3000, 0, 256, 192}, {1, 3000, 0, 1, 256},
      {5000, 3000, 4096, 4096, 2458}, {6000, 4000, 4096, 4096, 2731}, {4096, 4096, 4096, 4096, 4096},
      {300, 200, 2560, 300, 200},
  };
  for (const auto& c : cases) {
    const Image img = flat(c.w, c.h);
    auto out = c.box == 0 ? thumbnail(img) : downscale(img, c.box, 90);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->width, c.ow) << c.w << "x" << c.h;
    EXPECT_EQ(out->height, c.oh) << c.w << "x" << c.h;
    EXPECT_EQ(out->mime, "image/jpeg");
    // The JPEG says the same.
    EXPECT_EQ(header_size(out->bytes), (std::pair{c.ow, c.oh}));
  }
}

TEST(ImageEncode, TransparencyBecomesWhite) {
  std::vector<std::uint8_t> px(8 * 8 * 4, 0);  // fully transparent black
  auto img = Image::from_pixels(8, 8, 4, px);
  ASSERT_TRUE(img);
  auto jpeg = encode_jpeg(*img, 90);
  ASSERT_TRUE(jpeg);
  auto back = decode(jpeg->bytes);
  ASSERT_TRUE(back);
  // A re-encoded white 8x8 JPEG is byte-identical to a plain white one.
  auto white = encode_jpeg(flat(8, 8, 3, 255), 90);
  EXPECT_EQ(jpeg->bytes, white->bytes);
}

TEST(ImageDecode, TurnsByOrientation) {
  test::TiffBuilder t;
  t.short_(0, kTagOrientation, 8);
  auto file = test::with_segments(test::jpeg_of(40, 20), {test::exif_app1(t.build())});
  auto img = decode(file);
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->width(), 20u);
  EXPECT_EQ(img->height(), 40u);
}

TEST(ImageDecode, RefusesBombsFromTheHeader) {
  // Headers only: the check must fire before any pixel data is needed.
  for (auto [w, h] : {std::pair{40000u, 10u}, std::pair{20000u, 20000u}}) {
    auto r = decode(test::png_header(w, h));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("超出解码上限"), std::string::npos) << r.error();
  }
  EXPECT_FALSE(decode(Bytes{'n', 'o', 'p', 'e'}));
  EXPECT_FALSE(decode(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 2}));
  EXPECT_FALSE(Image::from_pixels(30001, 1, 1, std::vector<std::uint8_t>(30001)));
}

TEST(ImageBlur, KeepsTheSize) {
  auto out = blur_jpeg(test::jpeg_of(1000, 800));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(header_size(*out), (std::pair{1000u, 800u}));
}

// A 2 x 2 bottom-up BMP in the given depth.
Bytes bmp_file(std::uint16_t bpp, const Bytes& rows, std::uint32_t compression = 0, const Bytes& extra = {}) {
  const std::uint32_t dib = 40, off = 14 + dib + static_cast<std::uint32_t>(extra.size());
  Bytes f = {'B', 'M'};
  auto p32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) f.push_back(std::uint8_t(v >> (8 * i))); };
  auto p16 = [&](std::uint16_t v) { f.push_back(std::uint8_t(v)); f.push_back(std::uint8_t(v >> 8)); };
  p32(off + static_cast<std::uint32_t>(rows.size())); p32(0); p32(off);
  p32(dib); p32(2); p32(2); p16(1); p16(bpp); p32(compression); p32(0); p32(0); p32(0);
  p32(bpp == 8 ? 2 : 0); p32(0);
  f.insert(f.end(), extra.begin(), extra.end());
  f.insert(f.end(), rows.begin(), rows.end());
  return f;
}

TEST(Bmp, ReadsDepthsBottomUp) {
  auto none = [](std::uint64_t, std::uint64_t, std::uint64_t) { return std::string(); };
  // 24-bit: bottom row blue, white; top row red, green (rows padded to 8 bytes).
  Bytes rows24 = {255, 0, 0, 255, 255, 255, 0, 0, /* top: */ 0, 0, 255, 0, 255, 0, 0, 0};
  auto p = bmp::read(bmp_file(24, rows24), none);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->bands, 3u);
  EXPECT_EQ(p->data, (Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}));
  // 8-bit palette of two colours.
  Bytes palette = {0, 0, 0, 0, 255, 255, 255, 0};
  Bytes rows8 = {1, 0, 0, 0, 0, 1, 0, 0};
  p = bmp::read(bmp_file(8, rows8, 0, palette), none);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->data, (Bytes{0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0}));
  // 32-bit bit fields with alpha.
  Bytes masks = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};
  Bytes rows32 = {1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 8};
  // BI_ALPHABITFIELDS with a 40-byte header carries four masks; add the alpha one.
  Bytes masks4 = masks;
  for (std::uint8_t b : {0, 0, 0, 0xFF}) masks4.push_back(b);
  p = bmp::read(bmp_file(32, rows32, 6, masks4), none);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->bands, 4u);
  EXPECT_EQ(Bytes(p->data.begin(), p->data.begin() + 4), (Bytes{7, 6, 5, 8}));
  // Truncated pixel data and the limits.
  Bytes cut = bmp_file(24, rows24);
  cut.resize(cut.size() - 3);
  EXPECT_FALSE(bmp::read(cut, none));
  auto refuse = [](std::uint64_t, std::uint64_t, std::uint64_t) { return std::string("too big"); };
  EXPECT_EQ(bmp::read(bmp_file(24, rows24), refuse).error(), "too big");
  // Through decode, as a picture.
  auto img = decode(bmp_file(24, rows24));
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->width(), 2u);
}

}  // namespace
}  // namespace zq::media

namespace zq::media {
namespace {

TEST(ImageDecode, ThumbnailDecodeShrinksJpegsButNotBelowTheThumbnail) {
  struct Case {
    std::uint32_t w, h, dw, dh;
  };
  for (const Case c : {Case{4032, 3024, 504, 378}, Case{600, 100, 300, 50}, Case{300, 200, 300, 200}}) {
    auto img = decode_for_thumbnail(test::jpeg_of(c.w, c.h));
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width(), c.dw) << c.w;
    EXPECT_EQ(img->height(), c.dh) << c.w;
    auto thumb = thumbnail(*img);
    auto direct = thumbnail(*decode(test::jpeg_of(c.w, c.h)));
    EXPECT_EQ(thumb->width, direct->width);
    EXPECT_EQ(thumb->height, direct->height);
  }
  EXPECT_FALSE(decode_for_thumbnail(test::png_header(20000, 20000)));
}

}  // namespace
}  // namespace zq::media
