// Background sync through the headless driver: the worker, the real-time
// channel and the connection commands against the loopback sync server,
// with every waiting time shortened. Two devices are two driver processes
// against one server.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"
#include "cmd_driver.hpp"
#include "loopback_sync_server.hpp"
#include "ssh_keygen.hpp"

#include <zq/core/sync/error.hpp>

namespace zq::app::test::sync_driver_test {
namespace {

using namespace std::chrono_literals;
using zq::sync::testing::LoopbackServer;
using zq::test::CmdDriver;
using J = CmdDriver::Json;

// No period cycles, short quiet period and pauses. The read limit is above
// the loopback server's default ping interval (20 s).
constexpr const char* kTimings = "period=600000,quiet=1000,poll=100,read=30000,backoff=100,backoff-max=400,connect=1000";
constexpr auto kLong = 20s;  // an upper bound for things that happen at once
constexpr const char* kPassword = "correct horse battery";

const std::string kOffStatus =
    R"({"phase":"off","last_sync_at":null,"message":null,"last_conflicts":0,"realtime":false})";

// One device: a driver process with the worker, over its own folder.
class Device {
 public:
  Device(const LoopbackServer& server, const std::string& timings = kTimings, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--cheap-kdf", "--server", server.url(), "--sync-worker", "--sync-timing", timings};
    args.insert(args.end(), extra.begin(), extra.end());
    driver_ = std::make_unique<CmdDriver>(ZQ_TORVANEL_CMD, dir_.path(), std::nullopt, args);
  }

  CmdDriver::Reply call(const std::string& cmd, const J& args = J::object()) {
    auto r = driver_->call(cmd, args);
    lines_.insert(lines_.end(), r.lines.begin(), r.lines.end());
    return r;
  }

  // The next line after the cursor that `match` accepts, reading on as long
  // as needed (at most `timeout`); the cursor moves past it.
  std::optional<J> wait(const std::function<bool(const J&)>& match, std::chrono::milliseconds timeout = kLong) {
    for (; cursor_ < lines_.size(); ++cursor_)
      if (match(lines_[cursor_])) return lines_[cursor_++];
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() < 0) return std::nullopt;
      auto l = driver_->wait_for([](const J&) { return true; }, left);
      if (!l) return std::nullopt;
      lines_.push_back(*l);
      cursor_ = lines_.size();
      if (match(*l)) return l;
    }
  }
  // Reads whatever arrives within `d` (for checks that something did not happen).
  void drain(std::chrono::milliseconds d) { (void)wait([](const J&) { return false; }, d); }
  // Forget the lines read so far.
  void skip() { cursor_ = lines_.size(); }
  // Lines after the cursor (read so far).
  std::vector<J> unread() const { return {lines_.begin() + static_cast<long>(cursor_), lines_.end()}; }

  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::unique_ptr<CmdDriver> driver_;
  std::vector<J> lines_;
  std::size_t cursor_ = 0;
};

bool is_event(const J& l, std::string_view name) { return l.contains("event") && l["event"] == name; }

std::function<bool(const J&)> status_where(std::function<bool(const J&)> pred) {
  return [pred](const J& l) { return is_event(l, "sync-status") && pred(l["payload"]); };
}
std::function<bool(const J&)> phase_is(std::string phase) {
  return status_where([phase](const J& p) { return p["phase"] == phase; });
}
std::function<bool(const J&)> realtime_is(bool on) {
  return status_where([on](const J& p) { return p["realtime"] == on; });
}

// create_vault; the Secret Key.
std::string create_vault(Device& d, const std::string& email) {
  auto r = d.call("create_vault", {{"password", kPassword}, {"email", email}, {"withRecoveryCode", false}});
  EXPECT_TRUE(r.ok()) << (r.error ? r.error->dump() : "");
  return r.ok() ? (*r.value)["secret_key"].get<std::string>() : std::string();
}

// A new vault linked to a new account; its Secret Key.
std::string create_and_register(Device& d, const std::string& email) {
  const std::string key = create_vault(d, email);
  auto r = d.call("sync_connect", {{"email", email}, {"password", kPassword}, {"inviteCode", ""}, {"mode", "register"}});
  EXPECT_TRUE(r.ok()) << (r.error ? r.error->dump() : "");
  return key;
}

std::size_t count(const LoopbackServer& s, const std::string& method, const std::string& path) {
  return s.requests(method, path).size();
}

// Waits until the server's log holds at least `n` such requests.
bool await_requests(const LoopbackServer& s, const std::string& method, const std::string& path, std::size_t n,
                    std::chrono::milliseconds timeout = kLong) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (count(s, method, path) < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string make_item(Device& d, const std::string& name, const std::string& key) {
  auto r = d.call("create_item", {{"itemType", "api_key"}, {"data", {{"name", name}, {"key", key}}}});
  EXPECT_TRUE(r.ok()) << (r.error ? r.error->dump() : "");
  return r.ok() ? (*r.value)["id"].get<std::string>() : std::string();
}

void expect_error(const CmdDriver::Reply& r, std::string_view code, std::optional<std::string_view> message = {}) {
  ASSERT_TRUE(r.error.has_value()) << (r.value ? r.value->dump() : "");
  EXPECT_EQ((*r.error)["code"], code) << r.error->dump();
  if (message) {
    EXPECT_EQ((*r.error)["message"], *message) << r.error->dump();
  }
}

TEST(SyncDriver, UnlinkedDeviceReportsOffOnEveryTrigger) {
  LoopbackServer server;
  Device d(server);

  auto info = d.call("sync_info");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value->dump(), R"({"default_server":")" + server.url() + R"(","remote":null,"status":)" + kOffStatus + "}");

  d.call("sync_now");
  auto off = d.wait(phase_is("off"));
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)["payload"].dump(), kOffStatus);

  // A vault that was never linked: the same, and disconnecting it succeeds.
  create_vault(d, "solo@example.com");
  ASSERT_TRUE(d.wait(phase_is("off")));
  ASSERT_TRUE(d.call("sync_disconnect").ok());
  ASSERT_TRUE(d.wait(phase_is("off")));
  EXPECT_TRUE(server.log().empty()) << server.log().dump();
}

TEST(SyncDriver, ConnectLinksAndTheChannelOpens) {
  LoopbackServer server;
  Device d(server);
  create_and_register(d, "a@example.com");

  // An empty invite code is no invite code.
  auto reg = server.requests("POST", "/v1/auth/register");
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_TRUE(J::parse(reg[0]["body"].get<std::string>())["invite_code"].is_null());

  ASSERT_TRUE(d.wait(realtime_is(true)));
  ASSERT_TRUE(d.wait(phase_is("idle")));
  auto events = server.requests("GET", "/v1/events");
  ASSERT_GE(events.size(), 1u);
  EXPECT_TRUE(events[0]["headers"]["authorization"].get<std::string>().starts_with("Bearer "));
  EXPECT_FALSE(events[0]["headers"].contains("user-agent")) << events[0]["headers"].dump();

  // The link can restart the channel once more (a new connection starts
  // closed); on a slow machine the cycle ends before it is open again. What
  // counts is that it opens and sync_info then says so.
  auto info = d.call("sync_info");
  for (const auto until = std::chrono::steady_clock::now() + kLong;
       info.ok() && !(*info.value)["status"]["realtime"].get<bool>() && std::chrono::steady_clock::now() < until;
       info = d.call("sync_info"))
    d.wait(realtime_is(true), 1s);
  ASSERT_TRUE(info.ok());
  const J& remote = (*info.value)["remote"];
  EXPECT_EQ(remote["server_url"], server.url());
  EXPECT_EQ(remote["email"], "a@example.com");
  EXPECT_EQ(remote["role"], "admin");
  EXPECT_TRUE((*info.value)["status"]["realtime"].get<bool>());

  // Locked: a trigger sends nothing and changes no status.
  ASSERT_TRUE(d.call("lock").ok());
  d.drain(300ms);
  d.skip();
  server.clear_log();
  d.call("sync_now");
  d.drain(500ms);
  for (const auto& l : d.unread()) EXPECT_FALSE(is_event(l, "sync-status")) << l.dump();
  EXPECT_TRUE(server.log().empty()) << server.log().dump();

  ASSERT_TRUE(d.call("unlock_with_password", {{"password", kPassword}}).ok());
  ASSERT_TRUE(d.wait(phase_is("idle")));
  d.drain(300ms);
  d.skip();

  // Ten changes in a row: one cycle once they have settled.
  server.clear_log();
  for (int i = 0; i < 10; ++i) make_item(d, "key " + std::to_string(i), "sk-" + std::to_string(i));
  ASSERT_TRUE(d.wait(phase_is("idle")));
  d.drain(800ms);
  EXPECT_EQ(count(server, "POST", "/v1/sync"), 1u);
  EXPECT_EQ(count(server, "GET", "/v1/sync"), 1u);

  // Disconnected: the device is revoked, the status is off, the channel
  // reads as closed. The two changes of status come in either order.
  ASSERT_TRUE(d.call("sync_disconnect").ok());
  ASSERT_TRUE(d.wait(status_where([](const J& p) { return p["phase"] == "off" && p["realtime"] == false; })));
  EXPECT_EQ(server.requests("DELETE", "/v1/devices/" + remote["device_id"].get<std::string>()).size(), 1u);
  info = d.call("sync_info");
  EXPECT_TRUE((*info.value)["remote"].is_null());
  // The old connection ends when it next hears from the server, and nothing
  // opens again.
  server.control("POST", "/_test/events/send", {{"text", "{}"}});
  d.drain(500ms);
  for (const auto& l : d.unread()) EXPECT_FALSE(realtime_is(true)(l)) << l.dump();
  EXPECT_FALSE(d.call("sync_info").value->at("status")["realtime"].get<bool>());
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  while (!server.control("GET", "/_test/events").empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the old connection stayed open";
    std::this_thread::sleep_for(20ms);
  }
}

TEST(SyncDriver, TwoDevicesFollowEachOther) {
  LoopbackServer server;
  Device a(server), b(server);
  const std::string key = create_and_register(a, "pair@example.com");
  ASSERT_TRUE(a.wait(phase_is("idle")));
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(make_item(a, "shared " + std::to_string(i), "v0"));
  ASSERT_TRUE(a.wait(phase_is("idle")));

  // B builds its vault from the account, with the key retyped.
  std::string retyped = key;
  std::replace(retyped.begin(), retyped.end(), '-', ' ');
  std::transform(retyped.begin(), retyped.end(), retyped.begin(), [](unsigned char c) { return std::tolower(c); });
  auto joined = b.call("sync_login_new_device", {{"email", "pair@example.com"}, {"password", kPassword}, {"secretKey", retyped}});
  ASSERT_TRUE(joined.ok()) << joined.error->dump();
  ASSERT_TRUE(b.wait(realtime_is(true)));
  // A's items arrive with B's first cycle, or with the event of A's push
  // when that came later.
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  for (;;) {
    auto listed = b.call("list_items");
    ASSERT_TRUE(listed.ok());
    if (listed.value->size() == 3u) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << listed.value->dump();
    b.drain(100ms);
  }
  b.drain(300ms);
  b.skip();
  a.drain(300ms);
  a.skip();

  // A change on either side reaches the other through the channel.
  make_item(a, "from a", "x");
  ASSERT_TRUE(b.wait([](const J& l) { return is_event(l, "items-changed"); }));
  make_item(b, "from b", "y");
  ASSERT_TRUE(a.wait([](const J& l) { return is_event(l, "items-changed"); }));
  ASSERT_TRUE(a.wait(phase_is("idle")));
  ASSERT_TRUE(b.wait(phase_is("idle")));
  b.drain(600ms);
  a.drain(600ms);
  a.skip();
  b.skip();
  const auto last_ok = b.call("sync_info").value->at("status")["last_sync_at"];
  ASSERT_TRUE(last_ok.is_number());

  // B's next push is lost on the way: offline, with the last success kept.
  server.script({{"path", "/v1/sync"}, {"method", "POST"}, {"drop", true}});
  for (const auto& id : ids) ASSERT_TRUE(b.call("update_item", {{"id", id}, {"data", {{"name", "b edit"}, {"key", "vb"}}}}).ok());
  // The offline status keeps the time of the last success, which the status
  // before it carries: on a loaded machine one more cycle (a late event) may
  // succeed after `last_ok` was read.
  J kept = last_ok;
  auto offline = b.wait([&kept](const J& l) {
    if (!is_event(l, "sync-status")) return false;
    if (l["payload"]["phase"] == "offline") return true;
    kept = l["payload"]["last_sync_at"];
    return false;
  });
  ASSERT_TRUE(offline);
  EXPECT_EQ((*offline)["payload"]["message"], "服务器不可达，恢复后自动同步");
  EXPECT_EQ((*offline)["payload"]["last_sync_at"], kept);
  EXPECT_GE(kept.get<std::int64_t>(), last_ok.get<std::int64_t>());

  // A edits the same items; its push tells B, whose own push then meets
  // three conflicts that the merge resolves.
  for (const auto& id : ids) ASSERT_TRUE(a.call("update_item", {{"id", id}, {"data", {{"name", "a edit"}, {"key", "va"}}}}).ok());
  auto merged = b.wait(status_where([](const J& p) { return p["phase"] == "idle" && p["last_conflicts"] == 3; }));
  ASSERT_TRUE(merged);
  EXPECT_EQ((*merged)["payload"]["message"], "有 3 处冲突已自动处理");

  // Revoking B on the server: B hears of it and its next cycle meets 401.
  const std::string b_device = b.call("sync_info").value->at("remote")["device_id"].get<std::string>();
  b.skip();
  server.control("POST", "/_test/revoke", {{"device_id", b_device}});
  auto revoked = b.wait(phase_is("error"));
  ASSERT_TRUE(revoked);
  EXPECT_EQ((*revoked)["payload"]["message"], "本设备已被吊销或登录已失效，请重新登录");
}

// The agent keeps the keys it offers between requests: a key that arrives
// by sync is offered at once, not only after a change made on this device.
TEST(SyncDriver, AKeyPulledFromAnotherDeviceIsOfferedByTheAgent) {
  namespace kg = zq::ssh::test;
  // Each driver's agent socket beside its own vault.
  std::optional<std::string> runtime;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR")) runtime = r;
  ::unsetenv("XDG_RUNTIME_DIR");
  struct Restore {
    std::optional<std::string>& value;
    ~Restore() {
      if (value) ::setenv("XDG_RUNTIME_DIR", value->c_str(), 1);
    }
  } restore{runtime};

  LoopbackServer server;
  Device a(server), b(server);
  const std::string key = create_and_register(a, "keys@example.com");
  ASSERT_TRUE(a.wait(phase_is("idle")));
  auto joined = b.call("sync_login_new_device", {{"email", "keys@example.com"}, {"password", kPassword}, {"secretKey", key}});
  ASSERT_TRUE(joined.ok()) << joined.error->dump();
  ASSERT_TRUE(b.wait(realtime_is(true)));

  const std::string listing = "SSH_AUTH_SOCK=" + kg::q((b.dir() / "agent.sock").string()) + " ssh-add -L 2>&1";
  // B's agent has read its (empty) list once before the key exists.
  ASSERT_NE(kg::run(listing).out.find("no identities"), std::string::npos) << kg::run(listing).out;

  const std::string file = (a.dir() / "pulled-key").string();
  ASSERT_EQ(kg::run("ssh-keygen -q -t ed25519 -N '' -C pulled -f " + kg::q(file) + " </dev/null").status, 0);
  auto imported = a.call("ssh_import", {{"path", file}, {"name", "pulled"}});
  ASSERT_TRUE(imported.ok()) << imported.error->dump();
  ASSERT_TRUE(b.wait([](const J& l) { return is_event(l, "items-changed"); }));

  const std::string pub = kg::run("cut -d' ' -f2 " + kg::q(file + ".pub")).out;
  ASSERT_FALSE(pub.empty());
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  std::string out;
  while ((out = kg::run(listing).out).find(pub.substr(0, pub.size() - 1)) == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << out;
    b.drain(100ms);
  }
}

TEST(SyncDriver, RollbackAndUnreachableServer) {
  LoopbackServer server;
  Device d(server);
  create_and_register(d, "r@example.com");
  ASSERT_TRUE(d.wait(phase_is("idle")));
  d.drain(300ms);
  server.clear_log();
  make_item(d, "one", "1");
  make_item(d, "two", "2");
  // The push, then the pull that moves this device's cursor up.
  ASSERT_TRUE(await_requests(server, "POST", "/v1/sync", 1));
  ASSERT_TRUE(await_requests(server, "GET", "/v1/account", 1));
  d.drain(300ms);
  d.skip();

  server.control("POST", "/_test/rollback", {{"email", "r@example.com"}, {"revision", 0}});
  d.call("sync_now");
  auto rolled = d.wait(phase_is("error"));
  ASSERT_TRUE(rolled);
  EXPECT_EQ((*rolled)["payload"]["message"], sync::SyncError::Rollback().message());

  // With the server gone, disconnecting still succeeds.
  server.stop();
  ASSERT_TRUE(d.call("sync_disconnect").ok());
  ASSERT_TRUE(d.wait(phase_is("off")));
}

TEST(SyncDriver, ChannelFramesAndSilence) {
  LoopbackServer server;
  // Pings every 100 ms keep a connection with a 600 ms read limit open.
  server.control("POST", "/_test/events", {{"ping_interval", 0.1}});
  Device d(server, "period=600000,quiet=1500,poll=100,read=600,backoff=100,backoff-max=400,connect=1000");
  create_and_register(d, "c@example.com");
  ASSERT_TRUE(d.wait(realtime_is(true)));
  ASSERT_TRUE(d.wait(phase_is("idle")));
  // (The first generation's thread may have connected too, just before the
  // restart: what counts is that nothing reconnects.)
  d.drain(300ms);
  const auto connections = count(server, "GET", "/v1/events");
  d.drain(1500ms);
  EXPECT_EQ(count(server, "GET", "/v1/events"), connections);

  // Junk text, another shape and binary data wake nothing; each event kind
  // runs a cycle.
  server.clear_log();
  server.control("POST", "/_test/events/send", {{"text", "not json"}});
  server.control("POST", "/_test/events/send", {{"text", R"({"type":"other"})"}});
  server.control("POST", "/_test/events/send", {{"binary", "eyJ0eXBlIjoiZGV2aWNlX3Jldm9rZWQifQ=="}});
  d.drain(500ms);
  EXPECT_EQ(count(server, "GET", "/v1/sync"), 0u);
  server.control("POST", "/_test/events/send", {{"text", R"({"type":"revision","revision":7})"}});
  ASSERT_TRUE(await_requests(server, "GET", "/v1/sync", 1));
  server.control("POST", "/_test/events/send", {{"text", R"({"type":"device_revoked"})"}});
  ASSERT_TRUE(await_requests(server, "GET", "/v1/sync", 2));
  d.drain(400ms);
  EXPECT_EQ(count(server, "GET", "/v1/sync"), 2u);

  // Silence: the connection ends after the read limit and comes back, with
  // a cycle.
  d.skip();
  server.clear_log();
  server.control("POST", "/_test/events", {{"silent", true}});
  ASSERT_TRUE(d.wait(realtime_is(false)));
  ASSERT_TRUE(d.wait(realtime_is(true)));
  ASSERT_TRUE(await_requests(server, "GET", "/v1/sync", 1));
  server.control("POST", "/_test/events", {{"silent", false}});

  // Linking again inside the quiet period of a change: the restart of the
  // channel is not lost among the absorbed triggers. And the superseded
  // connection, still open meanwhile, never clears the flag the new one set.
  d.drain(300ms);
  d.skip();
  make_item(d, "during quiet", "q");
  ASSERT_TRUE(d.call("sync_connect", {{"email", "c@example.com"}, {"password", kPassword}, {"mode", "login"}}).ok());
  const std::string new_device = d.call("sync_info").value->at("remote")["device_id"].get<std::string>();
  // The new device connects (the old connection may be gone already: the
  // push of the change, made with the new token, reached it as an event).
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  auto connected = [&] {
    for (const auto& c : server.control("GET", "/_test/events"))
      if (c["device_id"] == new_device) return true;
    return false;
  };
  while (!connected()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(20ms);
  }
  d.drain(300ms);
  d.skip();
  server.control("POST", "/_test/events/send", {{"text", "{}"}});  // the old one notices and closes
  d.drain(800ms);
  const auto tail = d.unread();
  for (const auto& l : tail) EXPECT_FALSE(realtime_is(false)(l)) << l.dump();
  EXPECT_TRUE(d.call("sync_info").value->at("status")["realtime"].get<bool>());
  const auto left = server.control("GET", "/_test/events");
  ASSERT_EQ(left.size(), 1u) << left.dump();
  EXPECT_EQ(left[0]["device_id"], new_device);
}

TEST(SyncDriver, ChannelRefusalsBackOffAndTimeOut) {
  LoopbackServer server;
  Device d(server, "period=600000,quiet=300,poll=100,read=5000,backoff=100,backoff-max=800,connect=300");
  create_and_register(d, "b@example.com");
  ASSERT_TRUE(d.wait(realtime_is(true)));

  // Three refusals then a redirect, which is not followed. The pause doubles
  // after every ending (1 unit after the close below, then 2, 4, 8) up to
  // its cap of 8 units. The bounds below start one step lower: the channel
  // thread that registration restarts may connect after the first one did,
  // and its first attempt, which follows no pause, then meets the first
  // refusal.
  server.clear_log();
  for (int i = 0; i < 3; ++i) server.script({{"path", "/v1/events"}, {"status", 401}, {"json", {{"code", "unauthorized"}, {"message", "no"}}}});
  server.script({{"path", "/v1/events"}, {"status", 302}, {"headers", {{"Location", "/v1/elsewhere"}}}});
  server.control("POST", "/_test/events/close");
  ASSERT_TRUE(await_requests(server, "GET", "/v1/events", 5, 30s));
  std::vector<double> at;
  for (const auto& e : server.requests("GET", "/v1/events")) at.push_back(e["at"].get<double>());
  for (std::size_t i = 1; i < at.size(); ++i) {
    const double at_least = std::min(100.0 * static_cast<double>(1 << (i - 1)), 800.0);
    const double at_most = std::min(200.0 * static_cast<double>(1 << (i - 1)), 800.0);
    EXPECT_GE(at[i] - at[i - 1], at_least - 20) << "pause " << i;
    EXPECT_LT(at[i] - at[i - 1], at_most + 5000) << "pause " << i;  // loose: a loaded machine is slow
  }
  EXPECT_EQ(count(server, "GET", "/v1/elsewhere"), 0u);
  ASSERT_TRUE(d.wait(realtime_is(true)));

  // A stalled upgrade ends at the connect limit, not when the server answers.
  server.clear_log();
  server.script({{"path", "/v1/events"}, {"delay", 30}, {"status", 500}});
  server.control("POST", "/_test/events/close");
  ASSERT_TRUE(await_requests(server, "GET", "/v1/events", 2, 10s));
}

// A throwaway CA with a server certificate for 127.0.0.1, and a self-signed
// certificate, made with the openssl tool for this run.
struct Certificates {
  TempDir dir;
  std::string path(const char* name) const { return (dir.path() / name).string(); }
  Certificates() {
    const std::string d = dir.path().string();
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    const std::string script =
        "set -e; cd '" + d + "'; exec >openssl.log 2>&1;"
        "openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 1 -subj /CN=Torvanel-Test-CA;"
        "openssl req" + ec + " -keyout server.key -out server.csr -subj /CN=127.0.0.1;"
        "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' >ext.cnf;"
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1 -extfile ext.cnf;"
        "openssl req -x509" + ec + " -keyout self.key -out self.pem -days 1 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1";
    if (std::system(("sh -c \"" + script + "\"").c_str()) != 0) throw std::runtime_error("openssl failed in " + d);
  }
};

TEST(SyncDriver, SecureChannelTrustsItsRootsOnly) {
  Certificates certs;
  LoopbackServer server({"--cert", certs.path("server.pem"), "--key", certs.path("server.key")}, "https");
  Device d(server, kTimings, {"--sync-root-ca", certs.path("ca.pem")});
  create_and_register(d, "tls@example.com");
  ASSERT_TRUE(d.wait(realtime_is(true)));

  // The server now presents a self-signed certificate: the channel refuses
  // it before any request.
  server.control("POST", "/_test/tls", {{"cert", certs.path("self.pem")}, {"key", certs.path("self.key")}});
  server.clear_log();
  server.control("POST", "/_test/events/close");
  ASSERT_TRUE(d.wait(realtime_is(false)));
  d.drain(800ms);
  for (const auto& l : d.unread()) EXPECT_FALSE(realtime_is(true)(l)) << l.dump();
  EXPECT_EQ(count(server, "GET", "/v1/events"), 0u);
}

TEST(SyncDriver, ConnectionCommandFailures) {
  LoopbackServer server;
  Device d(server);
  expect_error(d.call("sync_connect", {{"email", "x@example.com"}, {"password", kPassword}, {"mode", "register"}}),
               "not_initialized", "本地保险库尚未创建");
  expect_error(d.call("sync_disconnect"), "not_initialized");
  expect_error(d.call("sync_login_new_device", {{"email", "x@example.com"}, {"password", kPassword}, {"secretKey", "not a key"}}),
               "secret_key_format", "Secret Key 格式不正确");
  EXPECT_TRUE(server.log().empty());

  // A failed join leaves no vault file behind and no vault open.
  Device owner(server);
  const std::string key = create_and_register(owner, "o@example.com");
  auto wrong = d.call("sync_login_new_device", {{"email", "o@example.com"}, {"password", "wrong"}, {"secretKey", key}});
  expect_error(wrong, "invalid_credentials");
  for (const char* f : {"vault.db", "vault.db-wal", "vault.db-shm"})
    EXPECT_FALSE(std::filesystem::exists(d.dir() / f)) << f;
  EXPECT_FALSE(d.call("status").value->at("initialized").get<bool>());

  // Server codes: known ones pass through, others read `sync` with the
  // server's message.
  create_vault(d, "x@example.com");
  server.control("POST", "/_test/config", {{"require_invite", true}});
  expect_error(d.call("sync_connect", {{"email", "x@example.com"}, {"password", kPassword}, {"inviteCode", "nope"}, {"mode", "register"}}),
               "invite_invalid", "邀请码无效或已使用");
  server.script({{"path", "/v1/auth/register"}, {"status", 418}, {"json", {{"code", "teapot"}, {"message", "我是茶壶"}}}});
  expect_error(d.call("sync_connect", {{"email", "x@example.com"}, {"password", kPassword}, {"mode", "register"}}),
               "sync", "我是茶壶");
  expect_error(d.call("sync_login_new_device", {{"email", "o@example.com"}, {"password", kPassword}, {"secretKey", key}}),
               "already_exists", "本机已有保险库");
  ASSERT_TRUE(d.call("lock").ok());
  expect_error(d.call("sync_disconnect"), "locked");

  // An unreachable server is `network`.
  server.stop();
  ASSERT_TRUE(d.call("unlock_with_password", {{"password", kPassword}}).ok());
  expect_error(d.call("sync_connect", {{"email", "x@example.com"}, {"password", kPassword}, {"mode", "register"}}), "network");
}


// ---- A server that answers wrongly --------------------------------------------

// The status that ends the next cycle (the phase after "syncing").
std::optional<J> next_outcome(Device& d) {
  return d.wait(status_where([](const J& p) { return p["phase"] != "syncing" && p["phase"] != "off"; }));
}

J pull_page(J items, std::int64_t current, bool more = false) {
  return {{"items", std::move(items)}, {"current_revision", current}, {"has_more", more}};
}

TEST(SyncHostile, WrongRepliesAreErrorsNotOffline) {
  LoopbackServer server;
  Device d(server);
  create_and_register(d, "w@example.com");
  ASSERT_TRUE(d.wait(phase_is("idle")));
  d.drain(300ms);
  d.skip();

  auto item = [](std::int64_t revision) {
    return J{{"id", "x"}, {"type_enc", "t"}, {"ciphertext", ""}, {"revision", revision}, {"updated_at", 1}, {"deleted", false}};
  };
  struct Case {
    const char* name;
    J script;  // for GET /v1/sync
    std::string message;
  };
  const std::string bad_format = "响应格式不正确：error decoding response body";
  const Case cases[] = {
      {"not JSON", {{"body", "{\"items\":"}}, bad_format},
      {"wrong types", {{"json", {{"items", "many"}, {"current_revision", "1"}, {"has_more", false}}}}, bad_format},
      {"revision above the head", {{"json", pull_page(J::array({item(50)}), 10)}}, "服务器回复的修订号超出范围"},
      {"negative revision", {{"json", pull_page(J::array({item(-1)}), 10)}},
       "服务器回复的修订号超出范围"},
      {"over the cap, announced", {{"body_size", 40 << 20}}, "服务器回复过大"},
      {"over the cap, streamed", {{"stream_size", 512 << 20}}, "服务器回复过大"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    J script = c.script;
    script["path"] = "/v1/sync";
    script["method"] = "GET";
    server.script(script);
    d.call("sync_now");
    // The outcome of this case's cycle. A cycle that registration started
    // may still end after the call, so earlier outcomes are passed over; a
    // reply taken for good never brings this error, and the wait fails.
    auto outcome = d.wait(status_where([&](const J& p) { return p["phase"] == "error" && p["message"] == c.message; }));
    ASSERT_TRUE(outcome) << "no error status \"" << c.message << "\"";
  }
  // The streamed body: reading stopped near the cap, not at its end.
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  for (;;) {
    auto pulls = server.requests("GET", "/v1/sync");
    if (!pulls.empty() && pulls.back().contains("streamed")) {
      EXPECT_LT(pulls.back()["streamed"].get<std::int64_t>(), std::int64_t{64} << 20);
      break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(20ms);
  }
  // A good reply again: idle.
  d.call("sync_now");
  auto healed = next_outcome(d);
  ASSERT_TRUE(healed);
  EXPECT_EQ((*healed)["payload"]["phase"], "idle");
}

TEST(SyncHostile, CursorStaysWithinWhatArrived) {
  LoopbackServer server;
  Device d(server);
  create_and_register(d, "cur@example.com");
  ASSERT_TRUE(d.wait(phase_is("idle")));
  const auto cursor = [&] { return d.call("sync_info").value->at("remote")["last_seen_revision"].get<std::int64_t>(); };
  // Waits (at most kLong) until the cursor stands at `want`; where it stands.
  const auto cursor_reaches = [&](std::int64_t want) {
    const auto until = std::chrono::steady_clock::now() + kLong;
    std::int64_t at = cursor();
    while (at != want && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
      at = cursor();
    }
    return at;
  };
  make_item(d, "one", "1");
  ASSERT_TRUE(await_requests(server, "POST", "/v1/sync", 1));
  // The cursor takes the pushed item's revision from a later pull, not from
  // the push's reply.
  d.call("sync_now");
  ASSERT_EQ(cursor_reaches(1), 1);

  // A head revision that no item backs does not become the cursor...
  const auto pulls = server.requests("GET", "/v1/sync").size();
  server.script({{"path", "/v1/sync"}, {"method", "GET"},
                 {"json", pull_page(J::array(), std::numeric_limits<std::int64_t>::max())}});
  d.call("sync_now");
  ASSERT_TRUE(await_requests(server, "GET", "/v1/sync", pulls + 1));
  d.drain(300ms);
  EXPECT_EQ(cursor(), 1);
  // ...so the next cycles with the honest server go on.
  make_item(d, "two", "2");
  ASSERT_TRUE(await_requests(server, "POST", "/v1/sync", 2));
  d.call("sync_now");
  EXPECT_EQ(cursor_reaches(2), 2);
}

// A record the page carries but this device cannot use, whether its body
// does not open with the vault key or its envelope holds a type error, is set
// aside: it fails no pull of any device, the cursor passes it, and the devices
// keep following each other.
TEST(SyncHostile, RecordThatDoesNotOpenOrReadIsSetAside) {
  struct Case {
    const char* name;
    const char* email;
    bool opens;    // the record keeps the pushed, good body
    J deleted;
  };
  const Case cases[] = {
      {"a body that does not open", "aside@example.com", false, false},
      {"\"deleted\": \"yes\"", "unread@example.com", true, "yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    Device a(server), b(server);
    const std::string key = create_and_register(a, c.email);
    ASSERT_TRUE(a.wait(phase_is("idle")));
    make_item(a, "before", "1");
    ASSERT_TRUE(await_requests(server, "POST", "/v1/sync", 1));
    ASSERT_TRUE(a.wait(phase_is("idle")));
    const J pushed = J::parse(server.requests("POST", "/v1/sync")[0]["body"].get<std::string>())["items"][0];
    const J ciphertext = c.opens ? pushed["ciphertext"] : J("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    server.control("POST", "/_test/put_item",
                   {{"email", c.email},
                    {"item", {{"id", "0190aaaa-0000-7000-8000-000000000001"}, {"type_enc", pushed["type_enc"]},
                              {"ciphertext", ciphertext}, {"updated_at", 1}, {"deleted", c.deleted}}}});
    a.drain(300ms);
    a.skip();
    make_item(a, "after", "2");
    auto outcome = next_outcome(a);
    ASSERT_TRUE(outcome);
    EXPECT_EQ((*outcome)["payload"]["phase"], "idle") << outcome->dump();
    EXPECT_EQ((*outcome)["payload"]["message"], "有 1 条记录无法解密，已暂时搁置");
    EXPECT_EQ(a.call("sync_info").value->at("remote")["last_seen_revision"], 3);

    // A new device takes the page in one go: both good records around the
    // bad one are listed, and the cursor passed it.
    auto joined = b.call("sync_login_new_device", {{"email", c.email}, {"password", kPassword}, {"secretKey", key}});
    ASSERT_TRUE(joined.ok()) << joined.error->dump();
    auto first = b.wait(status_where([](const J& p) { return p["phase"] == "idle" || p["phase"] == "error"; }));
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["payload"]["phase"], "idle") << first->dump();
    EXPECT_EQ((*first)["payload"]["message"], "有 1 条记录无法解密，已暂时搁置");
    EXPECT_EQ(b.call("list_items").value->size(), 2u);
    EXPECT_EQ(b.call("sync_info").value->at("remote")["last_seen_revision"], 3);

    // Later changes still reach the other device.
    b.skip();
    make_item(a, "later", "3");
    const auto until = std::chrono::steady_clock::now() + kLong;
    while (b.call("list_items").value->size() < 3u && std::chrono::steady_clock::now() < until) {
      b.call("sync_now");
      (void)next_outcome(b);
    }
    EXPECT_EQ(b.call("list_items").value->size(), 3u);
    EXPECT_EQ(b.call("sync_info").value->at("remote")["last_seen_revision"], 4);
  }
}

TEST(SyncHostile, EventBurstCostsAFewCycles) {
  LoopbackServer server;
  Device d(server);
  create_and_register(d, "burst@example.com");
  ASSERT_TRUE(d.wait(realtime_is(true)));
  ASSERT_TRUE(d.wait(phase_is("idle")));
  d.drain(300ms);
  d.skip();
  server.clear_log();
  server.control("POST", "/_test/events/send", {{"text", R"({"type":"revision","revision":1})"}, {"count", 300}});
  ASSERT_TRUE(await_requests(server, "GET", "/v1/sync", 1));
  ASSERT_TRUE(d.wait(phase_is("idle")));
  d.drain(800ms);
  // Events that arrive during a cycle fold into the next one. How many
  // cycles the burst spans depends on how fast this machine reads it against
  // how short a cycle is (four to eight in a sanitizer build beside other
  // tests), so the bound only has to tell folding from one cycle per event.
  EXPECT_LE(count(server, "GET", "/v1/sync"), 20u);
  EXPECT_LE(count(server, "GET", "/v1/account"), 20u);
}

TEST(SyncHostile, PendingChangesGoOutWithoutWaitingAPeriod) {
  LoopbackServer server;
  // One item per push: a cycle sends four, so 24 need six cycles, more than
  // the connection's own triggers run.
  server.control("POST", "/_test/config", {{"push_limit", 1}});
  Device d(server);
  create_vault(d, "many@example.com");
  for (int i = 0; i < 24; ++i) make_item(d, "k" + std::to_string(i), "v");
  ASSERT_TRUE(d.call("sync_connect", {{"email", "many@example.com"}, {"password", kPassword}, {"mode", "register"}}).ok());
  // All reach the server with no trigger but the connection's own.
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  for (;;) {
    std::size_t pushed = 0;
    for (const auto& p : server.requests("POST", "/v1/sync"))
      if (!J::parse(p["body"].get<std::string>())["items"].empty()) ++pushed;
    if (pushed >= 24) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << pushed << " pushes";
    d.drain(50ms);
  }
}

TEST(SyncHostile, ServerChosenKdfCostIsBounded) {
  LoopbackServer server;
  Device owner(server);
  const std::string key = create_and_register(owner, "kdf@example.com");
  struct Case {
    const char* name;
    J params;
  };
  const Case cases[] = {
      {"4 GiB", {{"alg", "argon2id"}, {"m_kib", 4194304}, {"t", 3}, {"p", 1}}},
      {"64 passes", {{"alg", "argon2id"}, {"m_kib", 262144}, {"t", 64}, {"p", 1}}},
  };
  Device d(server);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_log();
    server.script({{"path", "/v1/auth/prelogin"}, {"json", {{"kdf_params", c.params}, {"salt", "AAAAAAAAAAAAAAAAAAAAAA=="}}}});
    auto r = d.call("sync_login_new_device", {{"email", "kdf@example.com"}, {"password", kPassword}, {"secretKey", key}});
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ((*r.error)["code"], "sync");
    EXPECT_TRUE((*r.error)["message"].get<std::string>().starts_with("服务器要求的密钥派生开销过高")) << r.error->dump();
    EXPECT_EQ(count(server, "POST", "/v1/auth/login"), 0u);
  }
  // Nothing was stopped for nothing: the honest server's answer still joins.
  ASSERT_TRUE(d.call("sync_cancel_login").ok());
  auto joined = d.call("sync_login_new_device", {{"email", "kdf@example.com"}, {"password", kPassword}, {"secretKey", key}});
  EXPECT_TRUE(joined.ok()) << joined.error->dump();
}

}  // namespace
}  // namespace zq::app::test::sync_driver_test
