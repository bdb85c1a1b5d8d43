// Devices, server administration, the account switch and the master
// password, through the headless driver against the loopback sync server.
// Key derivation at the lowest cost throughout.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"
#include "cmd_driver.hpp"
#include "loopback_sync_server.hpp"

#include <zq/app/dispatcher.hpp>
#include <zq/app/paths.hpp>
#include <zq/core/vault.hpp>

namespace zq::app::test::sync_account_driver_test {
namespace {

using namespace std::chrono_literals;
using zq::sync::testing::LoopbackServer;
using zq::test::CmdDriver;
using J = CmdDriver::Json;
namespace fs = std::filesystem;

constexpr const char* kPassword = "correct horse battery";
// A worker that syncs soon after a change and never on its own.
constexpr const char* kTimings = "period=600000,quiet=100,poll=100,read=30000,backoff=100,backoff-max=400,connect=1000";
constexpr auto kLong = 20s;

// One computer: a driver process over its own data folder.
class Device {
 public:
  explicit Device(const LoopbackServer& server, bool worker = false, std::vector<std::string> extra = {})
      : args_({"--cheap-kdf", "--server", server.url()}) {
    if (worker) args_.insert(args_.end(), {"--sync-worker", "--sync-timing", kTimings});
    args_.insert(args_.end(), extra.begin(), extra.end());
    start();
  }
  // A new process over the same folder (the in-memory keychain starts empty).
  void restart() {
    driver_.reset();
    start();
  }
  CmdDriver::Reply call(const std::string& cmd, const J& args = J::object()) { return driver_->call(cmd, args); }
  // The next line `match` accepts, written between answers.
  std::optional<J> wait(const std::function<bool(const J&)>& match, std::chrono::milliseconds t = kLong) {
    return driver_->wait_for(match, t);
  }
  const fs::path& dir() const { return dir_.path(); }
  J settings() { return *call("get_settings").value; }
  // What the driver logged so far (its standard error).
  std::string log() const {
    std::ifstream in(log_path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path log_path() const { return dir_.path() / "driver.log"; }
  void start() {
    // The driver inherits standard error: point it at a file meanwhile.
    const int saved = ::dup(2);
    const int fd = ::open(log_path().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    driver_ = std::make_unique<CmdDriver>(ZQ_TORVANEL_CMD, dir_.path(), std::nullopt, args_);
    ::dup2(saved, 2);
    ::close(saved);
  }
  TempDir dir_;
  std::vector<std::string> args_;
  std::unique_ptr<CmdDriver> driver_;
};

void expect_error(const CmdDriver::Reply& r, std::string_view code, std::optional<std::string_view> message = {}) {
  ASSERT_TRUE(r.error.has_value()) << (r.value ? r.value->dump() : "");
  EXPECT_EQ((*r.error)["code"], code) << r.error->dump();
  if (message) {
    EXPECT_EQ((*r.error)["message"], *message) << r.error->dump();
  }
}

J ok(const CmdDriver::Reply& r) {
  EXPECT_TRUE(r.ok()) << (r.error ? r.error->dump() : "");
  return r.value ? *r.value : J();
}

// A new vault; the reply of create_vault (secret_key, recovery_code).
J create_vault(Device& d, const std::string& email, bool recovery = false) {
  return ok(d.call("create_vault", {{"password", kPassword}, {"email", email}, {"withRecoveryCode", recovery}}));
}

// A new vault linked to a new account (the server's first account is its
// administrator); the Secret Key.
std::string create_and_register(Device& d, const std::string& email) {
  const std::string key = create_vault(d, email)["secret_key"];
  ok(d.call("sync_connect", {{"email", email}, {"password", kPassword}, {"mode", "register"}}));
  return key;
}

std::string make_item(Device& d, const std::string& name) {
  return ok(d.call("create_item", {{"itemType", "api_key"}, {"data", {{"name", name}, {"key", "sk-" + name}}}}))["id"];
}

std::vector<std::string> keys_of(const J& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

bool has_event(const CmdDriver::Reply& r, std::string_view name) {
  for (const auto& e : r.events)
    if (e["event"] == name) return true;
  return false;
}

bool unlocked(Device& d) { return ok(d.call("status")).value("unlocked", false); }

std::size_t entries(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Waits until the server's log holds `n` requests that `match` accepts.
bool await_log(const LoopbackServer& s, const std::function<bool(const J&)>& match, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  for (;;) {
    std::size_t seen = 0;
    for (const auto& e : s.log())
      if (match(e)) ++seen;
    if (seen >= n) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// ---- Devices and administration -------------------------------------------

TEST(AccountDriver, DeviceAndAdminCommandsNeedALink) {
  LoopbackServer server;
  Device d(server);
  const std::vector<std::pair<std::string, J>> calls = {
      {"list_devices", J::object()},
      {"revoke_device", {{"id", "x"}}},
      {"admin_stats", J::object()},
      {"admin_list_users", J::object()},
      {"admin_update_user", {{"id", "x"}, {"disabled", true}}},
      {"admin_delete_user", {{"id", "x"}}},
      {"admin_list_invites", J::object()},
      {"admin_create_invite", {{"note", "n"}}},
      {"admin_delete_invite", {{"id", "x"}}},
  };
  // No vault at all, then a vault never linked.
  for (bool with_vault : {false, true}) {
    if (with_vault) create_vault(d, "solo@example.com");
    for (const auto& [name, args] : calls) {
      SCOPED_TRACE(name + (with_vault ? " (vault)" : " (no vault)"));
      expect_error(d.call(name, args), "not_connected", "本机尚未连接同步服务");
    }
  }
  // Argument errors come from the dispatcher, before the body.
  auto bad = d.call("admin_update_user", {{"id", "x"}, {"quotaBytes", "9"}});
  ASSERT_TRUE(bad.error.has_value());
  EXPECT_TRUE(bad.error->is_string()) << bad.error->dump();
  EXPECT_TRUE(server.log().empty()) << server.log().dump();
}

TEST(AccountDriver, AdminCommandsHandOnTheServersRecords) {
  LoopbackServer server;
  Device admin(server), member(server);
  create_and_register(admin, "admin@example.com");
  create_and_register(member, "member@example.com");

  // Locked: the device list still comes, in wire form.
  ASSERT_TRUE(admin.call("lock").ok());
  const J devices = ok(admin.call("list_devices"));
  ASSERT_EQ(devices.size(), 1u) << devices.dump();
  EXPECT_EQ(keys_of(devices[0]), (std::vector<std::string>{"id", "name", "platform", "created_at", "last_seen", "current"}));
  EXPECT_EQ(devices[0]["platform"], "linux");
  EXPECT_EQ(devices[0]["current"], true);
  ASSERT_TRUE(admin.call("unlock_with_password", {{"password", kPassword}}).ok());

  const J users = ok(admin.call("admin_list_users"));
  ASSERT_EQ(users.size(), 2u) << users.dump();
  EXPECT_TRUE(users[1]["quota_bytes"].is_null());
  EXPECT_EQ(users[1]["role"], "member");
  const std::string member_id = users[1]["id"];

  // Both keys always travel, null for what the call did not give.
  server.clear_log();
  ok(admin.call("admin_update_user", {{"id", member_id}}));
  ok(admin.call("admin_update_user", {{"id", member_id}, {"quotaBytes", 0}}));
  ok(admin.call("admin_update_user", {{"id", member_id}, {"disabled", nullptr}, {"quotaBytes", nullptr}}));
  const auto patches = server.requests("PATCH", "/v1/admin/users/" + member_id);
  ASSERT_EQ(patches.size(), 3u);
  EXPECT_EQ(patches[0]["body"], R"({"disabled":null,"quota_bytes":null})");
  EXPECT_EQ(patches[1]["body"], R"({"disabled":null,"quota_bytes":0})");
  EXPECT_EQ(patches[2]["body"], R"({"disabled":null,"quota_bytes":null})");

  // Invites: no note is null, blanks go as typed; the code only in the
  // creation's reply.
  const J created = ok(admin.call("admin_create_invite"));
  EXPECT_EQ(keys_of(created), (std::vector<std::string>{"code", "id", "note", "created_at", "expires_at", "used_by_email", "used_at"}));
  EXPECT_TRUE(created["code"].is_string());
  EXPECT_TRUE(created["note"].is_null());
  EXPECT_TRUE(created["used_at"].is_null());
  ok(admin.call("admin_create_invite", {{"note", "  "}}));
  const auto posts = server.requests("POST", "/v1/admin/invites");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0]["body"], R"({"note":null})");
  EXPECT_EQ(posts[1]["body"], R"({"note":"  "})");
  J invites = ok(admin.call("admin_list_invites"));
  ASSERT_EQ(invites.size(), 2u);
  EXPECT_TRUE(invites[0]["code"].is_null());
  EXPECT_EQ(ok(admin.call("admin_delete_invite", {{"id", created["id"]}})), J(nullptr));
  EXPECT_EQ(ok(admin.call("admin_list_invites")).size(), 1u);

  // The full unsigned range passes unchanged.
  server.script({{"path", "/v1/admin/stats"},
                 {"json", {{"accounts", 2}, {"items", 5}, {"disk_total_bytes", 18446744073709551615ULL},
                           {"disk_free_bytes", 0}, {"version", "9.9"}, {"extra", 1}}}});
  const J stats = ok(admin.call("admin_stats"));
  EXPECT_EQ(stats.dump(), R"({"accounts":2,"items":5,"disk_total_bytes":18446744073709551615,"disk_free_bytes":0,"version":"9.9"})");

  // Only the server tells administrators from members.
  expect_error(member.call("admin_stats"), "forbidden", "需要管理员权限");
  expect_error(member.call("admin_list_users"), "forbidden");
  EXPECT_EQ(ok(member.call("list_devices")).size(), 1u);

  // An id is one path segment, whatever it holds.
  server.clear_log();
  for (const char* id : {"a/b", "c?d=e"}) {
    SCOPED_TRACE(id);
    auto r = admin.call("admin_delete_user", {{"id", id}});
    ASSERT_TRUE(r.error.has_value());
  }
  const J log = server.log();
  ASSERT_EQ(log.size(), 2u) << log.dump();
  for (const auto& e : log) {
    const std::string path = e["path"];
    EXPECT_TRUE(path.starts_with("/v1/admin/users/")) << path;
    EXPECT_EQ(path.find('/', std::string("/v1/admin/users/").size()), std::string::npos) << path;
    EXPECT_EQ(path.find('?'), std::string::npos) << path;
    EXPECT_EQ(e["query"], "") << e.dump();
  }
  expect_error(admin.call("admin_delete_user", {{"id", "no-such-user"}}), "sync", "用户不存在");

  // Deleting the member account; its device's next call is refused.
  ok(admin.call("admin_delete_user", {{"id", member_id}}));
  expect_error(member.call("list_devices"), "unauthorized");

  // Revoking this very device is just another request: the link stays.
  const std::string own = devices[0]["id"];
  EXPECT_EQ(ok(admin.call("revoke_device", {{"id", own}})), J(nullptr));
  EXPECT_FALSE(ok(admin.call("sync_info"))["remote"].is_null());
  expect_error(admin.call("list_devices"), "unauthorized");
}

// ---- Account switch ----------------------------------------------------------

// An account made on another computer, holding one item that computer
// pushed. The other computer is gone afterwards (nothing of it talks to the
// server any more).
struct Account {
  std::string email;
  std::string secret_key;
};
Account account_with_one_item(const LoopbackServer& server, const std::string& email) {
  Device owner(server, true);
  Account a{email, create_and_register(owner, email)};
  make_item(owner, "from the account");
  EXPECT_TRUE(await_log(server, [](const J& e) { return e["method"] == "POST" && e["path"] == "/v1/sync"; }, 1));
  return a;
}

J switch_to(Device& d, const Account& a, bool merge, const std::string& password = kPassword) {
  auto r = d.call("sync_switch_account",
                  {{"email", a.email}, {"password", password}, {"secretKey", a.secret_key}, {"merge", merge}});
  return r.ok() ? *r.value : J{{"error", *r.error}};
}

std::string account_id(const fs::path& db) {
  auto v = vault::Vault::open(db);
  EXPECT_TRUE(v.has_value()) << db;
  return v ? v->account().id : std::string();
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::size_t files_under(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return 0;
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) ++n;
  return n;
}

// A file item imported from `name`; its id.
std::string import_file(Device& d, const std::string& name, const std::string& content) {
  const fs::path src = d.dir() / "in" / name;
  write_file(src, content);
  const J rows = ok(d.call("file_import", {{"paths", {src.string()}},
                                           {"options", {{"sensitive", false}, {"strip_metadata", false}, {"compress", false}}}}));
  EXPECT_EQ(rows.size(), 1u) << rows.dump();
  return rows.empty() ? std::string() : rows[0].value("id", std::string());
}

// Every file under `dir` named `name`, removed.
void remove_named(const fs::path& dir, const std::string& name) {
  std::vector<fs::path> hits;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename() == name) hits.push_back(e.path());
  for (const auto& h : hits) fs::remove(h);
}

// Restarts `d` over a settings file with these keys, then unlocks with the
// typed Secret Key (the restarted driver's keychain is empty).
void restart_with_settings(Device& d, const J& keys, const std::string& secret_key) {
  d.restart();
  write_file(d.dir() / "settings.json", keys.dump());
  d.restart();
  ASSERT_EQ(d.settings()["biometric_enabled"], true) << "settings not taken";
  ok(d.call("unlock_with_password", {{"password", kPassword}, {"secretKey", secret_key}}));
}

std::size_t pushed_items(const LoopbackServer& s) {
  std::size_t n = 0;
  for (const auto& e : s.requests("POST", "/v1/sync")) n += J::parse(e["body"].get<std::string>())["items"].size();
  return n;
}

J names_of(Device& d) {
  J names = J::array();
  for (const auto& row : ok(d.call("list_items"))) names.push_back(row["title"]);
  return names;
}

TEST(AccountDriver, SwitchRefusalsTouchNothing) {
  LoopbackServer server;
  const Account a = account_with_one_item(server, "acct@example.com");
  Device d(server);
  server.clear_log();

  EXPECT_EQ(switch_to(d, a, false)["error"], J({{"code", "not_initialized"}, {"message", "本机还没有保险库"}}));
  create_vault(d, "mine@example.com");
  expect_error(d.call("sync_switch_account", {{"email", a.email}, {"password", kPassword}, {"secretKey", "nope"}, {"merge", true}}),
               "secret_key_format", "Secret Key 格式不正确");
  ASSERT_TRUE(d.call("lock").ok());
  EXPECT_EQ(switch_to(d, a, true)["error"], J({{"code", "locked"}, {"message", "保险库已锁定"}}));
  ASSERT_TRUE(d.call("unlock_with_password", {{"password", kPassword}}).ok());
  EXPECT_TRUE(server.log().empty()) << server.log().dump();

  // Linked to a server: refused before any file moves.
  ok(d.call("sync_connect", {{"email", "mine@example.com"}, {"password", kPassword}, {"mode", "register"}}));
  server.clear_log();
  EXPECT_EQ(switch_to(d, a, true)["error"], J({{"code", "connected"}, {"message", "本机保险库已连接同步服务，请先断开同步"}}));
  EXPECT_FALSE(fs::exists(d.dir() / "backups"));
  // Once linked, the sync worker pulls and listens on its own; the refused
  // switch itself asks the server nothing.
  for (const auto& req : server.log())
    EXPECT_TRUE(req["method"] == "GET" && (req["path"] == "/v1/sync" || req["path"] == "/v1/events" || req["path"] == "/v1/account")) << req.dump();
  EXPECT_TRUE(unlocked(d));
}

// The driver answers one request at a time, so the cancel goes through a
// dispatcher in this process while the switch runs on its worker.
TEST(AccountDriver, CancelledSwitchPutsTheVaultBack) {
  LoopbackServer server;
  Device owner(server);
  const Account a{"acct@example.com", create_and_register(owner, "acct@example.com")};
  AppFixture f;
  f.create_vault();
  const std::string old_account = f.state->vault->account().id;
  const std::string previous_server = server_url();
  set_server_url(server.url());
  Dispatcher d(f.app, build_command_table());
  server.clear_log();

  // The server's parameters come late: the cancel lands while the switch
  // waits for them, with this computer's vault moved into the backup.
  server.script({{"path", "/v1/auth/prelogin"},
                 {"delay", 2},
                 {"json", {{"kdf_params", {{"alg", "argon2id"}, {"m_kib", 65536}, {"t", 1}, {"p", 1}}}, {"salt", "AAAAAAAAAAAAAAAAAAAAAA=="}}}});
  auto switched = std::async(std::launch::async, [&] {
    return f.call(d, "sync_switch_account",
                  J{{"email", a.email}, {"password", kPassword}, {"secretKey", a.secret_key}, {"merge", true}});
  });
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  while (server.requests("POST", "/v1/auth/prelogin").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(f.call(d, "sync_cancel_login", J::object()).kind, Answer::Kind::json);
  const Answer r = switched.get();
  set_server_url(previous_server);
  ASSERT_EQ(r.kind, Answer::Kind::failure) << r.json;
  EXPECT_EQ(J::parse(r.json)["code"], "cancelled") << r.json;

  // As before: the same vault, unlocked and unlinked; the server saw no
  // login, and the emptied backup folder is gone.
  ASSERT_TRUE(f.state->vault);
  EXPECT_TRUE(f.state->vault->is_unlocked());
  EXPECT_EQ(f.state->vault->account().id, old_account);
  EXPECT_TRUE(server.requests("POST", "/v1/auth/login").empty());
  EXPECT_EQ(files_under(f.dir.path() / "backups"), 0u);
}

TEST(AccountDriver, SwitchWithoutMergeKeepsTheOldVaultInTheBackup) {
  LoopbackServer server;
  const Account a = account_with_one_item(server, "acct@example.com");
  Device d(server, true);
  const std::string key = create_vault(d, "mine@example.com")["secret_key"];
  const std::string mine = make_item(d, "mine");
  restart_with_settings(d,
                        {{"biometric_enabled", true},
                         {"biometric_pending", true},
                         {"api_key_group", mine},
                         {"ssh_key_group", mine},
                         {"api_key_targets",
                          {{"", {{"claude_code", mine}, {"openai", "x"}}}, {mine, {{"claude_code", mine}, {"openai", nullptr}}}}}},
                        key);
  const std::string old_account = account_id(d.dir() / "vault.db");

  const J r = switch_to(d, a, false);
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"imported", "skipped_files", "backup_dir"}));
  EXPECT_EQ(r["imported"], 0);
  EXPECT_EQ(r["skipped_files"], 0);
  const fs::path backup = r["backup_dir"].get<std::string>();
  EXPECT_EQ(backup.parent_path(), d.dir() / "backups");
  EXPECT_TRUE(backup.filename().string().starts_with("vault-")) << backup;
  EXPECT_EQ(account_id(backup / "vault.db"), old_account);

  const J s = d.settings();
  EXPECT_EQ(s["biometric_enabled"], false);
  EXPECT_EQ(s["biometric_pending"], false);
  EXPECT_TRUE(s["api_key_group"].is_null());
  EXPECT_TRUE(s["ssh_key_group"].is_null());
  EXPECT_EQ(s["api_key_targets"], J({{"", {{"claude_code", nullptr}, {"openai", nullptr}}}}));

  // The account's vault, linked and unlocked; the worker brings its item.
  const J info = ok(d.call("sync_info"));
  EXPECT_EQ(info["remote"]["email"], a.email);
  EXPECT_TRUE(unlocked(d));
  EXPECT_NE(account_id(d.dir() / "vault.db"), old_account);
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  while (names_of(d) != J::array({"from the account"})) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << names_of(d).dump();
    std::this_thread::sleep_for(50ms);
  }
}

TEST(AccountDriver, SwitchWithMergeImportsAndPushesTheOldItems) {
  LoopbackServer server;
  const Account a = account_with_one_item(server, "acct@example.com");
  Device d(server, true);
  const std::string key = create_vault(d, "mine@example.com")["secret_key"];
  const std::string a1 = make_item(d, "a1");
  const std::string a2 = make_item(d, "a2");
  const std::string group = ok(d.call("group_create", {{"kind", "api_key"}, {"name", "Team"}}));
  // A file whose content is only partly on this device is left out.
  const std::string partial = import_file(d, "partial.txt", "only half here");
  const J chunks = ok(d.call("get_item", {{"id", partial}}))["data"]["chunks"];
  ASSERT_EQ(chunks.size(), 1u);
  remove_named(d.dir() / "blobs", chunks[0]);
  restart_with_settings(d,
                        {{"biometric_enabled", true},
                         {"api_key_group", group},
                         {"ssh_key_group", "gone"},
                         {"api_key_targets",
                          {{"", {{"claude_code", a1}, {"openai", "missing"}}},
                           {group, {{"claude_code", a2}, {"openai", nullptr}}},
                           {"nope", {{"claude_code", a1}, {"openai", a2}}}}}},
                        key);
  const std::string old_account = account_id(d.dir() / "vault.db");
  server.clear_log();

  const J r = switch_to(d, a, true);
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["imported"], 3);
  EXPECT_EQ(r["skipped_files"], 1);
  EXPECT_NE(d.log().find("（原账号 " + old_account + "，并入本机数据），备份在 " + r["backup_dir"].get<std::string>()),
            std::string::npos)
      << d.log();
  // The merge's own cycle came right after the login: a pull, with nothing
  // to push yet (the worker's cycle afterwards starts with its push).
  std::vector<std::string> order;
  for (const auto& e : server.log()) {
    const std::string path = e["path"];
    if (path == "/v1/auth/login" || path == "/v1/sync") order.push_back(e["method"].get<std::string>() + " " + path);
  }
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], "POST /v1/auth/login");
  EXPECT_EQ(order[1], "GET /v1/sync");
  J names = names_of(d);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, J::array({"a1", "a2", "from the account"}));

  // Settings follow the new ids.
  const J s = d.settings();
  const std::string new_group = s["api_key_group"];
  EXPECT_NE(new_group, group);
  const J g = ok(d.call("get_item", {{"id", new_group}}));
  EXPECT_EQ(g["type"], "group");
  EXPECT_EQ(g["data"]["name"], "Team");
  EXPECT_TRUE(s["ssh_key_group"].is_null());
  const J& targets = s["api_key_targets"];
  EXPECT_EQ(keys_of(targets).size(), 2u) << targets.dump();
  auto name_of = [&d](const J& id) { return ok(d.call("get_item", {{"id", id}}))["data"]["name"]; };
  EXPECT_EQ(name_of(targets[""]["claude_code"]), "a1");
  EXPECT_TRUE(targets[""]["openai"].is_null());
  ASSERT_TRUE(targets.contains(new_group)) << targets.dump();
  EXPECT_EQ(name_of(targets[new_group]["claude_code"]), "a2");

  // The worker's first cycle pushes what was imported.
  ASSERT_TRUE(await_log(server, [](const J& e) { return e["method"] == "POST" && e["path"] == "/v1/sync"; }, 1));
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  while (pushed_items(server) < 3) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(pushed_items(server), 3u);
}

TEST(AccountDriver, FailedSwitchPutsTheOldVaultBack) {
  LoopbackServer server;
  const Account a = account_with_one_item(server, "acct@example.com");
  Device d(server);
  create_vault(d, "mine@example.com");
  make_item(d, "keep me");
  import_file(d, "kept.txt", "kept content");
  const std::string old_account = account_id(d.dir() / "vault.db");
  const std::size_t blobs = files_under(d.dir() / "blobs");
  ASSERT_GT(blobs, 0u);
  auto expect_old_vault_back = [&] {
    EXPECT_TRUE(unlocked(d));
    EXPECT_EQ(account_id(d.dir() / "vault.db"), old_account);
    EXPECT_EQ(names_of(d).size(), 2u) << names_of(d).dump();
    EXPECT_EQ(files_under(d.dir() / "blobs"), blobs);
    EXPECT_TRUE(ok(d.call("sync_info"))["remote"].is_null());
    // The new backup folder is gone again; "backups" stays.
    EXPECT_TRUE(fs::is_directory(d.dir() / "backups"));
    EXPECT_EQ(entries(d.dir() / "backups"), 0u);
  };

  // A wrong password: the login fails, no device was made.
  server.clear_log();
  EXPECT_EQ(switch_to(d, a, true, "wrong password")["error"],
            J({{"code", "invalid_credentials"}, {"message", "邮箱或密码不正确"}}));
  expect_old_vault_back();
  for (const auto& e : server.log()) EXPECT_NE(e["method"], "DELETE") << e.dump();

  // The server drops the merge's cycle: the new device is withdrawn.
  server.clear_log();
  // (The HTTP layer retries a request once on a fresh connection when a
  // reused one dies: every pull of the cycle is dropped.)
  for (int i = 0; i < 3; ++i) server.script({{"path", "/v1/sync"}, {"method", "GET"}, {"drop", true}});
  const J failed = switch_to(d, a, true);
  ASSERT_TRUE(failed.contains("error")) << failed.dump();
  EXPECT_EQ(failed["error"]["code"], "network") << failed.dump();
  expect_old_vault_back();
  const auto logins = server.requests("POST", "/v1/auth/login");
  ASSERT_EQ(logins.size(), 1u);
  std::size_t revokes = 0;
  for (const auto& e : server.log())
    if (e["method"] == "DELETE" && e["path"].get<std::string>().starts_with("/v1/devices/")) ++revokes;
  EXPECT_EQ(revokes, 1u) << server.log().dump();

  // The old vault still works as before.
  make_item(d, "after");
  EXPECT_EQ(names_of(d).size(), 3u);
}

TEST(AccountDriver, SwitchThatFailsLateStillTellsTheWorkersAndTheFrontEnd) {
  LoopbackServer server;
  const Account a = account_with_one_item(server, "acct@example.com");
  Device d(server, true);
  create_vault(d, "mine@example.com");
  // The settings file cannot be written: its temporary name is taken.
  write_file(d.dir() / "settings.json.tmp" / "blocker", "x");

  auto r = d.call("sync_switch_account", {{"email", a.email}, {"password", kPassword}, {"secretKey", a.secret_key}, {"merge", false}});
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ((*r.error)["code"], "internal") << r.error->dump();
  // The vault was switched all the same, and everyone hears of it.
  EXPECT_TRUE(has_event(r, "vault-changed"));
  const auto info = d.call("sync_info");
  EXPECT_EQ(ok(info)["remote"]["email"], a.email);
  // The idle status may come with either answer, or after both.
  auto idle = [](const J& l) { return l.value("event", "") == "sync-status" && l["payload"]["phase"] == "idle"; };
  EXPECT_TRUE(std::any_of(r.events.begin(), r.events.end(), idle) ||
              std::any_of(info.events.begin(), info.events.end(), idle) || d.wait(idle));
  EXPECT_EQ(entries(d.dir() / "backups"), 1u);
}

// ---- Master password ---------------------------------------------------------

J change_password(Device& d, const std::string& from, const std::string& to) {
  auto r = d.call("change_password", {{"oldPassword", from}, {"newPassword", to}});
  return r.ok() ? *r.value : J{{"error", *r.error}};
}

bool opens_with(Device& d, const std::string& password) {
  EXPECT_TRUE(d.call("lock").ok());
  return d.call("unlock_with_password", {{"password", password}}).ok();
}

TEST(AccountDriver, ChangePasswordOfAnUnlinkedVault) {
  LoopbackServer server;
  Device d(server);
  create_vault(d, "pw@example.com");

  EXPECT_EQ(change_password(d, "wrong", "x")["error"],
            J({{"code", "wrong_credentials"}, {"message", "主密码或 Secret Key 不正确"}}));
  EXPECT_TRUE(opens_with(d, kPassword));

  // Locked: changed, and still locked.
  ASSERT_TRUE(d.call("lock").ok());
  auto r = d.call("change_password", {{"oldPassword", kPassword}, {"newPassword", "second"}});
  ASSERT_TRUE(r.ok()) << r.error->dump();
  EXPECT_EQ(*r.value, J(nullptr));
  EXPECT_FALSE(has_event(r, "vault-changed"));
  EXPECT_FALSE(unlocked(d));
  EXPECT_FALSE(opens_with(d, kPassword));
  EXPECT_TRUE(opens_with(d, "second"));
  // The same password again is a fresh wrapping, nothing more.
  EXPECT_EQ(change_password(d, "second", "second"), J(nullptr));
  EXPECT_TRUE(opens_with(d, "second"));
  EXPECT_TRUE(server.log().empty()) << server.log().dump();

  // No Secret Key on this device (a new process, an empty keychain).
  d.restart();
  EXPECT_EQ(change_password(d, "second", "third")["error"]["code"], "secret_key_missing");
}

TEST(AccountDriver, ChangePasswordOfALinkedVaultAsksTheServerFirst) {
  LoopbackServer server;
  Device d(server);
  const std::string key = create_and_register(d, "linked@example.com");
  server.clear_log();

  EXPECT_EQ(change_password(d, kPassword, "second"), J(nullptr));
  const auto puts = server.requests("PUT", "/v1/account/password");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_TRUE(puts[0]["headers"]["authorization"].get<std::string>().starts_with("Bearer "));
  const J body = J::parse(puts[0]["body"].get<std::string>());
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"old_auth_key", "new_auth_key", "wrapped_vault_key"}));
  EXPECT_EQ(body["old_auth_key"].get<std::string>().size(), 44u);
  EXPECT_EQ(body["new_auth_key"].get<std::string>().size(), 44u);
  EXPECT_NE(body["old_auth_key"], body["new_auth_key"]);
  EXPECT_TRUE(body["wrapped_vault_key"].is_string());
  EXPECT_TRUE(opens_with(d, "second"));
  // Another computer joins with the new password.
  Device other(server);
  ok(other.call("sync_login_new_device", {{"email", "linked@example.com"}, {"password", "second"}, {"secretKey", key}}));

  // Refused: nothing changes here.
  server.script({{"path", "/v1/account/password"}, {"status", 401}, {"json", {{"code", "invalid_credentials"}, {"message", "原密码不正确"}}}});
  EXPECT_EQ(change_password(d, "second", "third")["error"],
            J({{"code", "invalid_credentials"}, {"message", "原密码不正确"}}));
  EXPECT_TRUE(opens_with(d, "second"));
  // Unreachable: the same.
  server.stop();
  EXPECT_EQ(change_password(d, "second", "third")["error"]["code"], "network");
  EXPECT_TRUE(opens_with(d, "second"));
}

// The printed code as a user might type it: lower case, spaces for dashes.
std::string retyped(std::string code) {
  for (char& c : code) c = c == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return code;
}

TEST(AccountDriver, RecoverWithTheRecoveryCode) {
  LoopbackServer server;
  Device d(server);
  auto recover = [&d](const std::string& code, const J& key, const std::string& password) {
    J args = {{"recoveryCode", code}, {"newPassword", password}};
    if (!key.is_null()) args["secretKey"] = key;
    return d.call("recover", args);
  };
  const std::string well_formed_wrong(32, 'A');
  expect_error(recover("ABCD-EFGH", nullptr, "x"), "wrong_recovery_code", "恢复码格式不正确");
  expect_error(recover(well_formed_wrong, nullptr, "x"), "not_initialized");

  const J created = create_vault(d, "rec@example.com", true);
  const std::string code = created["recovery_code"];
  const std::string key = created["secret_key"];
  ASSERT_TRUE(d.call("lock").ok());
  expect_error(recover(code.substr(0, 30), nullptr, "x"), "wrong_recovery_code", "恢复码格式不正确");
  expect_error(recover(well_formed_wrong, nullptr, "x"), "wrong_recovery_code", "恢复码不正确或未设置");
  EXPECT_TRUE(opens_with(d, kPassword));

  // Typed loosely, with a blank Secret Key (the keychain's is used).
  ASSERT_TRUE(d.call("lock").ok());
  auto r = recover(retyped(code), "  ", "second");
  ASSERT_TRUE(r.ok()) << r.error->dump();
  EXPECT_TRUE(has_event(r, "vault-changed"));
  EXPECT_TRUE(unlocked(d));
  EXPECT_TRUE(opens_with(d, "second"));
  EXPECT_FALSE(opens_with(d, kPassword));
  // The code stays valid.
  ASSERT_TRUE(recover(code, key, "third").ok());
  EXPECT_TRUE(opens_with(d, "third"));
  EXPECT_TRUE(server.log().empty()) << server.log().dump();

  // A vault made without a recovery code.
  Device plain(server);
  create_vault(plain, "plain@example.com", false);
  expect_error(plain.call("recover", {{"recoveryCode", code}, {"newPassword", "x"}}), "wrong_recovery_code",
               "恢复码不正确或未设置");
}

TEST(AccountDriver, RecoverOfALinkedVaultUpdatesTheServerBestEffort) {
  LoopbackServer server;
  Device d(server);
  const J created = create_vault(d, "lr@example.com", true);
  ok(d.call("sync_connect", {{"email", "lr@example.com"}, {"password", kPassword}, {"mode", "register"}}));
  const std::string code = created["recovery_code"];
  server.clear_log();

  ASSERT_TRUE(d.call("recover", {{"recoveryCode", code}, {"newPassword", "second"}}).ok());
  const auto puts = server.requests("PUT", "/v1/account/password");
  ASSERT_EQ(puts.size(), 1u);
  const J body = J::parse(puts[0]["body"].get<std::string>());
  EXPECT_TRUE(body["old_auth_key"].is_null());
  EXPECT_EQ(body["new_auth_key"].get<std::string>().size(), 44u);
  Device other(server);
  ok(other.call("sync_login_new_device",
                {{"email", "lr@example.com"}, {"password", "second"}, {"secretKey", created["secret_key"]}}));

  // The server gone: recovered all the same, with a warning in the log.
  server.stop();
  ASSERT_TRUE(d.call("lock").ok());
  auto r = d.call("recover", {{"recoveryCode", code}, {"newPassword", "third"}});
  ASSERT_TRUE(r.ok()) << r.error->dump();
  EXPECT_EQ(*r.value, J(nullptr));
  EXPECT_TRUE(has_event(r, "vault-changed"));
  EXPECT_NE(d.log().find("[torvanel_lib::commands] [warning] 恢复后更新服务端密码失败：连不上服务器："), std::string::npos)
      << d.log();
  EXPECT_TRUE(unlocked(d));
  EXPECT_TRUE(opens_with(d, "third"));
}

// ---- The keychain of a switch, in the real Secret Service ---------------------

std::optional<std::string> lookup(const std::string& account) {
  const std::string cmd = "secret-tool lookup service Torvanel account '" + account + "' 2>/dev/null";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

void store(const std::string& account, const std::string& value) {
  const std::string cmd = "printf %s '" + value +
                          "' | secret-tool store --label=test xdg:schema org.torvanel.Keychain service Torvanel account '" +
                          account + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(DriverKeyring, AccountSwitchMovesTheKeychainEntries) {
  if (std::getenv("ZQ_TEST_KEYRING") == nullptr) GTEST_SKIP() << "needs the private keyring session";
  LoopbackServer server;
  const Account a = account_with_one_item(server, "acct@example.com");
  Device d(server, false, {"--secret-service"});
  create_vault(d, "mine@example.com");
  const std::string old_account = account_id(d.dir() / "vault.db");
  const auto old_key = lookup(old_account + "/secret-key");
  ASSERT_TRUE(old_key.has_value());
  for (const char* name : {"device-token", "biometric-vault-key", "biometric-se-key"}) store(old_account + "/" + name, "old");
  ASSERT_TRUE(lookup(old_account + "/biometric-se-key").has_value());

  const J r = switch_to(d, a, false);
  ASSERT_FALSE(r.contains("error")) << r.dump();
  const std::string new_account = account_id(d.dir() / "vault.db");
  EXPECT_EQ(lookup(new_account + "/secret-key"), a.secret_key);
  const auto token = lookup(new_account + "/device-token");
  ASSERT_TRUE(token.has_value());
  EXPECT_FALSE(token->empty());
  EXPECT_EQ(lookup(old_account + "/secret-key"), old_key);
  for (const char* name : {"device-token", "biometric-vault-key", "biometric-se-key"})
    EXPECT_FALSE(lookup(old_account + "/" + name).has_value()) << name;
}

}  // namespace
}  // namespace zq::app::test::sync_account_driver_test
