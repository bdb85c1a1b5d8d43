// The SSH page's commands through the headless driver: the IdentityAgent
// block and a real login through it, the locked-state key cache served to
// ssh-add and ssh-keygen, the key-files mode with ssh -G and a login through
// its IdentityFile lines, mode switches, key groups and the agent info.

#include <algorithm>
#include <future>
#include <thread>

#include <zq/core/vault.hpp>

#include "app_fixture.hpp"
#include "cmd_driver.hpp"
#include "ssh_keygen.hpp"
#include "sshd_fixture.hpp"

namespace zq::app::test {
namespace {

using namespace std::chrono_literals;
using zq::test::CmdDriver;
using J = CmdDriver::Json;
namespace kg = zq::ssh::test;
namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

std::size_t count_events(const CmdDriver::Reply& r, const std::string& name) {
  std::size_t n = 0;
  for (const auto& e : r.events)
    if (e["event"] == name) ++n;
  return n;
}

// Polls `ready` for up to ten seconds.
bool eventually(const std::function<bool()>& ready) {
  for (int i = 0; i < 2000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return ready();
}

struct SshModes : ::testing::Test {
  TempDir data;
  fs::path home = data.path() / "home";
  fs::path ssh_dir = home / ".ssh";
  fs::path sock = data.path() / "agent.sock";
  fs::path cache = data.path() / "agent-cache.bin";
  std::optional<std::string> saved_home;
  std::optional<CmdDriver> d;
  std::vector<J> seen;
  struct Made {
    std::string name, file, id;
  };
  std::vector<Made> made;
  bool secret_service = false;

  void SetUp() override {
    if (const char* h = std::getenv("HOME")) saved_home = h;
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");  // the socket beside the vault file
  }
  void TearDown() override {
    d.reset();
    if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  }

  void launch(std::vector<std::string> extra = {}) {
    std::vector<std::string> opts = {"--cheap-kdf", "--ssh-agent", "--confirm", "once", "--confirm-ms", "20000",
                                     "--unlock-ms", "300"};
    if (secret_service) opts.push_back("--secret-service");
    opts.insert(opts.end(), extra.begin(), extra.end());
    d.emplace(ZQ_TORVANEL_CMD, data.path(), std::nullopt, opts);
  }
  void start(std::vector<std::string> extra = {}) {
    launch(extra);
    auto r = call("create_vault", {{"password", "pw"}, {"withRecoveryCode", false}});
    ASSERT_TRUE(r.ok()) << r.error->dump();
  }
  CmdDriver::Reply call(const std::string& cmd, const J& args = J::object()) {
    auto r = d->call(cmd, args);
    seen.insert(seen.end(), r.lines.begin(), r.lines.end());
    return r;
  }
  J ok(const std::string& cmd, const J& args = J::object()) {
    auto r = call(cmd, args);
    EXPECT_TRUE(r.ok()) << cmd << ": " << (r.error ? r.error->dump() : "");
    return r.ok() ? *r.value : J();
  }
  void add_key(const std::string& name, const std::string& type, int bits = 0) {
    const std::string file = kg::keygen(key_files, name, type, bits);
    auto r = call("ssh_import", {{"path", file}, {"name", name}});
    ASSERT_TRUE(r.ok()) << r.error->dump();
    made.push_back({name, file, (*r.value)["id"]});
  }
  kg::TempDir key_files;  // made by ssh-keygen
  std::string agent_run(const std::string& cmd, int* status = nullptr) {
    auto r = kg::run("SSH_AUTH_SOCK=" + kg::q(sock.string()) + " " + cmd);
    if (status) *status = r.status;
    return r.out;
  }
  bool saw_event(const std::string& name) {
    for (const auto& l : seen)
      if (l.contains("event") && l["event"] == name) return true;
    return false;
  }
  // Waits until the driver (started with --cache-steps) has reported `n`
  // {"agent_cache": step} lines in all, those inside answers included.
  bool cache_step(const std::string& step, std::size_t n) {
    auto count = [&] {
      return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [&](const J& l) {
        return l.contains("agent_cache") && l["agent_cache"] == step;
      }));
    };
    while (count() < n) {
      auto line = d->wait_for([](const J&) { return true; }, 10s);
      if (!line) return false;
      seen.push_back(*line);
    }
    return true;
  }
};

TEST_F(SshModes, StartUpWritesTheBlockAndSshLogsInThroughIt) {
  fs::create_directories(ssh_dir);
  kg::write_file((ssh_dir / "config").string(), "# mine\n");
  start();
  const std::string config = kg::read_file((ssh_dir / "config").string());
  EXPECT_EQ(config, "# Torvanel 内置 SSH Agent\nHost *\nMatch exec \"test -S '" + sock.string() + "'\"\n  IdentityAgent \"" +
                        sock.string() + "\"\nMatch all\n\n# mine\n");
  EXPECT_EQ(kg::read_file((ssh_dir / "config.bak-torvanel").string()), "# mine\n");
  J info = ok("ssh_agent_info");
  EXPECT_EQ(info["setup"]["configured"], true);
  EXPECT_EQ(info["setup"]["config_path"], (ssh_dir / "config").string());
  EXPECT_EQ(info["setup"]["git_ssh_command"], nullptr);
  EXPECT_EQ(info["platform"], "unix");
  EXPECT_EQ(info["endpoint"], sock.string());
  // Asked again: already configured, nothing written.
  ASSERT_TRUE(call("ssh_agent_setup").ok());
  EXPECT_EQ(kg::read_file((ssh_dir / "config").string()), config);

  if (!Sshd::available()) GTEST_SKIP() << "needs root and openssh-server";
  add_key("login", "ed25519");
  Sshd sshd;
  std::string why;
  ASSERT_TRUE(sshd.start(data.path() / "sshd", kg::read_file(made[0].file + ".pub"), why)) << why;
  const std::string known = (data.path() / "known").string();
  kg::write_file(known, sshd.known_line());
  // ssh takes its home from the password database: the file is named.
  auto login = kg::run("env -u SSH_AUTH_SOCK ssh -F \"$HOME/.ssh/config\" -o BatchMode=yes -o UserKnownHostsFile=" +
                       kg::q(known) + " -p " + std::to_string(sshd.port) + " root@127.0.0.1 echo signed-in");
  EXPECT_EQ(kg::trim(login.out), "signed-in") << sshd.log();
}

TEST_F(SshModes, AgentToFilesToOffAndBack) {
  start();
  ASSERT_TRUE(call("ssh_agent_persist", {{"enabled", true}}).ok());
  add_key("A", "ed25519");
  add_key("B", "rsa", 2048);
  add_key("Work", "rsa", 2048);
  ASSERT_TRUE(eventually([&] { return fs::exists(cache); }));
  ASSERT_TRUE(fs::exists(sock));
  // A file of the user's where a key goes.
  fs::create_directories(ssh_dir);
  kg::write_file((ssh_dir / "id_rsa").string(), "the user's own\n");

  auto r = call("ssh_set_mode", {{"mode", "files"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r.value, J::array());
  EXPECT_FALSE(fs::exists(sock));
  EXPECT_FALSE(fs::exists(cache));
  // Out of agent mode, the IdentityAgent block is gone.
  EXPECT_EQ(kg::read_file((ssh_dir / "config").string()).find("IdentityAgent"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return fs::exists(ssh_dir / "id_rsa_Work.pub"); }));
  ASSERT_TRUE(eventually([&] { return fs::exists(data.path() / "ssh-files.json"); }));
  J info = ok("ssh_agent_info");
  EXPECT_EQ(info["mode"], "files");
  EXPECT_EQ(info["running"], false);
  EXPECT_EQ(info["cache"], nullptr);
  ASSERT_TRUE(info["files"].is_object()) << info.dump();
  ASSERT_EQ(info["files"]["files"].size(), 3u);
  EXPECT_EQ(info["files"]["files"][0]["path"], (ssh_dir / "id_ed25519").string());
  EXPECT_EQ(info["files"]["files"][1]["path"], (ssh_dir / "id_rsa").string());
  EXPECT_EQ(info["files"]["files"][2]["path"], (ssh_dir / "id_rsa_Work").string());
  EXPECT_EQ(info["files"]["files"][2]["default_path"], false);
  EXPECT_EQ(info["files"]["config_block"], true);
  ASSERT_EQ(info["files"]["backups"].size(), 1u);
  EXPECT_EQ(info["files"]["backups"][0]["path"], (ssh_dir / "id_rsa").string());

  // Locked: the files stay where they are and are still listed.
  ASSERT_TRUE(call("lock").ok());
  EXPECT_TRUE(fs::exists(ssh_dir / "id_rsa_Work"));
  EXPECT_EQ(ok("ssh_agent_info")["files"]["files"].size(), 3u);
  ASSERT_TRUE(call("unlock_with_password", {{"password", "pw"}}).ok());

  // ssh reads the IdentityFile lines in order.
  std::vector<std::string> identity;
  for (const auto& l : lines_of(kg::run("ssh -G -F \"$HOME/.ssh/config\" example.org").out))
    if (l.starts_with("identityfile ")) identity.push_back(l.substr(13));
  ASSERT_GE(identity.size(), 3u);
  EXPECT_EQ(identity[0], (ssh_dir / "id_ed25519").string());
  EXPECT_EQ(identity[2], (ssh_dir / "id_rsa_Work").string());

  if (Sshd::available()) {
    // Only the key under the derived name may log in: the block must work.
    Sshd sshd;
    std::string why;
    ASSERT_TRUE(sshd.start(data.path() / "sshd", kg::read_file(made[2].file + ".pub"), why)) << why;
    const std::string known = (data.path() / "known").string();
    kg::write_file(known, sshd.known_line());
    auto login = kg::run("env -u SSH_AUTH_SOCK ssh -F \"$HOME/.ssh/config\" -o IdentityAgent=none -o BatchMode=yes "
                         "-o UserKnownHostsFile=" +
                         kg::q(known) + " -p " + std::to_string(sshd.port) + " root@127.0.0.1 echo by-file");
    EXPECT_EQ(kg::trim(login.out), "by-file") << sshd.log();
  }

  // The user edits a written file, then leaves files mode: the edit stays
  // and the reply names it; the user's own id_rsa cannot come back either.
  kg::write_file((ssh_dir / "id_ed25519").string(), "edited\n");
  r = call("ssh_set_mode", {{"mode", "off"}});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value->size(), 1u) << r.value->dump();
  EXPECT_EQ((*r.value)[0], (ssh_dir / "id_ed25519").string() + " 写入后被改动过，没有删除");
  EXPECT_EQ(kg::read_file((ssh_dir / "id_rsa").string()), "the user's own\n");
  EXPECT_FALSE(fs::exists(ssh_dir / "id_rsa_Work"));
  EXPECT_FALSE(fs::exists(data.path() / "ssh-files.json"));
  EXPECT_EQ(kg::read_file((ssh_dir / "config").string()).find("Torvanel 私钥文件"), std::string::npos);

  // The same mode again: nothing happens at all.
  r = call("ssh_set_mode", {{"mode", "off"}});
  EXPECT_EQ(*r.value, J::array());
  EXPECT_TRUE(r.own_events().empty());

  // A restart starts the server whatever the mode.
  ASSERT_TRUE(call("ssh_agent_restart").ok());
  ASSERT_TRUE(eventually([&] { return fs::exists(sock); }));
  ASSERT_TRUE(call("ssh_agent_restart").ok());
  call("ssh_set_mode", {{"mode", "files"}});
  call("ssh_set_mode", {{"mode", "off"}});
  EXPECT_FALSE(fs::exists(sock));

  // A set-up that cannot be written keeps the old mode and starts nothing.
  fs::remove(ssh_dir / "config");
  kg::write_file((ssh_dir / "config").string(), "Host \xff\n");
  r = call("ssh_set_mode", {{"mode", "agent"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ((*r.error)["code"], "io");
  EXPECT_TRUE((*r.error)["message"].get<std::string>().starts_with("写入 ~/.ssh/config 失败："));
  info = ok("ssh_agent_info");
  EXPECT_EQ(info["mode"], "off");
  EXPECT_EQ(info["running"], false);
  EXPECT_EQ(info["files"], nullptr);
  EXPECT_FALSE(fs::exists(sock));
}

TEST_F(SshModes, TooManyFromSixAndGroupSwitching) {
  start();
  for (int i = 0; i < 5; ++i) add_key("k" + std::to_string(i), "ed25519");
  J info = ok("ssh_agent_info");
  EXPECT_EQ(info["offered"].size(), 5u);
  EXPECT_EQ(info["too_many"], false);
  EXPECT_EQ(info["cache"], nullptr);  // persist off
  EXPECT_EQ(info["files"], nullptr);  // mode agent
  add_key("k5", "ed25519");
  info = ok("ssh_agent_info");
  EXPECT_EQ(info["too_many"], true);
  EXPECT_EQ(info["offered"][0]["name"], "k0");
  EXPECT_EQ(info["offered"][0]["confirm"], true);

  // A group: its key comes first while it is current.
  const J group_id = ok("group_create", {{"kind", "ssh_key"}, {"name", "Work"}});
  J item = ok("get_item", {{"id", made[5].id}});
  J body = item["data"];
  body["group_id"] = group_id;
  ASSERT_TRUE(call("update_item", {{"id", made[5].id}, {"data", body}}).ok());
  EXPECT_EQ(ok("ssh_agent_info")["offered"].size(), 5u);
  auto r = call("ssh_set_group", {{"id", group_id}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(count_events(r, "agent-changed"), 1u);
  info = ok("ssh_agent_info");
  EXPECT_EQ(info["group"]["name"], "Work");
  EXPECT_EQ(info["offered"][0]["name"], "k5");
  EXPECT_EQ(info["offered"][0]["from_group"], true);
  for (const J& clear : {J(""), J(nullptr)}) {
    ASSERT_TRUE(call("ssh_set_group", {{"id", group_id}}).ok());
    ASSERT_TRUE(call("ssh_set_group", {{"id", clear}}).ok());
    info = ok("ssh_agent_info");
    EXPECT_EQ(info["group"], nullptr);
    EXPECT_EQ(info["offered"].size(), 5u);
  }
  // An unknown group is stored as it is and behaves as none.
  ASSERT_TRUE(call("ssh_set_group", {{"id", "no-such-group"}}).ok());
  EXPECT_EQ(ok("ssh_agent_info")["offered"].size(), 5u);

  // A settings file that cannot be replaced: internal, and nobody is told.
  fs::remove(data.path() / "settings.json");
  fs::create_directories(data.path() / "settings.json" / "blocker");
  r = call("ssh_set_group", {{"id", group_id}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ((*r.error)["code"], "internal");
  EXPECT_EQ(count_events(r, "agent-changed"), 0u);
}

// ---- locked-state cache --------------------------------------------------------------

TEST_F(SshModes, TheCacheServesLockedClientsWithoutAPrompt) {
  start({"--cache-steps"});
  add_key("A", "ed25519");
  add_key("B", "ecdsa", 256);
  EXPECT_FALSE(fs::exists(cache));  // persist off: never written
  ASSERT_TRUE(call("ssh_agent_persist", {{"enabled", true}}).ok());
  ASSERT_TRUE(cache_step("refreshed", 1));
  ASSERT_TRUE(fs::exists(cache));
  J info = ok("ssh_agent_info");
  ASSERT_TRUE(info["cache"].is_object()) << info.dump();
  EXPECT_EQ(info["cache"]["count"], 2);
  const auto saved_at = info["cache"]["saved_at"];

  // Layout: account id, 0x0A, an envelope of version 1; 0600.
  const std::string bytes = kg::read_file(cache.string());
  const auto nl = bytes.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(nl, 36u);  // a UUID
  EXPECT_EQ(bytes[nl + 1], '\x01');
  EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(data.path() / "agent-cache.tmp"));

  // A change notification with the same keys: no write, same saved_at.
  ASSERT_TRUE(call("ssh_set_group", {{"id", nullptr}}).ok());
  ASSERT_TRUE(cache_step("refreshed", 2));  // the rewrite it asked for has ended
  EXPECT_EQ(kg::read_file(cache.string()), bytes);
  EXPECT_EQ(ok("ssh_agent_info")["cache"]["saved_at"], saved_at);

  // A rename rewrites.
  J item = ok("get_item", {{"id", made[0].id}});
  J body = item["data"];
  body["name"] = "A renamed";
  ASSERT_TRUE(call("update_item", {{"id", made[0].id}, {"data", body}}).ok());
  ASSERT_TRUE(eventually([&] { return kg::read_file(cache.string()) != bytes; }));

  // Locked: ssh-add lists the cached keys at once, no unlock prompt.
  ASSERT_TRUE(call("lock").ok());
  seen.clear();
  int status = -1;
  auto listed = lines_of(agent_run("ssh-add -L", &status));
  EXPECT_EQ(status, 0);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].substr(listed[0].rfind(' ') + 1), "renamed");
  EXPECT_FALSE(saw_event("agent-unlock"));

  // A signature from the cache is confirmed as "locked".
  const std::string doc = (data.path() / "doc.txt").string();
  kg::write_file(doc, "text\n");
  auto signing = std::async(std::launch::async, [&] {
    return kg::run("SSH_AUTH_SOCK=" + kg::q(sock.string()) + " ssh-keygen -Y sign -n file -f " +
                   kg::q(made[1].file + ".pub") + " " + kg::q(doc));
  });
  std::optional<J> request;
  ASSERT_TRUE(eventually([&] {
    call("ssh_confirm_pending");
    for (const auto& l : seen)
      if (l.contains("confirm_request")) request = l["confirm_request"];
    return request.has_value();
  }));
  EXPECT_EQ((*request)["locked"], true);
  EXPECT_EQ((*request)["key_name"], "B");
  EXPECT_EQ(signing.get().status, 0);
  EXPECT_TRUE(fs::exists(doc + ".sig"));

  // Persist off: file gone, agent-changed from the wipe and the command.
  call("ssh_confirm_pending");  // takes in the events of the signature's usage line
  auto r = call("ssh_agent_persist", {{"enabled", false}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(count_events(r, "agent-changed"), 2u);
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_EQ(ok("ssh_agent_info")["cache"], nullptr);
}

// ---- with the real Secret Service (run inside the private keyring session) -------------

struct SshCacheKeyring : SshModes {
  void SetUp() override {
    if (std::getenv("ZQ_TEST_KEYRING") == nullptr) GTEST_SKIP() << "needs the private keyring session";
    SshModes::SetUp();
    secret_service = true;
  }
  std::string account() {
    auto v = vault::Vault::open(data.path() / "vault.db");
    return v ? v->account().id : std::string();
  }
  // The stored value, or none.
  static std::optional<std::string> lookup(const std::string& account) {
    auto r = kg::run("secret-tool lookup service Torvanel account " + kg::q(account + "/agent-cache-key"));
    if (r.status != 0) return std::nullopt;
    return r.out;
  }
  static void store(const std::string& account, std::size_t length) {
    ASSERT_EQ(kg::run("head -c " + std::to_string(length) +
                      " /dev/zero | tr '\\0' k | secret-tool store --label=t xdg:schema org.torvanel.Keychain "
                      "service Torvanel account " +
                      kg::q(account + "/agent-cache-key"))
                  .status,
              0);
  }
  // A vault with one key and a written cache, then locked and ended.
  void cached_and_locked() {
    start();
    add_key("A", "ed25519");
    ASSERT_TRUE(call("ssh_agent_persist", {{"enabled", true}}).ok());
    ASSERT_TRUE(eventually([&] { return fs::exists(cache); }));
    ASSERT_TRUE(call("lock").ok());
    d.reset();
    ASSERT_FALSE(fs::exists(sock));
  }
};

TEST_F(SshCacheKeyring, TheKeyLivesInTheKeychainAndWrongLengthsAreReplaced) {
  cached_and_locked();
  const std::string acct = account();
  auto key = lookup(acct);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);

  // A new run serves the locked keys from the file with the keychain's key.
  launch();
  ASSERT_TRUE(eventually([&] { return fs::exists(sock); }));
  EXPECT_EQ(lines_of(agent_run("ssh-add -L")).size(), 1u);
  EXPECT_EQ(ok("ssh_agent_info")["cache"]["count"], 1);
  d.reset();

  for (std::size_t length : {31u, 33u}) {
    SCOPED_TRACE(length);
    store(acct, length);
    launch();
    EXPECT_EQ(ok("ssh_agent_info")["cache"], nullptr);
    // The next write after an unlock makes a new 32-byte key.
    ASSERT_TRUE(call("unlock_with_password", {{"password", "pw"}}).ok());
    ASSERT_TRUE(eventually([&] {
      auto k = lookup(acct);
      return k && k->size() == 32u;
    }));
    ASSERT_TRUE(eventually([&] { return !ok("ssh_agent_info")["cache"].is_null(); }));
    ASSERT_TRUE(call("lock").ok());
    d.reset();
  }
}

TEST_F(SshCacheKeyring, AnotherAccountsFileIsIgnoredAndWipedWithBothKeys) {
  cached_and_locked();
  const std::string acct = account();
  kg::write_file(cache.string(), "other-account\n\x01junk that opens under no key at all....................");
  store("other-account", 32);
  launch();
  EXPECT_EQ(ok("ssh_agent_info")["cache"], nullptr);
  ASSERT_TRUE(call("ssh_agent_persist", {{"enabled", false}}).ok());
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_FALSE(lookup(acct));
  EXPECT_FALSE(lookup("other-account"));
}

TEST_F(SshCacheKeyring, AWipeDuringALoadLeavesNoCache) {
  cached_and_locked();
  // A new run finds the file; the agent's load is held open while the user
  // turns the cache off and on again.
  ASSERT_FALSE(fs::exists(sock));
  launch({"--cache-load-ms", "1500", "--cache-steps"});
  ASSERT_TRUE(eventually([&] { return fs::exists(sock); }));
  auto listing = std::async(std::launch::async, [&] { return agent_run("ssh-add -L"); });
  ASSERT_TRUE(cache_step("load", 1));  // the client is inside the load, held 1.5 s
  ASSERT_TRUE(call("ssh_agent_persist", {{"enabled", false}}).ok());
  ASSERT_TRUE(call("ssh_agent_persist", {{"enabled", true}}).ok());
  // The load begun before the wipe hands out nothing.
  const std::string listed = listing.get();
  EXPECT_NE(listed.find("The agent has no identities."), std::string::npos) << listed;
  J info = ok("ssh_agent_info");
  EXPECT_EQ(info["persist"], true);
  EXPECT_EQ(info["cache"], nullptr) << info.dump();
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_NE(agent_run("ssh-add -L").find("The agent has no identities."), std::string::npos);
}

}  // namespace
}  // namespace zq::app::test
