// The file import commands through the headless driver on a real vault, as
// the file page calls them: scan, pick and import with their rows and events.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "app_fixture.hpp"
#include "cmd_driver.hpp"

namespace zq::app::test {
namespace {

namespace fs = std::filesystem;
using zq::test::CmdDriver;
using J = CmdDriver::Json;

std::vector<std::string> event_names(const CmdDriver::Reply& r) {
  std::vector<std::string> out;
  for (const auto& e : r.events) out.push_back(e["event"].get<std::string>());
  return out;
}

void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

void sparse(const fs::path& p, std::uint64_t size) {
  std::ofstream(p, std::ios::binary).close();
  fs::resize_file(p, size);
}

bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

std::size_t blob_files(const fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; it != end; it.increment(ec))
    if (it->is_regular_file()) ++n;
  return n;
}

const J kPlain = {{"sensitive", false}, {"strip_metadata", false}, {"compress", false}};

struct FilesDriver : ::testing::Test {
  TempDir data;
  fs::path in = data.path() / "in";
  std::optional<CmdDriver> d;

  void SetUp() override {
    fs::create_directories(in);
    d.emplace(ZQ_TORVANEL_CMD, data.path(), std::nullopt, std::vector<std::string>{"--cheap-kdf"});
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
  J item(const std::string& id) {
    auto r = d->call("get_item", {{"id", id}});
    EXPECT_TRUE(r.ok());
    return r.ok() ? (*r.value)["data"] : J();
  }
};

TEST_F(FilesDriver, ScanWalksFoldersSortedCappedWithoutHiddenEntriesOrLinks) {
  const fs::path a = in / "a", b = in / "b";
  for (const auto& dir : {a, b}) fs::create_directories(dir);
  for (int i = 0; i < 2500; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%04d.txt", i);
    write(a / name, "x");
    if (i < 1500) write(b / name, "y");
  }
  fs::create_directories(a / ".hidden");
  write(a / ".hidden" / "0.txt", "h");
  write(a / ".dot.txt", "h");
  fs::create_symlink(a / "f0000.txt", a / "0link");

  auto r = d->call("file_scan", {{"paths", {a.string()}}});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value->size(), 2000u);
  EXPECT_EQ((*r.value)[0]["path"], (a / "f0000.txt").string());
  EXPECT_EQ((*r.value)[1999]["name"], "f1999.txt");
  EXPECT_EQ((*r.value)[0], J({{"path", (a / "f0000.txt").string()}, {"name", "f0000.txt"}, {"size", 1},
                              {"mime", "text/plain"}, {"kind", "text"}, {"default_category", "document"},
                              {"too_large", false}}));

  r = d->call("file_scan", {{"paths", {b.string(), a.string(), (a / "0link").string()}}});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value->size(), 2000u);
  EXPECT_EQ((*r.value)[1499]["path"], (b / "f1499.txt").string());
  EXPECT_EQ((*r.value)[1500]["path"], (a / "f0000.txt").string());
  EXPECT_EQ((*r.value)[1999]["path"], (a / "f0499.txt").string());

  // A hidden file given directly is listed; a vanished path is not; sizes.
  sparse(in / "edge.bin", 209'715'200);
  sparse(in / "over.bin", 209'715'201);
  r = d->call("file_scan", {{"paths", {(a / ".dot.txt").string(), (in / "gone").string(), (in / "edge.bin").string(),
                                       (in / "over.bin").string()}}});
  ASSERT_TRUE(r.ok());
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
  ASSERT_EQ(::mkfifo((in / "pipe").c_str(), 0600), 0);
  const std::vector<std::string> paths = {(in / "edge.bin").string(), (in / "over.bin").string(),
                                          (in / "folder").string(),   (in / "gone.txt").string(),
                                          (in / "link.md").string(),  (in / "pipe").string()};
  auto r = import(paths, {{"sensitive", true}, {"strip_metadata", true}, {"compress", true},
                          {"category", "id_document"}, {"tags", J::array()}});
  ASSERT_TRUE(r.ok()) << r.error->dump();
  const J& rows = *r.value;
  ASSERT_EQ(rows.size(), paths.size());
  EXPECT_TRUE(rows[0]["id"].is_string());
  EXPECT_EQ(rows[1]["error"], "超过 200 MB 上限");
  EXPECT_EQ(rows[2]["error"], "不是文件");
  EXPECT_EQ(rows[3]["error"], "无法读取：No such file or directory");
  EXPECT_TRUE(rows[4]["id"].is_string());
  EXPECT_EQ(rows[4]["name"], "link.md");
  EXPECT_EQ(rows[5]["error"], "不是文件");
  for (const auto& row : rows) {
    EXPECT_EQ(row.size(), 6u);
    EXPECT_EQ(row["id"].is_null(), !row["error"].is_null());
    EXPECT_EQ(row["metadata_removed"], false);
    EXPECT_EQ(row["metadata_kept"], false);
  }
  // One progress event per path before it, then the change events once.
  std::vector<std::string> names = event_names(r);
  ASSERT_GE(names.size(), paths.size() + 2);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(names[i], "file-import-progress");
    EXPECT_EQ(r.events[i]["payload"], J({{"index", i}, {"total", paths.size()}, {"name", fs::path(paths[i]).filename().string()}}));
  }
  EXPECT_EQ(std::count(names.begin(), names.end(), "items-changed"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "files-changed"), 1);
  auto ic = std::find(names.begin(), names.end(), "items-changed");
  auto fc = std::find(names.begin(), names.end(), "files-changed");
  EXPECT_LT(ic, fc);

  J edge = item(rows[0]["id"]);
  EXPECT_EQ(edge["size"], 209'715'200);
  EXPECT_EQ(edge["chunks"].size(), 50u);
  EXPECT_EQ(edge["category"], "id_document");
  EXPECT_EQ(edge["sensitive"], true);
  EXPECT_EQ(edge["tags"], J::array());
  J md = item(rows[4]["id"]);
  EXPECT_EQ(md["mime"], "text/markdown");
  EXPECT_EQ(md["filename"], "link.md");
  EXPECT_EQ(md.count("width"), 0u);
  // 50 chunks and one small file: nothing else in the blob folder.
  EXPECT_EQ(blob_files(data.path() / "blobs"), 51u);
}

TEST_F(FilesDriver, NothingImportedNoChangeEvents) {
  auto r = import({});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r.value, J::array());
  EXPECT_TRUE(r.events.empty());

  r = import({(in / "a").string(), (in / "b").string()});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->size(), 2u);
  EXPECT_EQ(event_names(r), (std::vector<std::string>{"file-import-progress", "file-import-progress"}));
}

TEST_F(FilesDriver, RefusedWholeWhenLockedOrOptionsIncomplete) {
  write(in / "a.txt", "a");
  auto r = d->call("file_import", {{"paths", {(in / "a.txt").string()}}, {"options", {{"sensitive", false}, {"strip_metadata", false}}}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error->dump().find("missing field `compress`"), std::string::npos) << r.error->dump();
  ASSERT_TRUE(d->call("lock").ok());
  r = import({(in / "a.txt").string()});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ((*r.error)["code"], "locked");
  const auto names = event_names(r);
  EXPECT_EQ(std::count(names.begin(), names.end(), "file-import-progress"), 0) << ::testing::PrintToString(names);
  EXPECT_EQ(blob_files(data.path() / "blobs"), 0u);
  // The scan needs no vault key.
  r = d->call("file_scan", {{"paths", {(in / "a.txt").string()}}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->size(), 1u);
}

TEST_F(FilesDriver, PhotosDocumentsAndCategories) {
  if (!sh("command -v convert >/dev/null && command -v exiftool >/dev/null")) GTEST_SKIP() << "imagemagick/exiftool missing";
  const std::string dir = in.string();
  ASSERT_TRUE(sh("cd " + dir + " && convert -size 6000x4000 gradient:red-blue photo.png && cp photo.png big.png"
                 " && convert -size 64x48 xc:green gps.jpg && exiftool -q -overwrite_original -Make=ACME"
                 " -GPSLatitude=48.1 -GPSLatitudeRef=N gps.jpg"
                 " && convert -size 64x48 xc:green dated.jpg && exiftool -q -overwrite_original"
                 " -DateTimeOriginal='2024:05:01 10:00:00' dated.jpg"
                 " && convert -size 64x48 xc:blue scan.tif && exiftool -q -overwrite_original -Make=ACME scan.tif"));
  write(in / "broken.pdf", "%PDF-1.4\n1 0 obj <<");
  const auto p = [&](const char* name) { return (in / name).string(); };
  auto r = import({p("photo.png"), p("gps.jpg"), p("dated.jpg"), p("scan.tif")},
                  {{"sensitive", false}, {"strip_metadata", true}, {"compress", true}, {"category", "bogus"}});
  ASSERT_TRUE(r.ok());
  const J& rows = *r.value;
  for (const auto& row : rows) ASSERT_TRUE(row["id"].is_string()) << row.dump();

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

  EXPECT_EQ(rows[2]["metadata_removed"], false);
  EXPECT_EQ(rows[2]["metadata_kept"], false);
  EXPECT_EQ(item(rows[2]["id"])["taken_at"], "2024:05:01 10:00:00");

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
  J broken = item((*r.value)[1]["id"]);
  EXPECT_EQ(broken["mime"], "application/pdf");
  EXPECT_EQ(broken["category"], "id_document");
  EXPECT_EQ(broken.count("thumb"), 0u);
}

TEST_F(FilesDriver, PickerAnswersAndCancels) {
  auto r = d->call("file_pick", {{"folder", true}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r.value, J::array());
  J dialog;
  for (const auto& l : r.lines)
    if (l.contains("dialog")) dialog = l["dialog"];
  EXPECT_EQ(dialog["title"], "选择要导入的文件夹");
  EXPECT_EQ(dialog["kind"], "folders");
  EXPECT_EQ(dialog["parent"], "main");

  d->post_line(R"({"dialog_answer": ["/tmp/a b", "file:///tmp/c%20d", "file://server/x", "https://e/f"]})");
  r = d->call("file_pick", {{"folder", false}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r.value, J({"/tmp/a b", "/tmp/c d"}));
}

}  // namespace
}  // namespace zq::app::test
