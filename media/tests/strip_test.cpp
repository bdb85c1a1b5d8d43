#include <zq/media/strip.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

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
  Bytes bad_len = p.file;
  bad_len[4] = 0xFF;  // APP0 length past the end
  EXPECT_FALSE(strip::strip_metadata(bad_len, 1));
}

// What exiftool still reads in `file`, one "[Group] Tag : value" line each.
std::string exiftool_report(const Bytes& file, const std::string& ext) {
  const auto dir = std::filesystem::temp_directory_path() / ("zq-report-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / ("f." + ext);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  const auto report = dir / "report.txt";
  EXPECT_EQ(std::system(("exiftool -a -G1 -s -ee " + path.string() + " > " + report.string()).c_str()), 0);
  std::ifstream r(report);
  std::string text((std::istreambuf_iterator<char>(r)), {});
  std::filesystem::remove_all(dir);
  return text;
}

bool have_exiftool() { return std::system("exiftool -ver >/dev/null 2>&1") == 0; }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}

void put_be(Bytes& b, std::uint32_t v, int bytes) {
  for (int s = 8 * (bytes - 1); s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
}

// An MPF index (APP2, 90 bytes) of two pictures: the primary, and a second
// one `second_at` bytes after the index's TIFF header.
Bytes mpf_segment(std::uint32_t primary_size, std::uint32_t second_at, std::uint32_t second_size) {
  Bytes t = {'M', 'M', 0, 0x2A, 0, 0, 0, 8};
  put_be(t, 3, 2);
  for (auto [tag, type, count, value] : {std::array<std::uint32_t, 4>{0xB000, 7, 4, 0x30313030},  // "0100"
                                         std::array<std::uint32_t, 4>{0xB001, 4, 1, 2},
                                         std::array<std::uint32_t, 4>{0xB002, 7, 32, 50}}) {
    put_be(t, tag, 2);
    put_be(t, type, 2);
    put_be(t, count, 4);
    put_be(t, value, 4);
  }
  put_be(t, 0, 4);
  for (auto [attr, size, at] : {std::array<std::uint32_t, 3>{0x20030000, primary_size, 0},
                                std::array<std::uint32_t, 3>{0, second_size, second_at}}) {
    put_be(t, attr, 4);
    put_be(t, size, 4);
    put_be(t, at, 4);
    put_be(t, 0, 4);
  }
  return test::segment(0xE2, std::string("MPF\0", 4), t);
}

// A phone's picture: the primary JPEG with an MPF index, and a second JPEG
// appended after its end marker carrying its own camera and location.
TEST(StripJpeg, CutAtThePrimaryPicturesEndMarker) {
  test::TiffBuilder second;
  second.ascii(0, kTagMake, "Phonemaker\0").rational(2, 2, 48, 1).ascii(2, 1, "N\0");
  const Bytes appended = test::with_segments(test::jpeg_of(8, 8), {test::exif_app1(second.build())});
  const Bytes base = test::jpeg_of(16, 16);
  const std::size_t index_at = base[3] == 0xE0 ? 4 + (std::size_t(base[4]) << 8 | base[5]) : 2;
  const auto primary_size = static_cast<std::uint32_t>(base.size() + 90);
  const Bytes mpf = mpf_segment(primary_size, primary_size - static_cast<std::uint32_t>(index_at + 8),
                                static_cast<std::uint32_t>(appended.size()));
  ASSERT_EQ(mpf.size(), 90u);
  const Bytes primary = test::with_segments(base, {mpf});
  const Bytes phone = cat({primary, appended});

  auto out = strip::strip_metadata(phone, 1);
  ASSERT_TRUE(out);
  // Everything up to the primary picture's end marker, less the MPF index.
  EXPECT_EQ(*out, base);

  // Fill bytes, restart markers and stuffed FF 00 inside the scan do not end
  // it early; a scan cut off by the end of the file is kept as it is.
  const Bytes scan = scan_of(base);
  const Bytes head(base.begin(), base.end() - static_cast<std::ptrdiff_t>(scan.size()));
  const std::size_t header = 2 + (std::size_t(scan[2]) << 8 | scan[3]);
  const Bytes sos(scan.begin(), scan.begin() + static_cast<std::ptrdiff_t>(header));
  const Bytes data = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xD7, 0x78};
  out = strip::strip_metadata(cat({head, sos, data, {0xFF, 0xFF, 0xD9}, appended}), 1);
  ASSERT_TRUE(out);
  EXPECT_EQ(Bytes(out->end() - static_cast<std::ptrdiff_t>(data.size()) - 2, out->end()), cat({data, {0xFF, 0xD9}}));
  out = strip::strip_metadata(cat({head, sos, data}), 1);
  ASSERT_TRUE(out);
  EXPECT_EQ(Bytes(out->end() - static_cast<std::ptrdiff_t>(data.size()), out->end()), data);

  if (!have_exiftool()) GTEST_SKIP() << "exiftool missing";
  const std::string before = exiftool_report(phone, "jpg");
  ASSERT_NE(before.find("Phonemaker"), std::string::npos) << before;
  const std::string after = exiftool_report(strip::strip_metadata(phone, 1).value(), "jpg");
  for (const char* gone : {"Phonemaker", "GPS", "MPF", "Trailer"}) EXPECT_EQ(after.find(gone), std::string::npos) << gone << "\n" << after;
}

// Identifying data that image_meta does not read: every place it can hide
// is gone, as exiftool sees the stripped files.
TEST(StripJpeg, ExiftoolFindsNothingAnywhere) {
  if (!have_exiftool()) GTEST_SKIP() << "exiftool missing";
  const auto dir = std::filesystem::temp_directory_path() / ("zq-hidden-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto src = dir / "in.jpg";
  {
    const Bytes j = test::jpeg_of(16, 16);
    std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(j.data()), static_cast<std::streamsize>(j.size()));
  }
  ASSERT_EQ(std::system(("exiftool -q -overwrite_original -IPTC:City=Lyon -IPTC:Sub-location=Croix-Rousse "
                         "-IPTC:By-line=Someone " + src.string()).c_str()), 0);
  std::ifstream in(src, std::ios::binary);
  const Bytes iptc((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove_all(dir);
  // A harmless first EXIF segment, and the location in a second one.
  test::TiffBuilder first, second;
  first.short_(0, kTagOrientation, 1);
  second.ascii(0, kTagModel, "Pocket 9\0").rational(2, 2, 45, 1).ascii(2, 1, "N\0");
  const Bytes two = test::with_segments(test::jpeg_of(16, 16), {test::exif_app1(first.build()), test::exif_app1(second.build())});
  ASSERT_FALSE(image_meta(two).gps);  // what the reader cannot see

  for (const auto& [name, file] : {std::pair{"iptc", iptc}, std::pair{"second exif", two}}) {
    const std::string before = exiftool_report(file, "jpg");
    ASSERT_TRUE(before.find("Lyon") != std::string::npos || before.find("Pocket 9") != std::string::npos) << before;
    auto out = strip::strip_metadata(file, 1);
    ASSERT_TRUE(out) << name;
    const std::string after = exiftool_report(*out, "jpg");
    for (const char* gone : {"Lyon", "Croix-Rousse", "Someone", "IPTC", "Pocket 9", "GPS"})
      EXPECT_EQ(after.find(gone), std::string::npos) << name << ": " << gone << "\n" << after;
  }
}

TEST(StripPng, ExiftoolFindsNoTextualLocation) {
  if (!have_exiftool()) GTEST_SKIP() << "exiftool missing";
  // As ImageMagick keeps a converted photo's EXIF: tEXt "exif:GPS..." keys,
  // and a raw profile in zTXt; iCCP stays.
  const Bytes iccp = test::png_chunk("iCCP", {'i', 0, 0, 0x78, 0x9C, 0x03, 0x00});
  const Bytes base = test::png_header(1, 1);
  const std::size_t ihdr_end = 8 + 25;
  const Bytes text = [] {
    const std::string t = std::string("exif:GPSLatitude\0", 17) + "48/1, 51/1, 0/1";
    return test::png_chunk("tEXt", Bytes(t.begin(), t.end()));
  }();
  const Bytes itxt = [] {
    const std::string t = std::string("Author\0\0\0\0\0", 11) + "Someone";
    return test::png_chunk("iTXt", Bytes(t.begin(), t.end()));
  }();
  Bytes f(base.begin(), base.begin() + ihdr_end);
  for (const Bytes& c : {iccp, text, itxt}) f.insert(f.end(), c.begin(), c.end());
  f.insert(f.end(), base.begin() + ihdr_end, base.end());
  const std::string before = exiftool_report(f, "png");
  ASSERT_NE(before.find("GPSLatitude"), std::string::npos) << before;
  auto out = strip::strip_metadata(f, 1);
  ASSERT_TRUE(out);
  EXPECT_TRUE(contains(*out, iccp));
  const std::string after = exiftool_report(*out, "png");
  for (const char* gone : {"GPS", "Someone", "Author"}) EXPECT_EQ(after.find(gone), std::string::npos) << gone << "\n" << after;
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
