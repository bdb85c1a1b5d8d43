// The about page through the headless driver: what it reports, the data
// reset and the account deletion, against the loopback sync server; with
// the real Secret Service in a private keyring session where it matters.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app_fixture.hpp"
#include "child_process.hpp"
#include "cmd_driver.hpp"
#include "loopback_sync_server.hpp"

#include <zq/core/vault.hpp>

namespace zq::app::test {
namespace {

using namespace std::chrono_literals;
using zq::sync::testing::LoopbackServer;
using zq::test::CmdDriver;
using J = CmdDriver::Json;
namespace fs = std::filesystem;

// Serves as both the vault password and the sync account password.
constexpr const char* kPassword = "correct horse battery";

// Records a failure with the error text but does not stop the test; a failed call yields a null
// value for the checks that follow.
J ok(const CmdDriver::Reply& r) {
  EXPECT_TRUE(r.ok()) << (r.error ? r.error->dump() : "");
  return r.value ? *r.value : J();
}

// The counterpart of ok for calls that must fail, with the unexpected value as the failure text.
J err(const CmdDriver::Reply& r) {
  EXPECT_TRUE(r.error.has_value()) << (r.value ? r.value->dump() : "");
  return r.error ? *r.error : J();
}

// Reads the account id from the vault file itself, not through the driver. Tests call it before a
// wipe, since afterwards there is no file to ask; an unreadable vault gives an empty string.
std::string account_of(const fs::path& vault) {
  auto v = vault::Vault::open(vault);
  return v ? v->account().id : std::string();
}

// One computer: a driver over its own data folder, its log in a file.
class Machine {
 public:
  explicit Machine(std::vector<std::string> extra = {}) : args_({"--cheap-kdf"}) {
    args_.insert(args_.end(), extra.begin(), extra.end());
    // A child process inherits descriptor 2, so the test's own stderr is set aside, replaced by
    // the log file while the driver is created, and then put back. Without the restore, the test's
    // own messages would end up in the log as well.
    const int saved = ::dup(2);
    const int fd = ::open((dir_.path() / "driver.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    fs::create_directories(data());
    driver_ = std::make_unique<CmdDriver>(ZQ_TORVANEL_CMD, data(), std::nullopt, args_);
    ::dup2(saved, 2);
    ::close(saved);
  }
  CmdDriver::Reply call(const std::string& cmd, const J& args = J::object()) { return driver_->call(cmd, args); }
  fs::path data() const { return dir_.path() / "data"; }
  fs::path vault() const { return data() / "vault.db"; }
  // Reads the file from its start each time, so a search covers everything logged since the
  // machine was created.
  std::string log() const {
    std::ifstream in(dir_.path() / "driver.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Only the vault's own files and folders, none of the wipe's.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data())) out.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets two listings be compared directly.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Creates the vault without a recovery code and returns its secret key. The email alone does not
  // link it to a server; that takes sync_connect.
  std::string create(const std::string& email = "a@example.com") {
    return ok(call("create_vault", {{"password", kPassword}, {"email", email}, {"withRecoveryCode", false}}))
        ["secret_key"];
  }

 private:
  // Members are destroyed in reverse order, so the driver goes before the folder it works in.
  TempDir dir_;
  std::vector<std::string> args_;
  std::unique_ptr<CmdDriver> driver_;
};

// A vault with account settings and a blob file, so that a wipe has work.
void furnish(Machine& m) {
  // One setting of each sort: api_key_group belongs to the account and must go with it,
  // update_auto belongs to the computer and must survive. expect_wiped relies on these exact
  // values, so furnish has to run first.
  ok(m.call("update_settings_cmd", {{"patch", {{"api_key_group", "g1"}, {"update_auto", false}}}}));
  fs::create_directories(m.data() / "blobs" / "ab");
  // The temporary stream is closed at the end of the statement, so the byte is written before the
  // next driver call.
  std::ofstream(m.data() / "blobs" / "ab" / "blob") << "x";
}

void expect_wiped(Machine& m) {
  EXPECT_FALSE(fs::exists(m.vault()));
  EXPECT_FALSE(fs::exists(m.data() / "blobs"));
  // The prefix also catches files beside the vault, such as vault.db-wal, and any folder a wipe
  // left behind.
  for (const auto& name : m.entries()) EXPECT_FALSE(name.starts_with("vault.db") || name.starts_with(".wipe")) << name;
  // Asks the driver that did the wipe, so its state in memory is checked as well as the disk.
  J s = ok(m.call("get_settings"));
  EXPECT_TRUE(s["api_key_group"].is_null());
  EXPECT_EQ(s["update_auto"], false);  // not the account's: stays
  EXPECT_EQ(ok(m.call("status"))["initialized"], false);
}

TEST(AboutDriver, ReportsTheBuildAndOpensFolders) {
  // The variable is set before the machine is created because the driver takes its environment at
  // start. A fresh state folder also ensures that no log folder exists yet, which the "logs" case
  // below depends on.
  TempDir state;
  ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
  Machine m;
  J info = ok(m.call("app_info"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : info.items()) keys.push_back(k);
  // Compares the order of the keys too, so adding or moving a field in the reply fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "commit", "debug", "os", "arch", "data_dir", "log_dir",
                                            "isolated", "server"}));
  EXPECT_EQ(info["version"], "0.5.0");
  EXPECT_EQ(info["os"], "linux");
  EXPECT_EQ(info["isolated"], false);
  EXPECT_EQ(info["data_dir"], m.data().string());
  EXPECT_EQ(info["log_dir"], (state.path() / "dev.torvanel.torvanel" / "logs").string());
  // Either the build knew its commit and gives seven characters, or it says "unknown".
  EXPECT_TRUE(info["commit"] == "unknown" || info["commit"].get<std::string>().size() == 7) << info.dump();

  auto r = m.call("app_open_dir", {{"which", "data"}});
  ASSERT_TRUE(r.ok());
  // The driver records what would have been opened, so the path can be checked without a file
  // manager.
  EXPECT_EQ(r.opened.at(0)["path"], m.data().string());
  EXPECT_EQ(err(m.call("app_open_dir", {{"which", "logs"}})).dump(), R"({"code":"not_found","message":"目录还不存在"})");
  // Only known folder names are accepted; "home" is refused.
  EXPECT_FALSE(m.call("app_open_dir", {{"which", "home"}}).ok());
  ::unsetenv("XDG_STATE_HOME");
}

TEST(AboutDriver, PreviewAndResetOfAnUnlinkedVault) {
  Machine m;
  // One answer for "no vault" from all three.
  const J no_vault = {{"code", "not_initialized"}, {"message", "本地保险库尚未创建"}};
  for (const char* cmd : {"reset_preview", "reset_all_data"}) EXPECT_EQ(err(m.call(cmd)), no_vault) << cmd;
  EXPECT_EQ(err(m.call("delete_account", {{"password", "x"}})), no_vault);
  m.create();
  ok(m.call("create_item", {{"itemType", "api_key"}, {"data", {{"name", "k"}, {"key", "sk-1"}}}}));
  // The email is null although the vault was created with one, because it is not linked to a
  // server. The single item just created is counted.
  EXPECT_EQ(ok(m.call("reset_preview")).dump(), R"({"email":null,"admin":false,"items":1,"pending":false})");
  ok(m.call("lock"));
  // A locked vault cannot count its items, so the answer is null and not 0.
  EXPECT_EQ(ok(m.call("reset_preview"))["items"], nullptr);
  furnish(m);
  // What an earlier wipe could not delete goes too; a link that carries the
  // name is neither followed nor removed.
  fs::create_directories(m.data() / ".wipe-Ab12Cd" / "blobs");
  // A filled folder under an earlier wipe's name, which the next reset must also remove.
  std::ofstream(m.data() / ".wipe-Ab12Cd" / "vault.db") << "x";
  TempDir elsewhere;
  std::ofstream(elsewhere.path() / "keep") << "x";
  // If the wipe followed this link, the file "keep" outside the data folder would be lost.
  fs::create_directory_symlink(elsewhere.path(), m.data() / ".wipe-link");

  auto r = m.call("reset_all_data");
  ASSERT_TRUE(r.ok()) << r.error->dump();
  EXPECT_TRUE(std::any_of(r.events.begin(), r.events.end(), [](const J& e) { return e["event"] == "vault-changed"; }));
  EXPECT_TRUE(fs::exists(elsewhere.path() / "keep"));
  // The link has to survive the reset, and is then removed by hand because expect_wiped rejects
  // every name starting with ".wipe".
  ASSERT_TRUE(fs::is_symlink(m.data() / ".wipe-link"));
  fs::remove(m.data() / ".wipe-link");
  expect_wiped(m);
  EXPECT_EQ(m.log().find("清除本机数据："), std::string::npos) << m.log();  // no warnings
  // With the vault gone, a second reset gives the same code as on a computer that never had one.
  EXPECT_EQ(err(m.call("reset_all_data"))["code"], "not_initialized");
  // A new vault can be made at once.
  m.create("b@example.com");
}

// Shows that deletion checks the password itself and does not need an unlocked vault. The two
// refused attempts come first, and the files must still be there before the right password is
// tried.
TEST(AboutDriver, DeletingAnUnlinkedAccountChecksThePasswordOnALockedVault) {
  Machine m;
  m.create();
  furnish(m);
  ok(m.call("lock"));
  EXPECT_EQ(err(m.call("delete_account", {{"password", "wrong"}})).dump(),
            R"({"code":"wrong_credentials","message":"主密码不正确"})");
  EXPECT_TRUE(fs::exists(m.vault()));
  EXPECT_TRUE(fs::exists(m.data() / "blobs" / "ab" / "blob"));
  // Typed as is: surrounding white space is part of the password.
  EXPECT_EQ(err(m.call("delete_account", {{"password", std::string(kPassword) + " "}}))["code"], "wrong_credentials");
  // Taken now because the log line checked at the end names the account, and the vault file will
  // be gone by then.
  const std::string account = account_of(m.vault());
  ASSERT_TRUE(m.call("delete_account", {{"password", kPassword}}).ok());
  expect_wiped(m);
  EXPECT_NE(m.log().find("已注销账号：没有连接同步服务，只清除了本机数据（账号 " + account + "）"), std::string::npos);
}

TEST(AboutDriver, AVaultFileThatCannotMoveLeavesEverything) {
  // The option makes moving the vault file fail, which is the point up to which a wipe can still
  // be called off as a whole.
  Machine m({"--refuse-vault-move"});
  m.create();
  furnish(m);
  // Compared with the listing after the failed reset, so a half-moved file or a new wipe folder
  // would show up.
  const auto before = m.entries();
  J e = err(m.call("reset_all_data"));
  EXPECT_EQ(e["code"], "internal");
  EXPECT_EQ(e["message"], "无法删除 " + m.vault().string() + "：Permission denied");
  EXPECT_EQ(m.entries(), before);
  EXPECT_TRUE(fs::exists(m.data() / "blobs" / "ab" / "blob"));
  J status = ok(m.call("status"));
  EXPECT_EQ(status["initialized"], true);
  // The vault was unlocked before the reset and is locked after it, although no data was lost.
  EXPECT_EQ(status["unlocked"], false);
  EXPECT_EQ(ok(m.call("get_settings"))["api_key_group"], "g1");
  EXPECT_EQ(ok(m.call("reset_preview"))["items"], nullptr);
  // The strongest check that the file is intact: it still opens with its password.
  ASSERT_TRUE(m.call("unlock_with_password", {{"password", kPassword}}).ok());
}

// Once the vault file has moved, the rest of the wipe runs whatever stays
// behind, and the first thing that could not be deleted is the answer.
TEST(AboutDriver, LeftoversOfAMovedVaultAreReportedAfterTheWholeWipe) {
  Machine m({"--refuse-wipe-delete"});
  m.create();
  furnish(m);
  J e = err(m.call("reset_all_data"));
  EXPECT_EQ(e["code"], "internal");
  // Only the beginning of the path is compared, as the rest of the wipe folder's name is not known
  // to the test.
  const std::string prefix = "无法删除 " + (m.data() / ".wipe-").string();
  EXPECT_TRUE(e["message"].get<std::string>().starts_with(prefix)) << e.dump();
  EXPECT_NE(e["message"].get<std::string>().find("Permission denied"), std::string::npos) << e.dump();
  EXPECT_FALSE(fs::exists(m.vault()));
  // The blobs and the account's settings are gone as well, so the failed delete did not cut the
  // wipe short.
  EXPECT_FALSE(fs::exists(m.data() / "blobs"));
  EXPECT_TRUE(ok(m.call("get_settings"))["api_key_group"].is_null());
  EXPECT_EQ(ok(m.call("status"))["initialized"], false);
  EXPECT_NE(m.log().find("清除本机数据：删除 " + (m.data() / ".wipe-").string()), std::string::npos) << m.log();
}

class AboutLinked : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears the server first, so each test registers its accounts on an empty one.
    server_.reset();
    // No sync worker: a change made here must stay pending, as it would
    // while the server refuses every push.
    m_ = std::make_unique<Machine>(std::vector<std::string>{"--server", server_.url(), "--no-sync-worker"});
    m_->create("admin@example.com");
    // Registering links the vault to the server. The account comes out as an admin, which the
    // preview test expects.
    ok(m_->call("sync_connect", {{"email", "admin@example.com"}, {"password", kPassword}, {"mode", "register"}}));
    furnish(*m_);
  }
  // Checks one thing of each kind a wipe would remove: the vault file, a blob and an account
  // setting.
  void expect_untouched() {
    EXPECT_TRUE(fs::exists(m_->vault()));
    EXPECT_TRUE(fs::exists(m_->data() / "blobs" / "ab" / "blob"));
    EXPECT_EQ(ok(m_->call("get_settings"))["api_key_group"], "g1");
  }
  // Declared before the machine, so the server is still there while the driver shuts down.
  LoopbackServer server_;
  std::unique_ptr<Machine> m_;
};

TEST_F(AboutLinked, ServerRefusalsLeaveEverything) {
  // With no worker to push it, this item stays unsent and makes the preview report pending as
  // true.
  ok(m_->call("create_item", {{"itemType", "api_key"}, {"data", {{"name", "k"}, {"key", "sk-1"}}}}));
  J preview = ok(m_->call("reset_preview"));
  EXPECT_EQ(preview["email"], "admin@example.com");
  EXPECT_EQ(preview["admin"], true);
  EXPECT_EQ(preview["pending"], true);
  // An empty error means that the exact text is not fixed for that case; the shared check for
  // "本机数据没有动" still applies.
  struct Case {
    const char* name;
    J script;
    std::string error;
  } cases[] = {
      {"404", {{"status", 404}, {"json", {{"code", "not_found"}, {"message", "no"}}}},
       R"({"code":"unsupported","message":"同步服务器的版本还不支持注销账号，本机数据没有动。请等服务器更新后再试"})"},
      {"last admin", {{"status", 409}, {"json", {{"code", "last_admin"}, {"message", "你是最后一个管理员"}}}},
       R"({"code":"last_admin","message":"你是最后一个管理员。本机数据没有动"})"},
      {"redirect", {{"status", 307}, {"headers", {{"Location", "http://127.0.0.1:1/elsewhere"}}}, {"body", ""}},
       ""},
      {"dropped", {{"drop", true}},
       R"({"code":"network","message":"连不上同步服务器，本机数据没有动。请检查网络后稍后重试"})"},
  };
  for (const auto& c : cases) {
    // The case is const, so the path is added to a copy.
    J script = c.script;
    script["path"] = "/v1/account/delete";
    // Scripted anew before each attempt, so every case meets its own answer. All use the correct
    // password, which leaves the server's reply as the only reason to fail.
    server_.script(script);
    J e = err(m_->call("delete_account", {{"password", kPassword}}));
    if (!c.error.empty()) {
      EXPECT_EQ(e.dump(), c.error) << c.name;
    }
    EXPECT_TRUE(e["message"].get<std::string>().find("本机数据没有动") != std::string::npos) << c.name << e.dump();
    expect_untouched();
  }
  // The server deletes the account but the answer never arrives: nothing
  // local goes, since success was never confirmed.
  server_.script({{"path", "/v1/account/delete"}, {"after_handler", true}, {"drop", true}});
  EXPECT_EQ(err(m_->call("delete_account", {{"password", kPassword}}))["code"], "network");
  expect_untouched();
}

TEST_F(AboutLinked, DeletionOnTheServerThenLocally) {
  const std::string account = account_of(m_->vault());
  ASSERT_TRUE(m_->call("delete_account", {{"password", kPassword}}).ok());
  // Exactly one request: the deletion is not sent twice.
  EXPECT_EQ(server_.requests("POST", "/v1/account/delete").size(), 1u);
  expect_wiped(*m_);
  EXPECT_NE(m_->log().find("服务器上的账号已注销（admin@example.com，账号 " + account + "）"), std::string::npos);
  // The account is gone from the server.
  Machine other({"--server", server_.url()});
  // A second computer with a fresh vault tries to log in with the same email and password, and
  // must be turned away.
  other.create("admin@example.com");
  EXPECT_FALSE(
      other.call("sync_connect", {{"email", "admin@example.com"}, {"password", kPassword}, {"mode", "login"}}).ok());
}

TEST_F(AboutLinked, LeftoversAfterTheServerDeletionAreALocalWipeFailure) {
  // A second machine with its own account, because the fixture's machine was started without the
  // option that makes the delete fail.
  Machine m({"--server", server_.url(), "--refuse-wipe-delete"});
  m.create("b@example.com");
  ok(m.call("sync_connect", {{"email", "b@example.com"}, {"password", kPassword}, {"mode", "register"}}));
  J e = err(m.call("delete_account", {{"password", kPassword}}));
  // A code of its own, where the same leftovers without a server give "internal": the account is
  // already gone, so the caller must not present this as a deletion that did not happen.
  EXPECT_EQ(e["code"], "local_wipe_failed") << e.dump();
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("服务器上的账号和数据已经删除，但清除本机数据时出错：无法删除 " +
                                                          (m.data() / ".wipe-").string()))
      << e.dump();
  EXPECT_FALSE(fs::exists(m.vault()));
  EXPECT_EQ(ok(m.call("status"))["initialized"], false);
}

TEST_F(AboutLinked, ResetDeregistersThisDeviceBestEffort) {
  // Read before the reset, since the link that knows the device id is wiped with everything else.
  const std::string device = ok(m_->call("sync_info"))["remote"]["device_id"];
  ASSERT_TRUE(m_->call("reset_all_data").ok());
  // One DELETE for this very device shows that the reset told the server before the local data
  // went.
  EXPECT_EQ(server_.requests("DELETE", "/v1/devices/" + device).size(), 1u);
  expect_wiped(*m_);

  // Unreachable server: logged, wiped anyway.
  Machine lost({"--server", server_.url()});
  lost.create("b@example.com");
  ok(lost.call("sync_connect", {{"email", "b@example.com"}, {"password", kPassword}, {"mode", "register"}}));
  // Matching by prefix covers the device's path without knowing its id. Dropping the connection
  // stands for a server that cannot be reached.
  server_.script({{"path", "/v1/devices/"}, {"prefix", true}, {"drop", true}});
  ASSERT_TRUE(lost.call("reset_all_data").ok());
  EXPECT_NE(lost.log().find("清除本机数据：注销本设备失败，继续清除："), std::string::npos);
  EXPECT_FALSE(fs::exists(lost.vault()));
}

// With the desktop's Secret Service: the account's entries go; one that
// cannot be deleted is reported after the rest of the wipe.
int lock_keyring() {
  // Taken before the fork: a child that asked for its parent afterwards could get another process
  // if this one had already died.
  const pid_t parent = ::getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    zq::test::die_with_parent(parent);
    // Hides the command's normal output but leaves its error messages in the test log.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    execlp("gdbus", "gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
           "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
           "['/org/freedesktop/secrets/aliases/default']", nullptr);
    // Reached only if the program could not be started. _exit skips the exit handlers and buffered
    // output copied from the test process.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A command ended by a signal gives -1, which no exit code can be mistaken for.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Looks the entry up with secret-tool, where exit code 0 means found. A tool that cannot be
// started also reads as false, so the keyring test first asserts that an entry is present before
// it relies on an absent one.
bool secret_stored(const std::string& account, const std::string& name) {
  const pid_t parent = ::getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    zq::test::die_with_parent(parent);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // The account attribute has the form "<account id>/<entry name>". The temporary string lives
    // until the call ends, long enough for execlp.
    execlp("secret-tool", "secret-tool", "lookup", "service", "Torvanel", "account", (account + "/" + name).c_str(),
           nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Returns void because the ASSERT macros leave the function with a plain return. A failed
// assertion here does not by itself stop the calling test.
void store_secret(const std::string& account, const std::string& name) {
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  const pid_t parent = ::getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child reads the secret from the pipe as its standard input. It must close its own copy
    // of the write end, or it would never see the end of the input.
    zq::test::die_with_parent(parent);
    ::dup2(in[0], 0);
    ::close(in[0]);
    ::close(in[1]);
    // Under the application's schema name, as its lookups match it too.
    execlp("secret-tool", "secret-tool", "store", "--label=Torvanel", "xdg:schema", "org.torvanel.Keychain", "service",
           "Torvanel", "account", (account + "/" + name).c_str(), nullptr);
    _exit(127);
  }
  ::close(in[0]);
  // The secret is one byte, as only its presence matters. Closing the write end next marks the end
  // of the input and has to come before waitpid, or both processes would wait for each other.
  ASSERT_EQ(::write(in[1], "x", 1), 1);
  ::close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
}

TEST(ResetKeyring, WipeClearsTheAccountsEntriesAndReportsOneThatStays) {
  // Skipped outside the private session, so the entries of the user's real keyring are not
  // touched.
  if (std::getenv("ZQ_TEST_KEYRING") == nullptr) GTEST_SKIP() << "needs the private keyring session";
  {
    // The inner block ends this machine before the second one starts.
    Machine m({"--secret-service"});
    m.create();
    const std::string account = account_of(m.vault());
    // Creating the vault already stored the secret key, so its absence after the reset really is
    // the reset's doing.
    ASSERT_TRUE(secret_stored(account, "secret-key"));
    ASSERT_TRUE(m.call("reset_all_data").ok());
    EXPECT_FALSE(secret_stored(account, "secret-key"));
    EXPECT_EQ(m.log().find("钥匙串"), std::string::npos) << m.log();  // absent entries are no failure
  }
  Machine m({"--secret-service"});
  m.create();
  const std::string account = account_of(m.vault());
  // Added by hand, as no linking or biometric setup takes place here. With secret-key this makes
  // four entries, one for each failure expected in the log.
  for (const char* name : {"device-token", "biometric-vault-key", "biometric-se-key"}) store_secret(account, name);
  // Locked only after the entries are stored. From here on they can no longer be deleted without a
  // prompt, so every deletion in the reset fails.
  ASSERT_EQ(lock_keyring(), 0);
  J e = err(m.call("reset_all_data"));
  // The answer carries a single error, but the log must name each of the four entries, which shows
  // that the reset went on after the first failure.
  EXPECT_EQ(e["code"], "keystore") << e.dump();
  // Everything else went through; every failed entry is in the log.
  EXPECT_FALSE(fs::exists(m.vault()));
  EXPECT_EQ(ok(m.call("status"))["initialized"], false);
  for (const char* name : {"secret-key", "device-token", "biometric-vault-key", "biometric-se-key"})
    EXPECT_NE(m.log().find(std::string("清除本机数据：删除钥匙串条目 ") + name + " 失败"), std::string::npos)
        << name << "\n"
        << m.log();
}

}  // namespace
}  // namespace zq::app::test
