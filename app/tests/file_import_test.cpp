// The import pipeline in-process on a real vault: what is stored, what a
// failed record leaves behind, and the shared file routines.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <zq/app/files.hpp>
#include <zq/core/vault_files.hpp>
#include <zq/core/vault_error.hpp>
#include <zq/media/exif.hpp>
#include <zq/media/image.hpp>

#include "../../native/media/tests/module/heif_maker.hpp"
#include "app_fixture.hpp"

namespace zq::app::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Gives each test an unlocked vault of its own and an input folder beside it. The helpers look at
// results from two sides: stored reads through the vault, blob_files counts what lies on disk.
struct ImportPipeline : ::testing::Test {
  AppFixture f;
  // Must stay below f: members are built in declaration order, and this one reads f.dir.
  fs::path in = f.dir.path() / "in";
  void SetUp() override {
    fs::create_directories(in);
    f.create_vault();
  }
  fs::path file(const char* name, const Bytes& bytes) {
    const auto p = in / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  // Compares what the vault hands back, not the bytes on disk. A failed read is recorded as a test
  // failure and yields empty Bytes, so the caller carries on without touching a missing result.
  Bytes stored(const std::string& id, zq::files::Part part = zq::files::Part::Original) {
    auto r = zq::files::read(f.state->vault_mutex, f.state->vault, id, part);
    EXPECT_TRUE(r.has_value());
    return r ? Bytes(r->begin(), r->end()) : Bytes();
  }
  // The error_code overloads keep a missing blobs folder from throwing: the iterator then equals
  // end at once and the count is 0.
  std::size_t blob_files() {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(f.dir.path() / "blobs", ec), end; it != end; it.increment(ec))
      if (it->is_regular_file()) ++n;
    return n;
  }
};

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// Returns the JPEG from its start-of-scan marker FF DA to the end, or nothing if there is none.
// The search begins at 2, past the FF D8 that opens the file. It compares bytes and does not walk
// segments, so the headers before the scan must not contain FF DA themselves.
Bytes scan_of(const Bytes& jpeg) {
  for (std::size_t p = 2; p + 1 < jpeg.size(); ++p)
    if (jpeg[p] == 0xFF && jpeg[p + 1] == 0xDA) return Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(p), jpeg.end());
  return {};
}

TEST_F(ImportPipeline, StripStoresTheSameScanWithoutTheMetadata) {
  if (std::system("command -v convert >/dev/null && command -v exiftool >/dev/null") != 0) GTEST_SKIP();
  const auto p = in / "gps.jpg";
  // The # in -Orientation#=6 makes exiftool take 6 as the raw tag value instead of a description.
  ASSERT_EQ(std::system(("convert -size 80x60 gradient:red-blue " + p.string() +
                         " && exiftool -q -overwrite_original -Make=ACME -GPSLatitude=48.1 -GPSLatitudeRef=N "
                         "-XMP-dc:Creator=Me -Orientation#=6 " + p.string()).c_str()), 0);
  const Bytes original = read_file(p);
  // The same file is imported both ways: with strip off the content must match byte for byte,
  // which shows that the differences in the other round come from stripping alone.
  for (bool strip : {true, false}) {
    files::ImportOptions o;
    o.strip_metadata = strip;
    auto out = files::import_one(f.app, p.string(), o);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->metadata_removed, strip);
    EXPECT_FALSE(out->metadata_kept);
    const Bytes content = stored(*out->id);
    if (!strip) {
      EXPECT_EQ(content, original);
      continue;
    }
    // An equal scan means the picture was not encoded again; only the headers before it may
    // differ.
    EXPECT_EQ(scan_of(content), scan_of(original));
    const media::ImageMeta m = media::image_meta(content);
    EXPECT_FALSE(m.gps);
    EXPECT_EQ(m.camera, std::nullopt);
    // Orientation outlives the stripping, since without it viewers would show the picture on its
    // side.
    EXPECT_EQ(m.orientation, 6);
    EXPECT_FALSE(media::has_xmp(content));
    // The thumbnail is upright: 80 x 60 turned by orientation 6, fit in 256.
    EXPECT_EQ(media::header_size(stored(*out->id, zq::files::Part::Thumb)), (std::pair{192u, 256u}));
  }
}

// No camera or location is written here, so metadata_removed has to be set on account of the XMP
// packet.
TEST_F(ImportPipeline, XmpAloneIsRemovedWhenStripIsAsked) {
  if (std::system("command -v convert >/dev/null && command -v exiftool >/dev/null") != 0) GTEST_SKIP();
  const auto p = in / "xmp.jpg";
  ASSERT_EQ(std::system(("convert -size 8x8 xc:red " + p.string() + " && exiftool -q -overwrite_original "
                         "-XMP-photoshop:City=Paris " + p.string()).c_str()), 0);
  files::ImportOptions o;
  o.strip_metadata = true;
  auto out = files::import_one(f.app, p.string(), o);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->metadata_removed);
  EXPECT_FALSE(media::has_xmp(stored(*out->id)));
}

TEST_F(ImportPipeline, HeicKeepsItsTypeWithPreviewAndThumbnail) {
  // EXIF with a camera and a location, stored as the HEIF Exif item.
  const Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 2,
                      0x01, 0x0F, 0, 2, 0, 0, 0, 4, 'A', 'C', 'M', 0,          // Make "ACM"
                      0x88, 0x25, 0, 4, 0, 0, 0, 1, 0, 0, 0, 38, 0, 0, 0, 0,  // GPS IFD at 38
                      0, 1, 0, 1, 0, 2, 0, 0, 0, 2, 'N', 0, 0, 0, 0, 0, 0, 0};
  // The GPS offset of 38 follows from the layout above: 8 header bytes, a 2-byte count, two
  // 12-byte entries and a 4-byte link to the next directory. Moving or adding an entry means
  // changing it.
  const Bytes heic = zq::test::make_heic({640, 480, 1, exif, {}});
  ASSERT_FALSE(heic.empty());
  const auto p = file("IMG_1.HEIC", heic);
  files::ImportOptions o;
  o.strip_metadata = true;
  // Compression is requested too, yet the item must stay HEIC under its own name, as the mime and
  // filename checks below show.
  o.compress = true;
  auto out = files::import_one(f.app, p.string(), o);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->metadata_removed);
  auto item = f.state->vault->get_item(*out->id);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->data["mime"], "image/heic");
  EXPECT_EQ(item->data["filename"], "IMG_1.HEIC");
  EXPECT_EQ(item->data["width"], 640);
  EXPECT_EQ(item->data["preview"]["w"], 640);
  // 640 x 480 is scaled by 0.4 to fit 256, giving 256 x 192. The preview above keeps the full
  // width of 640.
  EXPECT_EQ(item->data["thumb"]["w"], 256);
  EXPECT_EQ(item->data["thumb"]["h"], 192);
  const Bytes content = stored(*out->id);
  // The metadata goes without changing the length. HEIF finds its items by byte offset, so a shift
  // would leave those offsets pointing at the wrong data.
  EXPECT_EQ(content.size(), heic.size());
  EXPECT_FALSE(media::image_meta(content).gps);
  EXPECT_EQ(media::image_meta(content).camera, std::nullopt);
}

TEST_F(ImportPipeline, ALockedVaultAtRecordingLeavesNoBlobs) {
  const auto p = file("a.bin", Bytes(100000, 7));
  // Locked before the import starts, so the item can't be recorded. Blobs left on disk would then
  // belong to no item.
  f.state->vault->lock();
  auto out = files::import_one(f.app, p.string(), files::ImportOptions{});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), vault::VaultError::Locked().message());
  EXPECT_EQ(blob_files(), 0u);
}

TEST_F(ImportPipeline, PdfGetsAThumbnailOnly) {
  const std::string doc =
      "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> "
      "endobj\n3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
  const auto p = file("a.pdf", Bytes(doc.begin(), doc.end()));
  auto out = files::import_one(f.app, p.string(), files::ImportOptions{});
  ASSERT_TRUE(out) << out.error();
  auto item = f.state->vault->get_item(*out->id);
  ASSERT_TRUE(item);
  // The page is 595 x 842, so the height sets the scale: 595 * 256 / 842 is 180.9, cut to 180.
  EXPECT_EQ(item->data["thumb"]["w"], 180);
  EXPECT_EQ(item->data["thumb"]["h"], 256);
  EXPECT_EQ(item->data.count("preview"), 0u);
  EXPECT_EQ(item->data.count("width"), 0u);
  EXPECT_EQ(item->data["category"], "document");
}

// Any error type with a display text travels in FileError::Sync.
struct SyncFailure {
  std::string message() const { return "连不上服务器：timeout"; }
};

// Pins the code and text that file_err gives for each kind of error. Integrity and crypto failures
// share one answer, while vault errors keep their own code and message.
TEST(FileErr, Table) {
  using FE = zq::files::FileError;
  struct Case {
    FE error;
    std::string code, message;
  };
  const std::vector<Case> cases = {
      {FE::TooLarge(), "too_large", "文件超过 200 MB 上限"},
      {FE::NotLocal(), "not_local", "文件内容不在本机，连接同步服务后才能下载"},
      {FE::Integrity(), "integrity", "文件内容校验失败，可能已损坏"},
      {FE::Crypto(crypto::CryptoError{}), "integrity", "文件内容校验失败，可能已损坏"},
      {FE::Cancelled(), "cancelled", "已取消"},
      {FE::Io(std::make_error_code(std::errc::no_space_on_device)), "io", "读写文件失败：No space left on device"},
      {FE::Vault(vault::VaultError::Locked()), "locked", vault::VaultError::Locked().message()},
      {FE::Vault(vault::VaultError::NotFound()), "not_found", vault::VaultError::NotFound().message()},
      {FE::Sync(SyncFailure{}), "sync", "连不上服务器：timeout"},
  };
  for (const auto& c : cases) {
    const CmdError e = files::file_err(c.error);
    // The message is printed as well because a code alone can't name the row: integrity occurs
    // twice.
    EXPECT_EQ(e.code, c.code) << c.message;
    EXPECT_EQ(e.message, c.message);
  }
}

TEST(FileRoutines, NamesKindsAndExtensions) {
  // A trailing slash is ignored. A path that ends in .. or is just the root has no last name, so
  // it comes back whole. A byte that isn't valid UTF-8 is replaced by U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(files::file_name("/a/b/photo.png"), "photo.png");
  EXPECT_EQ(files::file_name("/a/b/"), "b");
  EXPECT_EQ(files::file_name("/a/.."), "/a/..");
  EXPECT_EQ(files::file_name("/"), "/");
  EXPECT_EQ(files::file_name("/a/\xFFx"), "\xEF\xBF\xBDx");
  // Only the last extension is replaced, and a leading dot doesn't start one, so .hidden gains
  // .jpg instead of losing its name.
  EXPECT_EQ(files::with_extension("scan.tif"), "scan.jpg");
  EXPECT_EQ(files::with_extension("scan.final.tiff"), "scan.final.jpg");
  EXPECT_EQ(files::with_extension(".hidden"), ".hidden.jpg");
  EXPECT_EQ(files::with_extension("README"), "README.jpg");
  // The heic rows show a match by prefix: image/hei is enough, image/he is not.
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"image/png", "web_image"}, {"image/tiff", "image"}, {"image/heif-sequence", "heic"}, {"image/hei", "heic"},
      {"image/he", "other"}, {"application/pdf", "pdf"}, {"text/csv", "text"}, {"application/json", "text"},
      {"application/zip", "other"}, {"", "other"}};
  for (const auto& [mime, kind] : kinds) EXPECT_EQ(files::kind_of(mime), kind) << mime;
}

TEST(FileRoutines, BasicReadsFileItemsOnly) {
  AppFixture f;
  f.create_vault();
  auto api = f.state->vault->create_item(vault::ItemType::ApiKey, {{"name", "k"}, {"key", "x"}});
  ASSERT_TRUE(api);
  // The item exists but is no file, and the answer is the same not_found as for an unknown id.
  EXPECT_EQ(files::basic(*f.state, api->id).error().code, "not_found");
  const auto p = f.dir.path() / "t.txt";
  std::ofstream(p) << "hello";
  // The options are given by position; the first is the sensitive mark, checked below.
  auto out = files::import_one(f.app, p.string(), files::ImportOptions{true, false, false, std::nullopt, {}});
  ASSERT_TRUE(out) << out.error();
  auto b = files::basic(*f.state, *out->id);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->filename, "t.txt");
  EXPECT_EQ(b->kind, "text");
  EXPECT_TRUE(b->sensitive);
  EXPECT_FALSE(b->has_thumb);
}

}  // namespace
}  // namespace zq::app::test
