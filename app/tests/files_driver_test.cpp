// The file import commands through the headless driver on a real vault, as
// the file page calls them: scan, pick and import with their rows and events.

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "app_fixture.hpp"
#include "cmd_driver.hpp"

namespace zq::app::test::files_driver_test {
namespace {

namespace fs = std::filesystem;
using zq::test::CmdDriver;
using J = CmdDriver::Json;

// Keeps the order of arrival and repeated names, so a test can compare positions as well as count.
std::vector<std::string> event_names(const CmdDriver::Reply& r) {
  std::vector<std::string> out;
  for (const auto& e : r.own_events()) out.push_back(e["event"].get<std::string>());
  return out;
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next command reads it. The view carries its length, so text with zero bytes is written whole.
void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Creates the file empty and then sets its length. Where the file system supports holes, the 200
// MB files of these tests take almost no disk space; they read back as zeros.
void sparse(const fs::path& p, std::uint64_t size) {
  std::ofstream(p, std::ios::binary).close();
  fs::resize_file(p, size);
}

// True when the shell reports exit status 0. The callers join their steps with &&, so the first
// step that fails makes the whole line false.
bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// Counts regular files at every depth. The error_code forms do not throw: a folder that does not
// exist gives the end iterator at once and so a count of 0, which lets a test ask before anything
// has been stored.
std::size_t blob_files(const fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; it != end; it.increment(ec))
    if (it->is_regular_file()) ++n;
  return n;
}

// Carries the three switches and neither category nor tags. An import accepts it like this, while
// one without compress is refused as a whole.
const J kPlain = {{"sensitive", false}, {"strip_metadata", false}, {"compress", false}};

// Each test gets a fresh folder, driver process and vault. The order of the members matters: the
// path of the input folder is built from data, and d, declared last, is destroyed first, so the
// driver is gone before its data folder is. The input folder lies inside the data folder, beside
// blobs, which is why blob_files is given the subfolder and not the root.
struct FilesDriver : ::testing::Test {
  TempDir data;
  fs::path in = data.path() / "in";
  std::optional<CmdDriver> d;

  void SetUp() override {
    fs::create_directories(in);
    d.emplace(ZQ_TORVANEL_CMD, data.path(), std::nullopt, std::vector<std::string>{"--cheap-kdf"});
    // The new vault is left open, so the tests can import at once without an unlock.
    auto r = d->call("create_vault", {{"password", "correct horse"}, {"email", "me@example.com"}, {"withRecoveryCode", false}});
    ASSERT_TRUE(r.ok());
  }
  // Only the import's own events: the background workers (sync, file hub, agent)
  // announce themselves whenever they like, and these tests count events.
  CmdDriver::Reply import(const std::vector<std::string>& paths, const J& options = kPlain) {
    auto r = d->call("file_import", {{"paths", paths}, {"options", options}});
    std::erase_if(r.events, [](const J& e) {
      const auto name = e["event"].get<std::string>();
      return name != "file-import-progress" && name != "items-changed" && name != "files-changed";
    });
    return r;
  }
  // Fetches the stored record behind a row's id. A failed call is noted as a test failure and
  // gives a null value, so the caller still reaches its other checks.
  J item(const std::string& id) {
    auto r = d->call("get_item", {{"id", id}});
    EXPECT_TRUE(r.ok());
    return r.ok() ? (*r.value)["data"] : J();
  }
};

TEST_F(FilesDriver, ScanWalksFoldersSortedCappedWithoutHiddenEntriesOrLinks) {
  const fs::path a = in / "a", b = in / "b";
  for (const auto& dir : {a, b}) fs::create_directories(dir);
  // 2500 files in one folder and 1500 in the other: the first passes the cap of 2000 by itself,
  // the second leaves 500 places free. Four padded digits make the order by name the same as the
  // order by number.
  for (int i = 0; i < 2500; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%04d.txt", i);
    write(a / name, "x");
    if (i < 1500) write(b / name, "y");
  }
  // The names .hidden, .dot.txt and 0link all sort before f0000.txt. If the scan listed one of
  // them, row 0 would no longer be f0000.txt.
  fs::create_directories(a / ".hidden");
  write(a / ".hidden" / "0.txt", "h");
  write(a / ".dot.txt", "h");
  fs::create_symlink(a / "f0000.txt", a / "0link");

  auto r = d->call("file_scan", {{"paths", {a.string()}}});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value->size(), 2000u);
  EXPECT_EQ((*r.value)[0]["path"], (a / "f0000.txt").string());
  EXPECT_EQ((*r.value)[1999]["name"], "f1999.txt");
  // Compares the whole row, so an added, dropped or renamed field fails here. A row without a
  // problem still has its error key, with null in it.
  EXPECT_EQ((*r.value)[0], J({{"path", (a / "f0000.txt").string()}, {"name", "f0000.txt"}, {"size", 1},
                              {"mime", "text/plain"}, {"kind", "text"}, {"default_category", "document"},
                              {"too_large", false}, {"error", nullptr}}));

  // Sorting works within a folder, not across the paths given: b comes first because it was named
  // first. Its 1500 files fill rows 0 to 1499, and the 500 places left take f0000 to f0499 of a.
  r = d->call("file_scan", {{"paths", {b.string(), a.string(), (a / "0link").string()}}});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value->size(), 2000u);
  EXPECT_EQ((*r.value)[1499]["path"], (b / "f1499.txt").string());
  EXPECT_EQ((*r.value)[1500]["path"], (a / "f0000.txt").string());
  EXPECT_EQ((*r.value)[1999]["path"], (a / "f0499.txt").string());

  // A hidden file given directly is listed; a vanished path is not; sizes.
  sparse(in / "edge.bin", 209'715'200);
  // The limit is 200 * 1024 * 1024 = 209,715,200 bytes and belongs to the allowed side; this file
  // is one byte over.
  sparse(in / "over.bin", 209'715'201);
  r = d->call("file_scan", {{"paths", {(a / ".dot.txt").string(), (in / "gone").string(), (in / "edge.bin").string(),
                                       (in / "over.bin").string()}}});
  ASSERT_TRUE(r.ok());
  // Four paths give three rows, because the vanished one leaves no row with an error, unlike in an
  // import. From there on the row numbers shift: 1 is edge.bin and 2 is over.bin.
  ASSERT_EQ(r.value->size(), 3u);
  EXPECT_EQ((*r.value)[0]["name"], ".dot.txt");
  EXPECT_EQ((*r.value)[1]["too_large"], false);
  EXPECT_EQ((*r.value)[2]["too_large"], true);
  EXPECT_EQ((*r.value)[2]["kind"], "other");
}

TEST_F(FilesDriver, ImportRowsEventsAndTheSizeEdge) {
  sparse(in / "edge.bin", 209'715'200);
  sparse(in / "over.bin", 209'715'201);
  write(in / "notes.md", "# hi\n");
  fs::create_symlink(in / "notes.md", in / "link.md");
  fs::create_directories(in / "folder");
  // Opening a pipe for reading waits until someone writes to it. Nobody does here, so an import
  // that opened the path before looking at its type could hang this test.
  ASSERT_EQ(::mkfifo((in / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/etc/passwd", in / "passwd");
  const std::vector<std::string> paths = {(in / "edge.bin").string(), (in / "over.bin").string(),
                                          (in / "folder").string(),   (in / "gone.txt").string(),
                                          (in / "link.md").string(),  (in / "pipe").string(),
                                          (in / "notes.md").string(), (in / "passwd").string()};
  auto r = import(paths, {{"sensitive", true}, {"strip_metadata", true}, {"compress", true},
                          {"category", "id_document"}, {"tags", J::array()}});
  ASSERT_TRUE(r.ok()) << r.error->dump();
  const J& rows = *r.value;
  // A failed path keeps its row, so row i belongs to path i. The checks below rely on that.
  ASSERT_EQ(rows.size(), paths.size());
  EXPECT_TRUE(rows[0]["id"].is_string());
  EXPECT_EQ(rows[1]["error"], "超过 200 MB 上限");
  EXPECT_EQ(rows[2]["error"], "不是文件");
  EXPECT_EQ(rows[3]["error"], "无法读取：No such file or directory");
  // A link given directly is not followed, as the scan does not follow one.
  EXPECT_EQ(rows[4]["error"], "不是文件");
  EXPECT_EQ(rows[4]["name"], "link.md");
  EXPECT_EQ(rows[5]["error"], "不是文件");
  EXPECT_TRUE(rows[6]["id"].is_string());
  EXPECT_EQ(rows[7]["error"], "不是文件");
  // Rows have the same seven fields whether the file was imported or not, and exactly one of id
  // and error is null. Stripping was asked for, yet both metadata flags stay false: neither of the
  // two imported files, edge.bin and notes.md, is a picture.
  for (const auto& row : rows) {
    EXPECT_EQ(row.size(), 7u);
    EXPECT_TRUE(row["warning"].is_null());
    EXPECT_EQ(row["id"].is_null(), !row["error"].is_null());
    EXPECT_EQ(row["metadata_removed"], false);
    EXPECT_EQ(row["metadata_kept"], false);
  }
  // One progress event per path before it, then the change events once.
  std::vector<std::string> names = event_names(r);
  // Stops the test if there are fewer than 8 + 2 events, since the loop below indexes the list
  // directly.
  ASSERT_GE(names.size(), paths.size() + 2);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(names[i], "file-import-progress");
    // The index starts at 0, and total counts every path given, including those that will fail.
    // The name is the last part of the path, without its folder.
    EXPECT_EQ(r.own_events()[i]["payload"], J({{"index", i}, {"total", paths.size()}, {"name", fs::path(paths[i]).filename().string()}}));
  }
  EXPECT_EQ(std::count(names.begin(), names.end(), "items-changed"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "files-changed"), 1);
  // The first position of each name is enough, as the counts above expect one of each. The item
  // event has to come before the file event.
  auto ic = std::find(names.begin(), names.end(), "items-changed");
  auto fc = std::find(names.begin(), names.end(), "files-changed");
  EXPECT_LT(ic, fc);

  J edge = item(rows[0]["id"]);
  EXPECT_EQ(edge["size"], 209'715'200);
  // 209,715,200 bytes in 50 chunks is 4,194,304 bytes, or 4 MiB, for each.
  EXPECT_EQ(edge["chunks"].size(), 50u);
  EXPECT_EQ(edge["category"], "id_document");
  EXPECT_EQ(edge["sensitive"], true);
  EXPECT_EQ(edge["tags"], J::array());
  J md = item(rows[6]["id"]);
  EXPECT_EQ(md["mime"], "text/markdown");
  EXPECT_EQ(md["filename"], "notes.md");
  // For a file that is not a picture the key is absent altogether, not present with null.
  EXPECT_EQ(md.count("width"), 0u);
  // 50 chunks and one small file: nothing else in the blob folder.
  EXPECT_EQ(blob_files(data.path() / "blobs"), 51u);
}

TEST_F(FilesDriver, NothingImportedNoChangeEvents) {
  auto r = import({});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r.value, J::array());
  EXPECT_TRUE(r.own_events().empty());

  // Neither path exists in this test's folder. Both still get a row and a progress event, but with
  // nothing stored the change events stay away.
  r = import({(in / "a").string(), (in / "b").string()});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->size(), 2u);
  EXPECT_EQ(event_names(r), (std::vector<std::string>{"file-import-progress", "file-import-progress"}));
}

TEST_F(FilesDriver, RefusedWholeWhenLockedOrOptionsIncomplete) {
  write(in / "a.txt", "a");
  // Here the call itself fails, instead of answering with rows that carry errors. Category and
  // tags are left out as well, but the message checked for is about compress, the one required
  // switch that is absent.
  auto r = d->call("file_import", {{"paths", {(in / "a.txt").string()}}, {"options", {{"sensitive", false}, {"strip_metadata", false}}}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error->dump().find("missing field `compress`"), std::string::npos) << r.error->dump();
  ASSERT_TRUE(d->call("lock").ok());
  r = import({(in / "a.txt").string()});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ((*r.error)["code"], "locked");
  const auto names = event_names(r);
  EXPECT_EQ(std::count(names.begin(), names.end(), "file-import-progress"), 0) << ::testing::PrintToString(names);
  // Covers both refused imports above: neither the incomplete options nor the locked vault left a
  // blob behind.
  EXPECT_EQ(blob_files(data.path() / "blobs"), 0u);
  // The scan needs no vault key.
  r = d->call("file_scan", {{"paths", {(in / "a.txt").string()}}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->size(), 1u);
}

TEST_F(FilesDriver, PhotosDocumentsAndCategories) {
  if (!sh("command -v convert >/dev/null && command -v exiftool >/dev/null")) GTEST_SKIP() << "imagemagick/exiftool missing";
  const std::string dir = in.string();
  // Each picture carries just what its check needs: photo.png has its date and time chunks left
  // out, gps.jpg has a maker and a position, dated.jpg a date alone, and scan.tif a maker in a
  // format whose metadata is kept. The copy big.png is for the import without compression.
  ASSERT_TRUE(sh("cd " + dir + " && convert -size 6000x4000 gradient:red-blue"
                 " -define png:exclude-chunks=date,time photo.png && cp photo.png big.png"
                 " && convert -size 64x48 xc:green gps.jpg && exiftool -q -overwrite_original -Make=ACME"
                 " -GPSLatitude=48.1 -GPSLatitudeRef=N gps.jpg"
                 " && convert -size 64x48 xc:green dated.jpg && exiftool -q -overwrite_original"
                 " -DateTimeOriginal='2024:05:01 10:00:00' dated.jpg"
                 " && convert -size 64x48 xc:blue scan.tif && exiftool -q -overwrite_original -Make=ACME scan.tif"));
  write(in / "broken.pdf", "%PDF-1.4\n1 0 obj <<");
  const auto p = [&](const char* name) { return (in / name).string(); };
  // The category is one the import does not know. It fails neither the call nor the row: the
  // picture ends up under photo.
  auto r = import({p("photo.png"), p("gps.jpg"), p("dated.jpg"), p("scan.tif")},
                  {{"sensitive", false}, {"strip_metadata", true}, {"compress", true}, {"category", "bogus"}});
  ASSERT_TRUE(r.ok());
  const J& rows = *r.value;
  for (const auto& row : rows) ASSERT_TRUE(row["id"].is_string()) << row.dump();

  // With compression on, the longer side shrinks from 6000 to 4096, and the shorter one becomes
  // 4000 * 4096 / 6000 = 2730.67, rounded to 2731. The thumbnail is 256 wide, and 4000 * 256 /
  // 6000 = 170.67 gives 171. The PNG is stored as JPEG, so the record's filename gets the new
  // ending while the row keeps the name that was picked.
  J photo = item(rows[0]["id"]);
  EXPECT_EQ(photo["filename"], "photo.jpg");
  EXPECT_EQ(rows[0]["name"], "photo.png");
  EXPECT_EQ(photo["mime"], "image/jpeg");
  EXPECT_EQ(photo["width"], 4096);
  EXPECT_EQ(photo["height"], 2731);
  EXPECT_EQ(photo["category"], "photo");
  EXPECT_EQ(photo["thumb"]["w"], 256);
  EXPECT_EQ(photo["thumb"]["h"], 171);
  EXPECT_EQ(rows[0]["metadata_removed"], false);

  EXPECT_EQ(rows[1]["metadata_removed"], true);
  EXPECT_EQ(rows[1]["metadata_kept"], false);
  EXPECT_EQ(item(rows[1]["id"])["metadata_removed"], true);

  // The date alone is removed from the stored file too, and still recorded.
  EXPECT_EQ(rows[2]["metadata_removed"], true);
  EXPECT_EQ(rows[2]["metadata_kept"], false);
  EXPECT_EQ(item(rows[2]["id"])["taken_at"], "2024:05:01 10:00:00");

  // Stripping was asked for but not done on the TIFF. The row reports that through metadata_kept,
  // and the import succeeds all the same. The preview stays at the 64 pixels of the source.
  EXPECT_EQ(rows[3]["metadata_kept"], true);
  EXPECT_EQ(rows[3]["metadata_removed"], false);
  J tif = item(rows[3]["id"]);
  EXPECT_EQ(tif["mime"], "image/tiff");
  EXPECT_EQ(tif["preview"]["w"], 64);
  EXPECT_TRUE(tif["thumb"].is_object());

  // Compress off: the picture is stored as it is.
  r = import({p("big.png"), p("broken.pdf")}, {{"sensitive", false}, {"strip_metadata", false}, {"compress", false},
                                               {"category", "id_document"}});
  ASSERT_TRUE(r.ok());
  J big = item((*r.value)[0]["id"]);
  EXPECT_EQ(big["filename"], "big.png");
  EXPECT_EQ(big["mime"], "image/png");
  EXPECT_EQ(big["width"], 6000);
  EXPECT_EQ(big["height"], 4000);
  // A PDF cut off after its first bytes still imports, with its type and the category asked for.
  // It simply has no thumb key.
  J broken = item((*r.value)[1]["id"]);
  EXPECT_EQ(broken["mime"], "application/pdf");
  EXPECT_EQ(broken["category"], "id_document");
  EXPECT_EQ(broken.count("thumb"), 0u);
}

// What exiftool reads in a file, one "[Group] Tag : value" line each.
std::string exiftool(const fs::path& p) {
  const fs::path report = p.string() + ".txt";
  // The -a switch also lists repeated tags, so a second copy of a tag cannot hide behind the
  // first.
  EXPECT_TRUE(sh("exiftool -a -G1 -s " + p.string() + " > " + report.string()));
  std::ifstream in(report);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Reads a stored file back through the driver and decodes it, so a test can look at the very bytes
// the vault gives out.
std::string content_of(CmdDriver& d, const J& id) {
  auto r = d.call("file_content", {{"id", id}});
  EXPECT_TRUE(r.bytes_base64.has_value());
  if (!r.bytes_base64) return {};
  // Base64 needs four characters for three bytes, so a buffer as long as the text is large enough.
  // The real length comes back in len and trims it below.
  std::string out(r.bytes_base64->size(), '\0');
  std::size_t len = 0;
  // The null end pointer makes the decoder insist on using up the whole text: stray characters
  // after the data give an error, not a shortened result.
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), r.bytes_base64->data(),
                              r.bytes_base64->size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL), 0);
  out.resize(len);
  return out;
}

// Identifying data that the photo reader does not see is removed all the
// same: IPTC places and names, PNG text keys of a converted photo, and a
// second picture a phone appends after the first one's end marker.
TEST_F(FilesDriver, StripRemovesWhatTheReaderDoesNotSee) {
  if (!sh("command -v convert >/dev/null && command -v exiftool >/dev/null")) GTEST_SKIP() << "imagemagick/exiftool missing";
  const std::string dir = in.string();
  // Leaving out the eXIf chunk means text.png can carry the position in its text keys alone.
  // phone.jpg is a plain blue picture followed directly by a second JPEG that holds the maker and
  // the position.
  ASSERT_TRUE(sh("cd " + dir + " && convert -size 64x48 xc:green iptc.jpg && exiftool -q -overwrite_original"
                 " -IPTC:City=Lyon -IPTC:Sub-location=Croix-Rousse -IPTC:By-line=Someone iptc.jpg"
                 " && convert -size 64x48 xc:green g.jpg && exiftool -q -overwrite_original -Make=ACME"
                 " -GPSLatitude=48.1 -GPSLatitudeRef=N g.jpg"
                 " && convert g.jpg -define png:exclude-chunks=eXIf,date,time text.png"
                 " && convert -size 64x48 xc:blue first.jpg && cat first.jpg g.jpg > phone.jpg"));
  // Makes sure that the data is there before the import. Otherwise the search for what is gone
  // would pass on files that had nothing to remove.
  for (const char* name : {"iptc.jpg", "text.png"}) {
    const std::string before = exiftool(in / name);
    ASSERT_TRUE(before.find("Lyon") != std::string::npos || before.find("GPSLatitude") != std::string::npos) << before;
  }
  const auto p = [&](const char* name) { return (in / name).string(); };
  // Compression is off, so what disappears is the work of stripping and not of scaling the picture
  // down.
  auto r = import({p("iptc.jpg"), p("text.png"), p("phone.jpg")},
                  {{"sensitive", false}, {"strip_metadata", true}, {"compress", false}});
  ASSERT_TRUE(r.ok());
  const std::vector<std::string> ext = {"jpg", "png", "jpg"};
  for (std::size_t i = 0; i < ext.size(); ++i) {
    const J& row = (*r.value)[i];
    ASSERT_TRUE(row["id"].is_string()) << row.dump();
    EXPECT_EQ(row["metadata_removed"], true) << row.dump();
    EXPECT_EQ(row["metadata_kept"], false);
    const std::string stored = content_of(*d, row["id"]);
    const fs::path out = in / ("stored" + std::to_string(i) + "." + ext[i]);
    write(out, stored);
    const std::string report = exiftool(out);
    for (const char* gone : {"Lyon", "Croix-Rousse", "Someone", "IPTC", "GPS", "ACME"})
      EXPECT_EQ(report.find(gone), std::string::npos) << row["name"] << ": " << gone << "\n" << report;
    if (i == 2) {  // the primary picture as it was, without what followed it
      std::ifstream first(in / "first.jpg", std::ios::binary);
      EXPECT_EQ(stored, std::string((std::istreambuf_iterator<char>(first)), {}));
    }
  }
}

TEST_F(FilesDriver, DamagedPicturesImportWithAWarning) {
  // The length has to be given because the literal contains zero bytes: without it the string
  // would end after four bytes. The PNG start below gives its 16 for the same reason.
  std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
  jpeg += "\xFF\xDB garbage that is no table";
  write(in / "broken.jpg", jpeg);
  write(in / "broken.png", std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16) + "nonsense");
  write(in / "notes.txt", "fine");
  // The warning is the same with stripping on or off, but metadata_kept follows the switch: it
  // says that a requested removal did not happen, so it stays false when none was requested.
  for (bool strip : {false, true}) {
    auto r = import({(in / "broken.jpg").string(), (in / "broken.png").string(), (in / "notes.txt").string()},
                    {{"sensitive", false}, {"strip_metadata", strip}, {"compress", false}});
    ASSERT_TRUE(r.ok());
    for (int i : {0, 1}) {
      const J& row = (*r.value)[i];
      ASSERT_TRUE(row["id"].is_string()) << row.dump();
      EXPECT_TRUE(row["error"].is_null());
      EXPECT_EQ(row["warning"], "图片无法读取，未生成缩略图") << row.dump();
      // A picture the stripper cannot rewrite may still hold its metadata.
      EXPECT_EQ(row["metadata_kept"], strip);
      EXPECT_EQ(item(row["id"]).count("thumb"), 0u);
    }
    EXPECT_TRUE((*r.value)[2]["warning"].is_null());
  }
}

// A name that is not UTF-8 cannot travel as JSON text: its row says so, and
// the other files of the folder or the pick are listed and import.
TEST_F(FilesDriver, NamesThatAreNotTextFailTheirRowOnly) {
  const fs::path folder = in / "mixed";
  fs::create_directories(folder);
  write(folder / "a.txt", "a");
  // The byte FF does not occur in valid UTF-8, yet Linux accepts it in a file name.
  write(folder / "b\xFF.txt", "b");
  write(folder / "c.txt", "c");
  auto r = d->call("file_scan", {{"paths", {folder.string()}}});
  ASSERT_TRUE(r.ok()) << r.error->dump();
  ASSERT_EQ(r.value->size(), 3u);
  const J bad = (*r.value)[1];
  // The three bytes are U+FFFD, the replacement character. The path shown therefore names no file
  // on disk, though the size in the row is still that of the real one.
  EXPECT_EQ(bad["name"], "b\xEF\xBF\xBD.txt");
  EXPECT_EQ(bad["path"], (folder / "b\xEF\xBF\xBD.txt").string());
  EXPECT_EQ(bad["error"], "文件名含有无法识别的字符，无法导入");
  EXPECT_EQ(bad["size"], 1);
  for (int i : {0, 2}) EXPECT_TRUE((*r.value)[i]["error"].is_null());

  // A file URL may name one too.
  d->post_line(R"({"dialog_answer": ["file://)" + folder.string() + R"(/b%FF.txt", ")" + (folder / "c.txt").string() + R"("]})");
  r = d->call("file_pick", {{"folder", false}});
  ASSERT_TRUE(r.ok()) << r.error->dump();
  EXPECT_EQ(*r.value, J({bad["path"], (folder / "c.txt").string()}));

  // Hands the picked paths on unchanged, as a page would. The replaced path leads nowhere, so its
  // row fails as not found, and c.txt after it still imports.
  std::vector<std::string> picked;
  for (const auto& v : *r.value) picked.push_back(v.get<std::string>());
  r = import(picked);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r.value)[0]["error"], "无法读取：No such file or directory");
  EXPECT_TRUE((*r.value)[1]["id"].is_string());
}

TEST_F(FilesDriver, PickerAnswersAndCancels) {
  // No answer has been posted, which counts as a cancelled dialog: the call succeeds with an empty
  // list.
  auto r = d->call("file_pick", {{"folder", true}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r.value, J::array());
  // The dialog request arrives as one line among the others of the reply, so it has to be searched
  // for; the last one found counts.
  J dialog;
  for (const auto& l : r.lines)
    if (l.contains("dialog")) dialog = l["dialog"];
  EXPECT_EQ(dialog["title"], "选择要导入的文件夹");
  EXPECT_EQ(dialog["kind"], "folders");
  EXPECT_EQ(dialog["parent"], "main");

  // Of the four answers two remain. A plain path passes as it is, and a local file URL loses its
  // scheme and has %20 turned into a space. The URL with a host and the https one are dropped
  // without an error.
  d->post_line(R"({"dialog_answer": ["/tmp/a b", "file:///tmp/c%20d", "file://server/x", "https://e/f"]})");
  r = d->call("file_pick", {{"folder", false}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r.value, J({"/tmp/a b", "/tmp/c d"}));
}

}  // namespace
}  // namespace zq::app::test::files_driver_test
