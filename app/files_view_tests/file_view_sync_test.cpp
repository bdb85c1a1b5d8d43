// Content and exports of files whose chunks another device holds: two
// driver processes against the loopback sync server.

#include <thread>

#include "files_view_fixture.hpp"
#include "loopback_sync_server.hpp"

namespace zq::app::test {
namespace {

using namespace std::chrono_literals;
using zq::sync::testing::LoopbackServer;

constexpr const char* kTimings = "period=600000,quiet=300,poll=100,read=30000,backoff=100,backoff-max=400,connect=1000";
constexpr auto kLong = 30s;

std::vector<std::string> linked(const LoopbackServer& server, bool hub) {
  std::vector<std::string> a = {"--server", server.url(), "--sync-worker", "--sync-timing", kTimings};
  if (hub) {
    // Uploads run on pokes only.
    for (const char* x : {"--file-hub", "--file-period-ms", "600000"}) a.push_back(x);
  }
  return a;
}

// Polls `cmd` on `d` until `pred` accepts its answer (at most kLong).
bool poll(ViewDevice& d, const std::string& cmd, const std::function<bool(const J&)>& pred) {
  return d.driver().poll(cmd, pred, kLong).has_value();
}

TEST(FileViewTwoDevices, ContentAndExportFetchChunksHeldElsewhere) {
  LoopbackServer server;
  ViewDevice a(linked(server, true), false);
  auto made = a.call("create_vault", {{"password", kPassword}, {"email", "pair@example.com"}, {"withRecoveryCode", false}});
  ASSERT_TRUE(made.ok());
  auto connected = a.call("sync_connect", {{"email", "pair@example.com"}, {"password", kPassword}, {"inviteCode", ""}, {"mode", "register"}});
  ASSERT_TRUE(connected.ok()) << connected.error->dump();
  const std::string key = (*made.value)["secret_key"];

  const std::string two = pattern(4 * 1024 * 1024 + 100, 5);  // two chunks
  const std::string one = pattern(70'000, 6);
  write_file(a.dir() / "two.bin", two);
  write_file(a.dir() / "one.bin", one);
  auto ids = a.import({a.dir() / "two.bin", a.dir() / "one.bin"});
  ASSERT_EQ(ids.size(), 2u);
  // Each uploaded item ends with the server's list of what it lacks.
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  while (server.requests("POST", "/v1/blobs/missing").size() < 2) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(poll(a, "file_transfer", [](const J& t) { return t["pending_files"] == 0 && t["active"].is_null(); }));

  // B: no file passes, so every chunk stays on the server until asked for.
  ViewDevice b(linked(server, false), false);
  auto joined = b.call("sync_login_new_device", {{"email", "pair@example.com"}, {"password", kPassword}, {"secretKey", key}});
  ASSERT_TRUE(joined.ok()) << joined.error->dump();
  ASSERT_TRUE(poll(b, "list_items", [](const J& v) { return v.size() == 2u; }));
  auto detail = b.call("file_get", {{"id", ids[0]}});
  ASSERT_TRUE(detail.ok());
  EXPECT_EQ((*detail.value)["local"], false);

  auto content = b.call("file_content", {{"id", ids[0]}});
  ASSERT_TRUE(content.bytes_base64) << (content.error ? content.error->dump() : "");
  EXPECT_EQ(b64decode(*content.bytes_base64), two);
  std::vector<std::string> order;
  for (const auto& l : content.lines)
    if (l.contains("event") && (l["event"] == "file-download-progress" || l["event"] == "files-changed"))
      order.push_back(l["event"] == "files-changed" ? "changed" : l["payload"].dump());
  EXPECT_EQ(order, (std::vector<std::string>{R"({"item_id":")" + ids[0] + R"(","done":1,"total":2})",
                                             R"({"item_id":")" + ids[0] + R"(","done":2,"total":2})", "changed"}));
  EXPECT_EQ((*b.call("file_get", {{"id", ids[0]}}).value)["local"], true);
  // Local now: no download, no events.
  auto again = b.call("file_content", {{"id", ids[0]}});
  EXPECT_TRUE(events_of(again, "file-download-progress").empty());

  // A cancelled export fetches nothing; an answered one fetches, then writes.
  auto cancelled = b.call("file_export", {{"id", ids[1]}});
  ASSERT_TRUE(cancelled.ok());
  EXPECT_TRUE(events_of(cancelled, "file-download-progress").empty());
  EXPECT_EQ((*b.call("file_get", {{"id", ids[1]}}).value)["local"], false);
  b.answer_dialog((b.dir() / "one-copy.bin").string());
  auto exported = b.call("file_export", {{"id", ids[1]}});
  ASSERT_TRUE(exported.ok()) << exported.error->dump();
  EXPECT_EQ(events_of(exported, "file-download-progress"),
            std::vector<J>({{{"item_id", ids[1]}, {"done", 1}, {"total", 1}}}));
  EXPECT_EQ(events_of(exported, "files-changed").size(), 1u);
  EXPECT_EQ(read_file(b.dir() / "one-copy.bin"), one);
  for (auto& e : fs::directory_iterator(b.dir()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".zq-export")) << e.path();
}

}  // namespace
}  // namespace zq::app::test
