// The asset table, its lookup rules and the generated configuration; no
// display needed.
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <zq/shell/assets.hpp>
#include <zq/shell/autostart.hpp>
#include <zq/shell/config.hpp>

namespace zq::shell {
namespace {

// Checks the embedded asset table, content types, the generated configuration, the thread that
// builds it and the autostart entry, all without a display. The lookup tests use a small table
// whose entries are compressed here, so an expected text tells which entry was served. The table
// built into the program is checked separately for order and for each entry's size. The thread
// tests pass plain functions to the configuration builder, one that throws and one that reports on
// the thread it runs on. The autostart test works in a temporary configuration folder.
std::vector<std::uint8_t> pack(const std::string& s) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(s.size()) + 16);
  // The encoder reads n as the buffer's capacity and overwrites it with the number of bytes
  // written, which is why the buffer is cut to n afterwards.
  std::size_t n = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                        reinterpret_cast<const std::uint8_t*>(s.data()), &n, out.data());
  out.resize(n);
  return out;
}

// Five compressed files with their table. The entries are built from buffers in data, so both live
// and die together.
struct SmallTable {
  std::vector<std::vector<std::uint8_t>> data;
  std::vector<AssetEntry> entries;
  SmallTable() {
    // Sorted by path, as the generator writes it.
    const char* files[][2] = {{"/a b.js", "spaced"},       {"/assets/app.js", "js"}, {"/docs.html", "docs"},
                              {"/guide/index.html", "guide"}, {"/index.html", "page"}};
    // With the room reserved up front, the vectors in data stay where they are while entries are
    // made from data.back().
    data.reserve(std::size(files));
    for (auto& f : files) {
      data.push_back(pack(f[1]));
      // The recorded size is that of the plain text, not of the compressed bytes: "spaced" gives
      // 6.
      entries.push_back({f[0], data.back(), std::string(f[1]).size()});
    }
  }
  // Returns the text a request would get. A failed lookup and a failed decompression give
  // different markers, so a failing case shows which step went wrong.
  std::string serve(const char* url_path) {
    const AssetEntry* e = resolve_asset(entries, url_path);
    if (e == nullptr) return "<none>";
    auto bytes = decompress(*e);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<damaged>";
  }
};

TEST(Assets, LookupRulesAndFallbacks) {
  SmallTable t;
  const char* cases[][2] = {
      {"/", "page"},                   // the root is the page
      {"", "page"},                    // so is an empty path
      {"/index.html/", "page"},        // one trailing slash is dropped
      {"/assets/app.js", "js"},        // exact
      {"/a%20b.js", "spaced"},         // escapes are decoded
      {"/docs", "docs"},               // + ".html"
      {"/guide", "guide"},             // + "/index.html"
      {"/guide/", "guide"},            //
      {"/assets/missing.js", "page"},  // anything else: the page
      {"/%ZZ", "page"},                // a broken escape is looked up as it came
  };
  for (auto& c : cases) EXPECT_EQ(t.serve(c[0]), c[1]) << c[0];
}

TEST(Assets, DamagedOrMissizedStreamsAreRefused) {
  SmallTable t;
  // Entry 4 is "/index.html" with the 4-byte text "page". Its stream stays intact and only the
  // recorded size becomes 5, so the mismatch alone must cause the refusal.
  AssetEntry wrong_size = t.entries[4];
  wrong_size.size += 1;
  EXPECT_FALSE(decompress(wrong_size));
  std::vector<std::uint8_t> garbage{1, 2, 3, 4};
  EXPECT_FALSE(decompress(AssetEntry{"/x", garbage, 4}));
}

TEST(Assets, EmbeddedTableIsSortedAndEveryEntryDecompressesToItsSize) {
  auto table = asset_table();
  ASSERT_FALSE(table.empty());
  // Must hold before the page is dereferenced after the loop.
  ASSERT_NE(find_asset(table, "/index.html"), nullptr);
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i > 0) {
      // Strictly less, so a duplicate path fails as well as a misplaced one.
      EXPECT_LT(table[i - 1].path, table[i].path);
    }
    auto bytes = decompress(table[i]);
    ASSERT_TRUE(bytes) << table[i].path;
    EXPECT_EQ(bytes->size(), table[i].size);
  }
  auto page = decompress(*find_asset(table, "/index.html"));
  std::string html(page->begin(), page->end());
  EXPECT_NE(html.find("id=\"root\""), std::string::npos);
}

TEST(Assets, ContentTypes) {
  // The last extension decides, in either letter case: "/w.min.mjs" counts as mjs and "/s.CSS" as
  // css. A dot in a folder name, as in "/dir.d/file", is no extension, and unknown or absent ones
  // give the general binary type.
  const char* cases[][2] = {{"/index.html", "text/html"},          {"/assets/i.js", "text/javascript"},
                            {"/w.min.mjs", "text/javascript"},    {"/s.CSS", "text/css"},
                            {"/f.woff2", "font/woff2"},           {"/d.wasm", "application/wasm"},
                            {"/icon.png", "image/png"},           {"/bg/page.webp", "image/webp"},
                            {"/m.bcmap", "application/octet-stream"}, {"/noext", "application/octet-stream"},
                            {"/dir.d/file", "application/octet-stream"}};
  for (auto& c : cases) EXPECT_EQ(content_type_for(c[0]), c[1]) << c[0];
}

TEST(Config, TheRecord) {
  AppConfig c = build_app_config();
  EXPECT_EQ(c.product_name, "Torvanel");
  EXPECT_EQ(c.version.text(), "0.5.0");
  EXPECT_EQ(c.package_name_lower, "torvanel");
  EXPECT_EQ(c.csp.size(), 162u);
  EXPECT_EQ(c.csp,
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; img-src 'self' data: blob:; style-src "
            "'self' 'unsafe-inline'; worker-src 'self'; connect-src 'self' ipc:");
  // Compared as serialised text with ordered keys, so a changed key order fails too. The public
  // key is taken from the record itself, which leaves only its length to be checked below.
  EXPECT_EQ(c.updater.dump(),
            nlohmann::ordered_json::parse(R"({"endpoints":["https://torvanel.app/downloads/update.json"],)"
                                          R"("pubkey":")" +
                                          c.updater["pubkey"].get<std::string>() +
                                          R"(","requireSignedVersion":true,"windows":{"installMode":"passive"}})")
                .dump());
  EXPECT_EQ(c.updater["pubkey"].get<std::string>().size(), 152u);
  // 32 x 32 pixels of 4 bytes each; the fourth byte of a pixel is its alpha.
  EXPECT_EQ(c.icon_rgba.size(), 4096u);
  EXPECT_EQ(c.icon_rgba[3], 0);                        // transparent outside the rounded corner
  // Row 16, column 2: pixel 514, whose alpha is byte 2059.
  EXPECT_EQ(c.icon_rgba[(16 * 32 + 2) * 4 + 3], 255);  // opaque inside
  for (const char* label : {"main", "panel", "confirm", "preview", "webapp"}) {
    EXPECT_TRUE(c.permits(label, "event:listen")) << label;
    EXPECT_TRUE(c.permits(label, "event:unlisten")) << label;
    EXPECT_FALSE(c.permits(label, "dialog:open")) << label;
  }
  // A label outside the known windows gets no permission, not even for events.
  EXPECT_FALSE(c.permits("other", "event:listen"));
}

TEST(Config, VersionTexts) {
  EXPECT_EQ(parse_version("12.0.7").text(), "12.0.7");
  // Exactly three numeric parts are required; a suffix or a leading space is refused rather than
  // trimmed.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "1.x.3", "1.2.3-rc", " 1.2.3"})
    EXPECT_THROW(parse_version(bad), std::runtime_error) << bad;
}

AppConfig throwing_build() { throw std::runtime_error("malformed"); }
// A build function can hand back only a configuration, so the thread's name and stack size travel
// in product_name as "name size".
AppConfig stack_probe() {
  pthread_attr_t attr;
  std::size_t size = 0;
  // Linux limits thread names to 16 bytes including the terminating null.
  char name[16] = {};
  pthread_getattr_np(pthread_self(), &attr);
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  pthread_getname_np(pthread_self(), name, sizeof name);
  AppConfig c;
  c.product_name = std::string(name) + " " + std::to_string(size);
  return c;
}

TEST(ConfigThread, APanickingBuildExitsWith101AndTheFixedMessage) {
  // The build runs in a child process, so its exit does not end the test run; the message is
  // matched against the child's error output.
  EXPECT_EXIT(build_on_config_thread(&throwing_build), ::testing::ExitedWithCode(101),
              "the generated application context panicked during creation");
}

TEST(ConfigThread, RunsOnItsOwnNamedThreadWithAnEightMebibyteStack) {
  // 8 x 1024 x 1024 = 8388608 bytes.
  EXPECT_EQ(build_on_config_thread(&stack_probe).product_name, "gen-context 8388608");
}

TEST(Autostart, WritesAnEntryThatStartsThisProgram) {
  // The process id keeps test runs at the same time out of each other's folder.
  std::string dir = ::testing::TempDir() + "zq-autostart-" + std::to_string(::getpid());
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  ASSERT_TRUE(autostart::enable());
  auto path = autostart::entry_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->string(), dir + "/autostart/dev.torvanel.torvanel.desktop");
  std::ifstream in(*path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  // The quoted command must begin with a slash, that is, name the program by an absolute path.
  EXPECT_NE(text.find("Exec=\"/"), std::string::npos);
  ASSERT_TRUE(autostart::disable());
  EXPECT_FALSE(std::filesystem::exists(*path));
  EXPECT_TRUE(autostart::disable());  // already gone
  ::unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zq::shell
