/*
 * Exercises zq_media_to_jpeg and zq_media_strip on HEIC files that make_heic() builds in memory,
 * with or without Exif and XMP. Conversion is judged by the reported sizes and by the JPEG's own
 * header. Stripping is judged by comparing bytes and metadata before and after, and by exiftool
 * where it is installed. A buffer that comes back is read or copied first and then handed to
 * zq_media_free.
 */
#include <zq/native/media/zq_media.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <zq/media/exif.hpp>
#include <zq/media/heif_boxes.hpp>
#include <zq/media/image.hpp>
#include <zq/media/sniff.hpp>

#include "../../../../media/tests/fixtures.hpp"
#include "heif_maker.hpp"

namespace {

using zq::media::test::Bytes;
namespace zm = zq::media;

const std::string kXmp =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
    "xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/' photoshop:City='Paris' "
    "photoshop:Location='Rue X'/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";

// The first argument picks the directory: the identifying strings go in 0 and 1, the position in
// 2. The capture time, in 1, is the value the strip test expects to survive.
Bytes exif_block() {
  zm::test::TiffBuilder t;
  t.ascii(0, zm::kTagMake, "ACME\0").ascii(0, zm::kTagModel, "ACME X100\0").ascii(0, 0x0131, "firmware 1.0\0")
      .ascii(1, zm::kTagDateTimeOriginal, "2024:05:01 10:00:00\0").ascii(1, 0xA431, "SN-123456\0")
      .long_(1, zm::kTagPixelX, 64).long_(1, zm::kTagPixelY, 48)
      .ascii(2, 0x0001, "N\0").rational(2, 0x0002, 48, 1);
  return t.build();
}

TEST(HeicToJpeg, UprightPreviewAndSourceSize) {
  // The 6 turns the picture, so the source size comes back as 3024 x 4032. The longer side is
  // scaled to 2560 and the other to 3024 * 2560 / 4032 = 1920.
  const Bytes heic = zq::test::make_heic({4032, 3024, 6, {}, {}});
  ASSERT_FALSE(heic.empty()) << "no HEVC encoder";
  EXPECT_EQ(zm::sniff("a.heic", heic).second, zm::FileKind::heic);
  std::int64_t len = 0, w = 0, h = 0, sw = 0, sh = 0;
  std::uint8_t* jpeg = zq_media_to_jpeg(heic.data(), static_cast<std::int64_t>(heic.size()), 2560, &len, &w, &h, &sw, &sh);
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 2560);
  EXPECT_EQ(sw, 3024);
  EXPECT_EQ(sh, 4032);
  EXPECT_EQ(zm::header_size(Bytes(jpeg, jpeg + len)), (std::pair{1920u, 2560u}));
  zq_media_free(jpeg);
}

TEST(HeicToJpeg, RefusesWhatIsNotHeif) {
  const Bytes jpeg = zm::test::jpeg_of(8, 8);
  // No success would give -7, so an output written on failure would show.
  std::int64_t len = -7, w = -7, h = -7, sw = -7, sh = -7;
  EXPECT_EQ(zq_media_to_jpeg(jpeg.data(), static_cast<std::int64_t>(jpeg.size()), 2560, &len, &w, &h, &sw, &sh), nullptr);
  EXPECT_EQ(len, -7);
  EXPECT_EQ(sw, -7);
  zq_media_free(nullptr);
}

TEST(HeicStrip, RemovesIdentifyingDataKeepsTheImage) {
  const Bytes heic = zq::test::make_heic({64, 48, 1, exif_block(), kXmp});
  ASSERT_FALSE(heic.empty());
  const zm::ImageMeta before = zm::image_meta(heic);
  // Without these two checks, the ones after stripping would also pass on a file that never held
  // the data.
  ASSERT_TRUE(before.gps);
  ASSERT_EQ(before.camera, "ACME X100");

  std::int64_t len = 0;
  std::uint8_t* out = zq_media_strip(heic.data(), static_cast<std::int64_t>(heic.size()), &len);
  ASSERT_NE(out, nullptr);
  const Bytes stripped(out, out + len);
  zq_media_free(out);

  // Equal length is what lets the loop below compare the files index by index.
  ASSERT_EQ(stripped.size(), heic.size());
  // Only the bytes of the two metadata items differ: the image data is untouched.
  auto items = zm::heif::metadata_items(heic);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  for (std::size_t i = 0; i < heic.size(); ++i) {
    bool inside = false;
    // The range is half-open: offset 100 and length 20 cover bytes 100 to 119.
    for (const auto& it : *items) inside = inside || (i >= it.offset && i < it.offset + it.length);
    if (!inside) {
      ASSERT_EQ(stripped[i], heic[i]) << "byte " << i;
    }
  }
  const zm::ImageMeta after = zm::image_meta(stripped);
  EXPECT_FALSE(after.gps);
  EXPECT_EQ(after.camera, std::nullopt);
  EXPECT_EQ(after.taken_at, "2024:05:01 10:00:00");

  // Where exiftool cannot be run this part is skipped, not failed.
  if (std::system("exiftool -ver >/dev/null 2>&1") == 0) {
    const auto path = std::filesystem::temp_directory_path() / ("zq-heic-" + std::to_string(::getpid()) + ".heic");
    // The temporary stream is closed at the end of this statement, so exiftool reads a complete
    // file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stripped.data()), static_cast<std::streamsize>(stripped.size()));
    const auto report = path.string() + ".txt";
    ASSERT_EQ(std::system(("exiftool -a -G1 -s " + path.string() + " > " + report).c_str()), 0);
    std::ifstream r(report);
    const std::string text((std::istreambuf_iterator<char>(r)), {});
    for (const char* gone : {"GPS", "Make", "ACME", "Software", "SerialNumber", "Location", "Paris"})
      EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
    EXPECT_NE(text.find("DateTimeOriginal"), std::string::npos) << text;
    std::filesystem::remove(path);
    std::filesystem::remove(report);
  }
  // Still decodes.
  std::int64_t jl = 0, w = 0, h = 0, sw = 0, sh = 0;
  std::uint8_t* jpeg = zq_media_to_jpeg(stripped.data(), len, 2560, &jl, &w, &h, &sw, &sh);
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(w, 64);
  zq_media_free(jpeg);
}

TEST(HeicStrip, NoMetadataGivesNull) {
  const Bytes heic = zq::test::make_heic({32, 32, 1, {}, {}});
  ASSERT_FALSE(heic.empty());
  std::int64_t len = -1;
  EXPECT_EQ(zq_media_strip(heic.data(), static_cast<std::int64_t>(heic.size()), &len), nullptr);
  EXPECT_EQ(len, -1);
  // A file that is not HEIC gets the same null, so a caller cannot tell it from one with nothing
  // to remove.
  const Bytes jpeg = zm::test::jpeg_of(8, 8);
  EXPECT_EQ(zq_media_strip(jpeg.data(), static_cast<std::int64_t>(jpeg.size()), &len), nullptr);
}

TEST(HeicStrip, AnUnreadableExifItemIsEmptiedWhole) {
  Bytes tiff = exif_block();
  // Bytes 4 to 7 of a TIFF header hold the offset of the first directory, and the tags are reached
  // through it.
  tiff[7] = 0xF0;  // IFD0 beyond the block
  const Bytes heic = zq::test::make_heic({32, 32, 1, tiff, {}});
  ASSERT_FALSE(heic.empty());
  std::int64_t len = 0;
  std::uint8_t* out = zq_media_strip(heic.data(), static_cast<std::int64_t>(heic.size()), &len);
  ASSERT_NE(out, nullptr);
  const Bytes stripped(out, out + len);
  zq_media_free(out);
  // Searched for as raw bytes: a metadata reader could miss the text in a spoiled block even if it
  // were still there.
  const Bytes make = {'A', 'C', 'M', 'E'};
  EXPECT_EQ(std::search(stripped.begin(), stripped.end(), make.begin(), make.end()), stripped.end());
}

}  // namespace
