#include <zq/media/strip.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <zq/media/exif.hpp>

#include "fixtures.hpp"

namespace zq::media {
namespace {

using test::Bytes;

const std::string kXmpSig("http://ns.adobe.com/xap/1.0/\0", 29);
const std::string kXmpExtSig("http://ns.adobe.com/xmp/extension/\0", 35);

bool contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// From the start-of-scan marker to the end.
Bytes scan_of(const Bytes& jpeg) {
  for (std::size_t p = 2; p + 1 < jpeg.size(); ++p)
    if (jpeg[p] == 0xFF && jpeg[p + 1] == 0xDA) return Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(p), jpeg.end());
  return {};
}

struct Photo {
  Bytes file, icc, com, app14;
};

Photo photo() {
  test::TiffBuilder t;
  t.ascii(0, kTagMake, "ACME\0").short_(0, kTagOrientation, 6).rational(2, 2, 1, 1);
  Photo p;
  p.icc = test::segment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14), Bytes(40, 7));
  p.com = test::segment(0xFE, "a comment");
  p.app14 = test::segment(0xEE, "Adobe", Bytes(7, 1));
  Bytes jfif = {0xFF, 0xD8};
  const Bytes app0 = test::segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
  jfif.insert(jfif.end(), app0.begin(), app0.end());
  const Bytes plain = test::jpeg_of(32, 16);
  jfif.insert(jfif.end(), plain.begin() + 2, plain.end());
  p.file = test::with_segments(jfif, {
      test::exif_app1(t.build()), test::segment(0xE1, kXmpSig, Bytes(30, 'x')),
      test::segment(0xE1, kXmpExtSig, Bytes(30, 'y')), p.icc, test::segment(0xED, "Photoshop 3.0"),
      p.com, p.app14});
  return p;
}

TEST(StripJpeg, DropsMetadataKeepsTheRest) {
  const Photo p = photo();
  auto out = strip::strip_metadata(p.file, 1);
  ASSERT_TRUE(out);
  EXPECT_EQ(scan_of(*out), scan_of(p.file));
  EXPECT_TRUE(contains(*out, p.icc));
  EXPECT_TRUE(contains(*out, p.app14));
  EXPECT_FALSE(contains(*out, p.com));
  EXPECT_FALSE(contains(*out, Bytes{'E', 'x', 'i', 'f', 0}));
  EXPECT_FALSE(contains(*out, Bytes{'A', 'C', 'M', 'E'}));
  EXPECT_FALSE(contains(*out, Bytes{'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p'}));
  EXPECT_FALSE(contains(*out, Bytes(kXmpSig.begin(), kXmpSig.begin() + 20)));
  EXPECT_FALSE(contains(*out, Bytes(kXmpExtSig.begin(), kXmpExtSig.begin() + 25)));
  // APP0 stays first.
  EXPECT_EQ((*out)[3], 0xE0);
}

TEST(StripJpeg, OrientationSegmentAfterApp0OrSoi) {
  const Bytes seg6 = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 0x4D, 0x4D, 0, 0x2A, 0, 0, 0, 8,
                      0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
  const Photo p = photo();
  auto out = strip::strip_metadata(p.file, 6);
  ASSERT_TRUE(out);
  const std::size_t app0_end = 2 + 2 + (std::size_t((*out)[4]) << 8 | (*out)[5]);
  ASSERT_EQ((*out)[3], 0xE0);
  EXPECT_EQ(Bytes(out->begin() + static_cast<std::ptrdiff_t>(app0_end), out->begin() + static_cast<std::ptrdiff_t>(app0_end + 36)), seg6);
  EXPECT_EQ(image_meta(*out).orientation, 6);

  // No APP0: right after SOI.
  Bytes bare = {0xFF, 0xD8};
  bare.insert(bare.end(), p.file.begin() + static_cast<std::ptrdiff_t>(app0_end), p.file.end());
  out = strip::strip_metadata(bare, 6);
  ASSERT_TRUE(out);
  EXPECT_EQ(Bytes(out->begin() + 2, out->begin() + 38), seg6);
}

TEST(StripJpeg, StructuralFaults) {
  const Photo p = photo();
  const Bytes scan = scan_of(p.file);
  Bytes cut(p.file.begin(), p.file.end() - static_cast<std::ptrdiff_t>(scan.size()) - 3);
  EXPECT_FALSE(strip::strip_metadata(cut, 1));
  EXPECT_FALSE(strip::strip_metadata(Bytes{0xFF, 0xD8, 0xFF}, 1));
  Bytes trailing = p.file;
  for (std::uint8_t b : {'t', 'a', 'i', 'l'}) trailing.push_back(b);
  auto out = strip::strip_metadata(trailing, 1);
  ASSERT_TRUE(out);
  EXPECT_EQ(Bytes(out->end() - 4, out->end()), (Bytes{'t', 'a', 'i', 'l'}));
  Bytes bad_len = p.file;
  bad_len[4] = 0xFF;  // APP0 length past the end
  EXPECT_FALSE(strip::strip_metadata(bad_len, 1));
}

TEST(StripJpeg, ExiftoolFindsNoIdentifyingData) {
  if (std::system("exiftool -ver >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool missing";
  const auto dir = std::filesystem::temp_directory_path() / ("zq-strip-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto src = dir / "in.jpg";
  {
    const Bytes j = test::jpeg_of(64, 48);
    std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(j.data()), static_cast<std::streamsize>(j.size()));
  }
  const std::string tag = "exiftool -q -overwrite_original -Make=ACME -Model=X100 -GPSLatitude=48.1 "
                          "-GPSLatitudeRef=N -XMP-dc:Creator=Someone -IPTC:City=Paris -Comment=hi " + src.string();
  ASSERT_EQ(std::system(tag.c_str()), 0);
  std::ifstream in(src, std::ios::binary);
  Bytes tagged((std::istreambuf_iterator<char>(in)), {});
  auto out = strip::strip_metadata(tagged, 1);
  ASSERT_TRUE(out);
  EXPECT_EQ(scan_of(*out), scan_of(tagged));
  const auto dst = dir / "out.jpg";
  std::ofstream(dst, std::ios::binary).write(reinterpret_cast<const char*>(out->data()), static_cast<std::streamsize>(out->size()));
  const std::string report = (dir / "report.txt").string();
  ASSERT_EQ(std::system(("exiftool -a -G1 -s " + dst.string() + " > " + report).c_str()), 0);
  std::ifstream r(report);
  const std::string text((std::istreambuf_iterator<char>(r)), {});
  for (const char* gone : {"GPS", "Make", "Model", "XMP", "Creator", "City", "Comment"})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
  std::filesystem::remove_all(dir);
}

TEST(StripPng, DropsTextAndExifChunks) {
  const Bytes ihdr = test::png_chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0});
  const Bytes idat = test::png_chunk("IDAT", {1, 2, 3});
  const Bytes iccp = test::png_chunk("iCCP", {'i', 0, 0, 9});
  const Bytes iend = test::png_chunk("IEND", {});
  Bytes f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const Bytes& c : {ihdr, test::png_chunk("tEXt", {'a', 0, 'b'}), iccp, test::png_chunk("iTXt", {'x'}),
                         test::png_chunk("eXIf", {'M', 'M'}), test::png_chunk("zTXt", {'z'}), idat, iend})
    f.insert(f.end(), c.begin(), c.end());
  Bytes want = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const Bytes& c : {ihdr, iccp, idat, iend}) want.insert(want.end(), c.begin(), c.end());
  Bytes trailing = f;
  trailing.push_back('!');
  EXPECT_EQ(strip::strip_metadata(trailing, 6), want);
  Bytes no_end(f.begin(), f.end() - static_cast<std::ptrdiff_t>(iend.size()));
  EXPECT_FALSE(strip::strip_metadata(no_end, 1));
  Bytes overrun = f;
  overrun[11] = 0xFF;  // IHDR length
  EXPECT_FALSE(strip::strip_metadata(overrun, 1));
}

Bytes riff_chunk(std::string_view type, const Bytes& data) {
  Bytes out(type.begin(), type.end());
  const auto n = static_cast<std::uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(n >> (8 * i)));
  out.insert(out.end(), data.begin(), data.end());
  if (n & 1) out.push_back(0);
  return out;
}

TEST(StripWebp, DropsExifAndXmpAndTheirFlags) {
  const Bytes vp8x = riff_chunk("VP8X", {0x2C, 0, 0, 0, 9, 0, 0, 9, 0, 0});
  const Bytes iccp = riff_chunk("ICCP", {1, 2, 3});
  const Bytes vp8 = riff_chunk("VP8 ", {1, 2, 3, 4});
  Bytes body = {'W', 'E', 'B', 'P'};
  for (const Bytes& c : {vp8x, iccp, vp8, riff_chunk("EXIF", {'M', 'M', 0}), riff_chunk("XMP ", {'<', 'x'})})
    body.insert(body.end(), c.begin(), c.end());
  Bytes f = {'R', 'I', 'F', 'F'};
  const auto n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) f.push_back(std::uint8_t(n >> (8 * i)));
  f.insert(f.end(), body.begin(), body.end());

  auto out = strip::strip_metadata(f, 1);
  ASSERT_TRUE(out);
  Bytes kept = vp8x;
  kept[8] = 0x20;
  for (const Bytes& c : {iccp, vp8}) kept.insert(kept.end(), c.begin(), c.end());
  const auto size = static_cast<std::uint32_t>(4 + kept.size());
  Bytes want = {'R', 'I', 'F', 'F', std::uint8_t(size), std::uint8_t(size >> 8), 0, 0, 'W', 'E', 'B', 'P'};
  want.insert(want.end(), kept.begin(), kept.end());
  EXPECT_EQ(*out, want);

  Bytes runs_over = f;
  runs_over[16] = 0xFF;  // VP8X size
  EXPECT_FALSE(strip::strip_metadata(runs_over, 1));
  EXPECT_EQ(strip::strip_metadata(Bytes(f.begin(), f.begin() + 15), 1)->size(), 12u);
}

TEST(StripOther, FormatsItCannotStrip) {
  for (const std::string& head : {std::string("GIF89a\1\0\1\0", 10), std::string("BM\0\0\0\0\0\0\0\0", 10),
                                  std::string("II*\0\x08\0\0\0", 8), std::string("\0\0\0\x18" "ftypheic", 12),
                                  std::string("%PDF-1.4")})
    EXPECT_FALSE(strip::strip_metadata(Bytes(head.begin(), head.end()), 1)) << head;
}

}  // namespace
}  // namespace zq::media
