/*
 * Checks what is read from EXIF data: image_meta() on whole files, exif_string() on single values
 * and ExifData::parse() on broken structures. Blocks come from TiffBuilder; photo() wraps one into
 * a freshly encoded JPEG, while other tests pass the bare TIFF block. The JPEGs come from the
 * library's own encoder, so tests using them also need the image functions to work. The tests
 * share no state and can run in any order.
 */
#include <zq/media/exif.hpp>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace zq::media {
namespace {

using test::Bytes;
using test::TiffBuilder;

// `w` and `h` set the size in the JPEG header only; a size in the EXIF block has to be added to
// `exif` separately.
Bytes photo(const TiffBuilder& exif, std::uint32_t w = 64, std::uint32_t h = 48) {
  return test::with_segments(test::jpeg_of(w, h), {test::exif_app1(exif.build())});
}

TEST(ImageMeta, PhotoFacts) {
  TiffBuilder t;
  t.ascii(0, kTagMake, "ACME\0").ascii(0, kTagModel, "X100\0").short_(0, kTagOrientation, 6)
      .ascii(0, kTagDateTime, "2020:01:01 00:00:00\0")
      .ascii(1, kTagDateTimeOriginal, "2024:05:01 10:00:00\0")
      .long_(1, kTagPixelX, 64).long_(1, kTagPixelY, 48)
      .rational(2, 0x0002, 48, 1);
  // The block carries two dates, and the expected one is DateTimeOriginal from the Exif directory,
  // not DateTime from IFD0. A single GPS entry is enough for `gps`.
  const ImageMeta m = image_meta(photo(t));
  EXPECT_EQ(m.taken_at, "2024:05:01 10:00:00");
  EXPECT_EQ(m.camera, "ACME X100");
  EXPECT_EQ(m.orientation, 6);
  EXPECT_TRUE(m.gps);
  // Header 64 x 48 turned by orientation 6.
  EXPECT_EQ(m.width, 48u);
  EXPECT_EQ(m.height, 64u);
}

TEST(ImageMeta, WithoutExifTheHeaderAndDefaults) {
  const ImageMeta m = image_meta(test::jpeg_of(30, 20));
  EXPECT_EQ(m, (ImageMeta{std::nullopt, std::nullopt, 30, 20, 1, false}));
}

// A model that already begins with the make stands alone. The comparison respects case, so "acme"
// is still put before "ACME X100", and a make of blanks counts as absent.
TEST(ImageMeta, CameraNames) {
  struct Case {
    const char* make;
    const char* model;
    std::optional<std::string> camera;
  };
  const std::vector<Case> cases = {
      {"ACME", "X100", "ACME X100"},
      {"ACME", "ACME X100", "ACME X100"},
      {"acme", "ACME X100", "acme ACME X100"},
      {"ACME", nullptr, "ACME"},
      {nullptr, "X100", "X100"},
      {"  ", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    TiffBuilder t;
    // A null leaves the tag out altogether, which differs from an empty value. Adding '\0' to a
    // std::string keeps the NUL in the stored value.
    if (c.make) t.ascii(0, kTagMake, std::string(c.make) + '\0');
    if (c.model) t.ascii(0, kTagModel, std::string(c.model) + '\0');
    t.short_(0, kTagOrientation, 1);
    EXPECT_EQ(image_meta(photo(t)).camera, c.camera) << (c.make ? c.make : "-") << "/" << (c.model ? c.model : "-");
  }
}

// 0 and 9 are the nearest values outside the valid range of 1 to 8.
TEST(ImageMeta, OrientationOutOfRangeIsOne) {
  for (std::uint16_t o : {0, 9}) {
    TiffBuilder t;
    t.short_(0, kTagOrientation, o);
    EXPECT_EQ(image_meta(photo(t)).orientation, 1) << o;
  }
}

TEST(ImageMeta, ExifSizeStandsWhenTheHeaderCannotBeRead) {
  TiffBuilder t;
  // One side is a LONG and the other a SHORT, so both types have to be accepted. Orientation 6
  // swaps 4032 x 3024 into 3024 x 4032.
  t.short_(0, kTagOrientation, 6).long_(1, kTagPixelX, 4032).short_(1, kTagPixelY, 3024);
  // A TIFF file whose only content is the EXIF structure: no readable picture.
  const ImageMeta m = image_meta(t.build());
  EXPECT_EQ(m.width, 3024u);
  EXPECT_EQ(m.height, 4032u);
}

TEST(ImageMeta, APartlyReadableBlockIsNotUsed) {
  TiffBuilder t;
  t.ascii(0, kTagMake, "ACME\0").short_(0, kTagOrientation, 6).rational(2, 2, 1, 1);
  Bytes tiff = t.build();
  // The eight-byte rational is the last thing build() writes, so the cut leaves two of its bytes
  // and keeps every directory whole.
  tiff.resize(tiff.size() - 6);  // the GPS value runs past the end
  Bytes file = test::with_segments(test::jpeg_of(40, 20), {test::exif_app1(tiff)});
  const ImageMeta m = image_meta(file);
  // Make and orientation were intact, yet neither is reported: the block counts as a whole or not
  // at all.
  EXPECT_EQ(m, (ImageMeta{std::nullopt, std::nullopt, 40, 20, 1, false}));
  // Tells a block that could not be parsed from a file that has none.
  EXPECT_TRUE(has_unread_metadata(file));
  EXPECT_FALSE(has_unread_metadata(test::jpeg_of(4, 4)));
}

TEST(ExifString, TrimsBlanksThenNuls) {
  struct Case {
    std::string raw;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {std::string("2024:05:01 10:00:00\0\0\0", 22), "2024:05:01 10:00:00"},
      {std::string("  ACME  "), "ACME"},
      {std::string("  ACME  \0", 9), "ACME  "},  // the NUL ends the value after the blanks
      {std::string("ACME \0\0", 7), "ACME "},  // the blank before the NULs stays
      {std::string("first\0second\0", 13), "first"},
      {std::string(" \0", 2), std::nullopt},
      {std::string("A\xFF", 2), "A\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    TiffBuilder t;
    // The explicit lengths above and the raw bytes here carry each NUL into the block.
    t.ascii_raw(0, kTagMake, Bytes(c.raw.begin(), c.raw.end()));
    auto exif = ExifData::parse(t.build());
    ASSERT_TRUE(exif);
    EXPECT_EQ(exif_string(*exif, kTagMake, Ifd::primary), c.text);
  }
  TiffBuilder t;
  // A number under a text tag gives no string rather than a converted one.
  t.short_(0, kTagMake, 3);
  EXPECT_EQ(exif_string(*ExifData::parse(t.build()), kTagMake, Ifd::primary), std::nullopt);
}

TEST(ExifData, RefusesLoopsAndBadPointers) {
  TiffBuilder t;
  t.short_(0, kTagOrientation, 1);
  Bytes tiff = t.build();
  ASSERT_TRUE(ExifData::parse(tiff));
  Bytes looped = tiff;
  // IFD0 (at 8) holds one entry; point an Exif IFD back at IFD0 itself.
  TiffBuilder l;
  // 8 is the offset at which build() puts IFD0, so following this pointer would never end.
  l.long_(0, kTagExifIfd, 8);
  EXPECT_FALSE(ExifData::parse(l.build()));
  // Byte 7 is the low byte of the IFD0 offset: 8 becomes 240 in a block of 26 bytes.
  looped[7] = 0xF0;  // IFD0 beyond the end
  EXPECT_FALSE(ExifData::parse(looped));
  // The header stops before the offset of IFD0.
  EXPECT_FALSE(ExifData::parse(Bytes{'M', 'M', 0, 42}));
}

}  // namespace
}  // namespace zq::media
