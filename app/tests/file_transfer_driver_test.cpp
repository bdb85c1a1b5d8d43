// File transfers through the headless driver: the hub's passes, the
// transfer commands, upload problems in the snapshot, and two devices (two
// driver processes against one loopback sync server) sharing files.

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"
#include "cmd_driver.hpp"
#include "loopback_sync_server.hpp"

namespace zq::app::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zq::sync::testing::LoopbackServer;
using zq::test::CmdDriver;
using J = CmdDriver::Json;

// Handed to --sync-timing for devices with a server. The long period keeps timed rounds out of a
// test, while the short quiet, poll and backoff values keep its waits brief.
constexpr const char* kTimings = "period=600000,quiet=300,poll=100,read=30000,backoff=100,backoff-max=400,connect=1000";
constexpr const char* kPassword = "correct horse battery";
constexpr auto kLong = 30s;  // an upper bound for things that happen at once
// With every option off, the imported bytes are those of the source file, so the expected sizes
// can be worked out with stored.
const J kPlain = {{"sensitive", false}, {"strip_metadata", false}, {"compress", false}};

// The size a file takes once stored: rounded up to a multiple of 65536, plus 41. So 1000 bytes
// give 65577, 300 KiB (4.7 blocks, rounded to 5) gives 327721, and an empty file gives 41.
constexpr std::uint64_t stored(std::uint64_t size) { return (size + 65535) / 65536 * 65536 + 41; }

// One device: a driver process with the file hub (passes on pokes only).
class Device {
 public:
  explicit Device(const LoopbackServer* server, std::vector<std::string> extra = {},
                  std::optional<J> settings = std::nullopt) {
    // Written before the driver is started, which reads it on start. The temporary stream closes
    // at the end of this statement, so the text is on disk by then.
    if (settings) std::ofstream(dir_.path() / "settings.json") << settings->dump();
    std::vector<std::string> args = {"--cheap-kdf", "--file-hub", "--file-period-ms", "600000"};
    if (server != nullptr) {
      for (const char* a : {"--server", "--sync-worker", "--sync-timing"}) args.push_back(a);
      // Index 5 is the place right after --server, which the loop put at index 4. The timings then
      // go last, behind --sync-timing. Adding a fixed argument above shifts this index.
      args.insert(args.begin() + 5, server->url());
      args.push_back(kTimings);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    driver_ = std::make_unique<CmdDriver>(ZQ_TORVANEL_CMD, dir_.path(), std::nullopt, args);
  }

  // Lines that arrive along with the reply are recorded but the cursor stays put, so a later wait
  // can still find an event that came during the call.
  CmdDriver::Reply call(const std::string& cmd, const J& args = J::object()) {
    auto r = driver_->call(cmd, args);
    lines_.insert(lines_.end(), r.lines.begin(), r.lines.end());
    return r;
  }
  // Doesn't wait for an answer, unlike call.
  void post(const J& line) { driver_->post_line(line.dump()); }

  // The next line after the cursor that `match` accepts (at most `timeout`).
  std::optional<J> wait(const std::function<bool(const J&)>& match, std::chrono::milliseconds timeout = kLong) {
    // Lines recorded earlier are searched first; a match moves the cursor past itself, so the same
    // event isn't accepted twice.
    for (; cursor_ < lines_.size(); ++cursor_)
      if (match(lines_[cursor_])) return lines_[cursor_++];
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // With exactly 0 ms left it still looks once more; only a passed deadline gives up.
      if (left.count() < 0) return std::nullopt;
      // Accepts whatever comes and applies match afterwards, so that lines that don't fit are
      // recorded too and drain can return them.
      auto l = driver_->wait_for([](const J&) { return true; }, left);
      if (!l) return std::nullopt;
      lines_.push_back(*l);
      cursor_ = lines_.size();
      if (match(*l)) return l;
    }
  }
  // Reads whatever arrives within `d`; the lines read.
  std::vector<J> drain(std::chrono::milliseconds d) {
    // Marks where new lines begin. The wait below first runs the cursor through older lines, then
    // reads until the time is up, and only what came after this mark is returned. Drained lines
    // are behind the cursor and no later wait sees them.
    const std::size_t from = lines_.size();
    (void)wait([](const J&) { return false; }, d);
    return {lines_.begin() + static_cast<long>(from), lines_.end()};
  }
  // Makes the next wait look at future lines only, so an old event can't satisfy it.
  void skip() { cursor_ = lines_.size(); }

  // Polls `cmd` until `pred` accepts its answer.
  std::optional<J> poll(const std::string& cmd, const std::function<bool(const J&)>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    for (;;) {
      auto r = call(cmd);
      // An error answer counts as not yet, so polling goes on until the deadline. The deadline is
      // tested after the call, which means at least one attempt is made.
      if (r.ok() && pred(*r.value)) return r.value;
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      // Serves as the pause between attempts while still reading events. It also moves the cursor,
      // so a wait after poll doesn't see what arrived in these pauses.
      drain(50ms);
    }
  }

  // Returns an empty string on success, otherwise the error or the first row without an id, so an
  // ASSERT_EQ against "" prints the reason. Ids are appended in the order of the reply, and
  // callers index them in the order of their paths.
  std::string import(const std::vector<fs::path>& paths, std::vector<std::string>* ids) {
    std::vector<std::string> texts;
    for (const auto& p : paths) texts.push_back(p.string());
    auto r = call("file_import", {{"paths", texts}, {"options", kPlain}});
    if (!r.ok()) return r.error->dump();
    for (const auto& row : *r.value) {
      if (!row["id"].is_string()) return row.dump();
      ids->push_back(row["id"]);
    }
    return "";
  }

  const fs::path& dir() const { return dir_.path(); }

 private:
  // Declared before driver_ so that it is destroyed after it: the process is gone before its
  // folder is removed.
  TempDir dir_;
  std::unique_ptr<CmdDriver> driver_;
  std::vector<J> lines_;
  // Lines below this index are used up. It never exceeds lines_.size().
  std::size_t cursor_ = 0;
};

bool is_event(const J& l, std::string_view name) { return l.contains("event") && l["event"] == name; }
std::function<bool(const J&)> transfer_where(std::function<bool(const J&)> pred) {
  return [pred](const J& l) { return is_event(l, "files-transfer") && pred(l["payload"]); };
}
std::size_t count_events(const std::vector<J>& lines, std::string_view name) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [name](const J& l) { return is_event(l, name); }));
}

// The bytes depend only on the index and the seed, so a file can be made again with the same
// content.
void write_bytes(const fs::path& p, std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
  std::ofstream(p, std::ios::binary) << s;
}


TEST(FileTransferDriver, LocalPassesPauseCacheAndOfflineWhileLocked) {
  Device d(nullptr);
  auto made = d.call("create_vault", {{"password", kPassword}, {"email", "f@example.com"}, {"withRecoveryCode", false}});
  ASSERT_TRUE(made.ok());
  // No server connection: every pass recounts, clears the error, emits twice.
  auto passes = made.lines;
  // The passes may start during create_vault or just after it, so the lines of the call and the
  // drained ones are counted together.
  for (auto& l : d.drain(500ms)) passes.push_back(l);
  const auto transfers = count_events(passes, "files-transfer");
  EXPECT_GE(transfers, 2u);
  EXPECT_EQ(transfers % 2, 0u);
  for (const auto& l : passes)
    if (is_event(l, "files-transfer"))
      EXPECT_EQ(l["payload"].dump(), R"({"paused":false,"active":null,"pending_files":0,"pending_bytes":0,"error":null})");

  write_bytes(d.dir() / "a.bin", 1000, 1);
  std::vector<std::string> ids;
  ASSERT_EQ(d.import({d.dir() / "a.bin"}, &ids), "");
  ASSERT_TRUE(d.wait(transfer_where([](const J& p) { return p["pending_files"] == 1 && p["pending_bytes"] == stored(1000); })));
  // Lets the pass that reported the new file finish, so that fewer of its events mix with those of
  // the pause.
  d.drain(300ms);

  auto paused = d.call("file_transfer_pause", {{"paused", true}});
  ASSERT_TRUE(paused.ok());
  EXPECT_TRUE(paused.value->is_null());
  ASSERT_GE(count_events(paused.lines, "files-transfer"), 1u);  // a pass may still be reporting
  // The last event is the one to check, since an earlier one may come from a pass that was already
  // running.
  EXPECT_EQ(paused.events.back()["payload"]["paused"], true);
  auto snap = d.call("file_transfer");
  EXPECT_EQ(snap.value->dump(),
            R"({"paused":true,"active":null,"pending_files":1,"pending_bytes":65577,"error":null})");

  auto info = d.call("file_cache_info");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value->dump(),
            R"({"cached_bytes":0,"pending_bytes":65577,"derived_bytes":0,"limit_bytes":1073741824})");
  auto cleared = d.call("file_cache_clear");
  ASSERT_TRUE(cleared.ok());
  // The file's only copy is still waiting for upload and counts as pending, not as cached, so
  // there is nothing to free. The change event is sent all the same.
  EXPECT_EQ(*cleared.value, 0);
  EXPECT_EQ(count_events(cleared.lines, "files-changed"), 1u);

  ASSERT_TRUE(d.call("lock").ok());
  // Uses up events still on their way from before the lock; otherwise they would be counted in the
  // check for silence below.
  d.drain(300ms);
  // Locked: clearing the mark works and pokes, a pass emits nothing.
  auto off = d.call("file_set_offline", {{"id", ids[0]}, {"offline", false}});
  ASSERT_TRUE(off.ok()) << off.error->dump();
  EXPECT_EQ(count_events(off.lines, "files-changed"), 1u);
  EXPECT_EQ(count_events(d.drain(400ms), "files-transfer"), 0u);
  // The opposite direction is refused: setting the mark needs an unlocked vault.
  auto on = d.call("file_set_offline", {{"id", ids[0]}, {"offline", true}});
  ASSERT_TRUE(on.error);
  EXPECT_EQ((*on.error)["code"], "locked");
}

class TwoDevices : public ::testing::Test {
 protected:
  // Belongs to the fixture, while the devices are locals of the test body, so the server outlives
  // the drivers that talk to it.
  LoopbackServer server;

  // A linked vault on `d`; its Secret Key.
  std::string register_on(Device& d) {
    // EXPECT is used because ASSERT can't be used in a function that returns a value. If the vault
    // wasn't made, the key is empty.
    auto r = d.call("create_vault", {{"password", kPassword}, {"email", "pair@example.com"}, {"withRecoveryCode", false}});
    EXPECT_TRUE(r.ok());
    auto c = d.call("sync_connect", {{"email", "pair@example.com"}, {"password", kPassword}, {"inviteCode", ""}, {"mode", "register"}});
    EXPECT_TRUE(c.ok()) << (c.error ? c.error->dump() : "");
    return r.ok() ? (*r.value)["secret_key"].get<std::string>() : std::string();
  }
  std::size_t count(const std::string& method, const std::string& path) { return server.requests(method, path).size(); }
};

TEST_F(TwoDevices, UploadProblemsShowInTheSnapshot) {
  Device a(&server);
  register_on(a);
  // Queued before the import, so that the first reservation meets it. A 404 there is reported as a
  // server too old for file sync.
  server.script({{"path", "/v1/blobs/reserve"}, {"status", 404}, {"json", {{"code", "not_found"}, {"message", "Not Found"}}}});
  write_bytes(a.dir() / "one.bin", 2000, 1);
  write_bytes(a.dir() / "two.bin", 3000, 2);
  std::vector<std::string> ids;
  ASSERT_EQ(a.import({a.dir() / "one.bin", a.dir() / "two.bin"}, &ids), "");
  ASSERT_TRUE(a.wait(transfer_where([](const J& p) { return p["error"] == "服务器版本过旧，暂不支持文件同步，请先升级同步服务"; })));

  // Twice: libcurl repeats a request once on a reused connection that closes.
  for (int i = 0; i < 2; ++i) server.script({{"path", "/v1/blobs/reserve"}, {"drop", true}});
  // Nothing is paused at this point; resuming is used here and below to make the hub run another
  // pass.
  ASSERT_TRUE(a.call("file_transfer_pause", {{"paused", false}}).ok());
  ASSERT_TRUE(a.wait(transfer_where([](const J& p) { return p["error"] == "服务器不可达，恢复后自动继续"; })));

  // Both items lose their blob files: named with their count; back: cleared.
  const fs::path blobs = a.dir() / "blobs", aside = a.dir() / "aside";
  // Moving the whole folder hides both files at once, hence the count of 2 in the message, and
  // moving it back restores them unchanged.
  fs::rename(blobs, aside);
  ASSERT_TRUE(a.call("file_transfer_pause", {{"paused", false}}).ok());
  ASSERT_TRUE(a.wait(transfer_where(
      [](const J& p) { return p["error"] == "2 个文件在本机的数据丢失，无法上传，请在文件保险箱里删除后重新导入"; })));
  fs::rename(aside, blobs);
  // A second drop may still be queued (when the first hit a new connection,
  // nothing was repeated): it costs one more pass.
  a.skip();
  bool clean = false;
  for (int i = 0; i < 3 && !clean; ++i) {
    ASSERT_TRUE(a.call("file_transfer_pause", {{"paused", false}}).ok());
    clean = a.wait(transfer_where([](const J& p) { return p["error"].is_null() && p["pending_files"] == 0; }), 5s)
                .has_value();
  }
  EXPECT_TRUE(clean);
  // One such request is made for each file, in the pass that gets through. The failed attempts
  // before it added none.
  EXPECT_EQ(count("POST", "/v1/blobs/missing"), 2u);
}

TEST_F(TwoDevices, ThumbnailsOfflineOriginalsAndTheCacheLimit) {
  if (std::system("command -v convert >/dev/null") != 0) GTEST_SKIP() << "imagemagick missing";
  Device a(&server);
  const std::string key = register_on(a);
  ASSERT_EQ(std::system(("convert -size 640x480 gradient:red-blue " + (a.dir() / "photo.png").string()).c_str()), 0);
  write_bytes(a.dir() / "r1.bin", 300 * 1024, 1);
  write_bytes(a.dir() / "r2.bin", 500 * 1024, 2);
  write_bytes(a.dir() / "r3.bin", 500 * 1024, 3);
  std::vector<std::string> ids;
  ASSERT_EQ(a.import({a.dir() / "photo.png", a.dir() / "r1.bin", a.dir() / "r2.bin", a.dir() / "r3.bin"}, &ids), "");
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  // Waits for one request per imported file. Reading events in between keeps the loop from
  // spinning, and the assertion ends the test instead of letting it hang.
  while (count("POST", "/v1/blobs/missing") < 4) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    a.drain(50ms);
  }

  // B: a 1 MiB cache (below what the settings page allows), on a metered link.
  Device b(&server, {"--metered"}, J{{"file_cache_mb", 1}});
  auto joined = b.call("sync_login_new_device", {{"email", "pair@example.com"}, {"password", kPassword}, {"secretKey", key}});
  ASSERT_TRUE(joined.ok()) << joined.error->dump();
  // The items have to arrive first: file_set_offline below needs their ids on this device.
  ASSERT_TRUE(b.poll("list_items", [](const J& v) { return v.size() == 4u; }));
  // Thumbnails come on any network; originals stay on the server.
  ASSERT_TRUE(b.poll("file_cache_info", [](const J& v) { return v["derived_bytes"] > 0; }));
  const auto cached = [&b] { return (*b.call("file_cache_info").value)["cached_bytes"].get<std::uint64_t>(); };

  ASSERT_TRUE(b.call("file_set_offline", {{"id", ids[1]}, {"offline", true}}).ok());
  // Gives a pass time to run; on a metered link the offline mark alone must not fetch the
  // original.
  b.drain(600ms);
  EXPECT_EQ(cached(), 0u);

  b.post({{"metered", false}});
  b.skip();
  // The mark is already set. Setting it again starts a pass, now that the link is no longer
  // metered.
  ASSERT_TRUE(b.call("file_set_offline", {{"id", ids[1]}, {"offline", true}}).ok());
  ASSERT_TRUE(b.wait(transfer_where([](const J& p) {
    return !p["active"].is_null() && p["active"]["direction"] == "download" && p["active"]["name"] == "r1.bin";
  })));
  // These are 327721 and 524329 bytes. All three files come to 1376379, above the 1 MiB limit of
  // 1048576, while r1 with one of the others is 852050 and fits.
  const std::uint64_t r1 = stored(300 * 1024), r = stored(500 * 1024);
  ASSERT_TRUE(b.poll("file_cache_info", [r1](const J& v) { return v["cached_bytes"] == r1; }));

  // A paused pass still downloads.
  ASSERT_TRUE(b.call("file_transfer_pause", {{"paused", true}}).ok());
  ASSERT_TRUE(b.call("file_set_offline", {{"id", ids[2]}, {"offline", true}}).ok());
  ASSERT_TRUE(b.poll("file_cache_info", [&](const J& v) { return v["cached_bytes"] == r1 + r; }));
  ASSERT_TRUE(b.call("file_set_offline", {{"id", ids[3]}, {"offline", true}}).ok());
  // The total is over the limit, yet all three stay, because files marked offline aren't evicted.
  ASSERT_TRUE(b.poll("file_cache_info", [&](const J& v) { return v["cached_bytes"] == r1 + 2 * r; }));

  // Unmarked while locked, so that one pass sees both: the least recently
  // used (r2) goes, which is enough; r3 and the offline r1 stay.
  ASSERT_TRUE(b.call("lock").ok());
  ASSERT_TRUE(b.call("file_set_offline", {{"id", ids[2]}, {"offline", false}}).ok());
  ASSERT_TRUE(b.call("file_set_offline", {{"id", ids[3]}, {"offline", false}}).ok());
  auto unlocked = b.call("unlock_with_password", {{"password", kPassword}, {"secretKey", key}});
  ASSERT_TRUE(unlocked.ok()) << unlocked.error->dump();
  ASSERT_TRUE(b.poll("file_cache_info", [&](const J& v) { return v["cached_bytes"] == r1 + r; }));
  b.drain(300ms);
  // Checked again after a pause because poll accepts the first matching answer; a further eviction
  // would show here.
  EXPECT_EQ(cached(), r1 + r);
}

TEST_F(TwoDevices, ADamagedBlobIsNeverTakenForAGoodOne) {
  Device a(&server);
  const std::string key = register_on(a);
  write_bytes(a.dir() / "doc.bin", 5000, 7);
  std::vector<std::string> ids;
  ASSERT_EQ(a.import({a.dir() / "doc.bin"}, &ids), "");
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  while (count("POST", "/v1/blobs/missing") < 1) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    a.drain(50ms);
  }

  Device b(&server);
  auto joined = b.call("sync_login_new_device", {{"email", "pair@example.com"}, {"password", kPassword}, {"secretKey", key}});
  ASSERT_TRUE(joined.ok()) << joined.error->dump();
  ASSERT_TRUE(b.poll("list_items", [](const J& v) { return v.size() == 1u; }));
  // Counts downloads on the server's side, which tells a file served from the cache from one
  // fetched again.
  const auto fetches = [this] {
    std::size_t n = 0;
    for (const auto& r : server.log())
      if (r["method"] == "GET" && r["path"].get<std::string>().starts_with("/v1/blobs/")) ++n;
    return n;
  };
  const auto cached = [&b] { return (*b.call("file_cache_info").value)["cached_bytes"].get<std::uint64_t>(); };
  const auto open = [&b, &ids] { return b.call("file_content", {{"id", ids[0]}}); };
  // The ASSERT leaves just this lambda, and keeps the line below from reading an error that isn't
  // there.
  const auto expect_integrity = [](const CmdDriver::Reply& r) {
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ((*r.error)["code"], "integrity");
  };

  // A reply with one byte flipped on the way: refused, nothing kept.
  server.script({{"path", "/v1/blobs/"}, {"prefix", true}, {"method", "GET"}, {"flip_at", 200}});
  expect_integrity(open());
  EXPECT_EQ(cached(), 0u);
  // A single request: a damaged reply isn't retried within the same open, but left to the next
  // one.
  EXPECT_EQ(fetches(), 1u);
  // The next open fetches it again and shows the file.
  ASSERT_TRUE(open().ok());
  EXPECT_EQ(fetches(), 2u);
  EXPECT_EQ(cached(), stored(5000));

  // The copy on disk damaged afterwards: one refusal drops it, the next open
  // fetches a good one again.
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(b.dir() / "blobs"))
    if (e.is_regular_file()) files.push_back(e.path());
  // Exactly one file is expected, so files[0] is certain to be the blob that gets damaged next.
  ASSERT_EQ(files.size(), 1u);
  {
    // Opening for both reading and writing keeps the rest of the file; output mode alone would
    // empty it.
    std::fstream io(files[0], std::ios::in | std::ios::out | std::ios::binary);
    io.seekg(100);
    const char c = static_cast<char>(io.get());
    // Reading moved the position to 101, so it is set back to overwrite the same byte. The seek is
    // also required when a file stream turns from reading to writing.
    io.seekp(100);
    // Inverting all bits gives a different byte whatever the old one was.
    io.put(static_cast<char>(~c));
  }
  expect_integrity(open());
  EXPECT_FALSE(fs::exists(files[0]));
  EXPECT_EQ(cached(), 0u);
  ASSERT_TRUE(open().ok());
  // The third download replaces the dropped copy: the first was refused, the second was damaged on
  // disk.
  EXPECT_EQ(fetches(), 3u);
  EXPECT_EQ(cached(), stored(5000));
}

}  // namespace
}  // namespace zq::app::test
