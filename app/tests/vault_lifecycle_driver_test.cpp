// The vault's life through the headless driver, as the front end drives it:
// real folders, the driver's in-memory keychain (or the Secret Service of a
// private keyring session), and the biometric module Linux ships, which
// answers "unsupported".

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "app_fixture.hpp"
#include "child_process.hpp"
#include "cmd_driver.hpp"

namespace zq::app::test::vault_lifecycle_driver_test {
namespace {

using zq::test::CmdDriver;

const std::vector<std::string> kCheap = {"--cheap-kdf"};

std::vector<std::string> event_names(const CmdDriver::Reply& r) {
  std::vector<std::string> names;
  for (const auto& e : r.own_events()) names.push_back(e["event"].get<std::string>());
  return names;
}

const std::vector<std::string> kVaultChangedOnly = {"vault-changed"};

void expect_error(const CmdDriver::Reply& r, std::string_view code, std::string_view message) {
  ASSERT_TRUE(r.error.has_value()) << (r.value ? r.value->dump() : "");
  EXPECT_EQ((*r.error)["code"], code) << r.error->dump();
  EXPECT_EQ((*r.error)["message"], message) << r.error->dump();
}

std::string account_of(const std::filesystem::path& db) {
  auto v = vault::Vault::open(db);
  EXPECT_TRUE(v.has_value());
  return v ? v->account().id : std::string();
}

// The Secret Key as a user might type it: lower case, spaces for dashes.
std::string retyped(std::string key) {
  for (char& c : key) {
    if (c == '-')
      c = ' ';
    else
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return "  " + key + " ";
}

TEST(VaultLifecycleDriver, StatusWithoutVaultIsFixedWhateverTheSettingsSay) {
  TempDir data;
  std::ofstream(data.path() / "settings.json") << R"({"biometric_enabled": true, "biometric_pending": true})";
  CmdDriver d(ZQ_TORVANEL_CMD, data.path(), std::nullopt, kCheap);
  auto r = d.call("status");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->dump(),
            R"({"initialized":false,"unlocked":false,"secret_key_on_device":false,"biometric_supported":false,)"
            R"("biometric_available":false,"biometric_issue":null,"biometric_enabled":false,)"
            R"("biometric_pending":false,"password_required":true})");
  // lock without a vault still announces the change.
  r = d.call("lock");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(event_names(r), kVaultChangedOnly);
  expect_error(d.call("unlock_with_password", {{"password", "pw"}}), "not_initialized", "本地保险库尚未创建");
}

TEST(VaultLifecycleDriver, CreateLockUnlockCycle) {
  TempDir root;
  const auto data = root.path() / "nested" / "data";  // missing folders are made
  CmdDriver d(ZQ_TORVANEL_CMD, data, root.path() / "config", kCheap);

  auto r = d.call("create_vault", {{"password", "correct horse"}, {"email", "me@example.com"}, {"withRecoveryCode", true}});
  ASSERT_TRUE(r.ok()) << r.error->dump();
  EXPECT_EQ(event_names(r), kVaultChangedOnly);
  ASSERT_EQ(r.value->size(), 2u);
  const std::string secret_key = (*r.value)["secret_key"];
  EXPECT_EQ(r.value->begin().key(), "secret_key");
  EXPECT_EQ(secret_key.size(), 34u);
  EXPECT_TRUE(secret_key.starts_with("ZQ1-"));
  const std::string recovery = (*r.value)["recovery_code"];
  EXPECT_EQ(recovery.size(), 39u);
  EXPECT_TRUE(std::filesystem::exists(data / "vault.db"));

  r = d.call("status");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->dump(),
            R"({"initialized":true,"unlocked":true,"secret_key_on_device":true,"biometric_supported":false,)"
            R"("biometric_available":false,"biometric_issue":null,"biometric_enabled":false,)"
            R"("biometric_pending":false,"password_required":false})");

  r = d.call("lock");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(event_names(r), kVaultChangedOnly);
  EXPECT_EQ((*d.call("status").value)["unlocked"], false);
  r = d.call("lock");  // already locked: nothing happens
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.own_events().empty());

  r = d.call("unlock_with_password", {{"password", "wrong"}});
  expect_error(r, "wrong_credentials", "主密码或 Secret Key 不正确");
  EXPECT_TRUE(r.own_events().empty());

  // The Secret Key comes from the keychain when none is typed (null = none).
  r = d.call("unlock_with_password", {{"password", "correct horse"}, {"secretKey", nullptr}});
  ASSERT_TRUE(r.ok()) << r.error->dump();
  EXPECT_EQ(*r.value, nullptr);
  EXPECT_EQ(event_names(r), kVaultChangedOnly);
  EXPECT_EQ((*d.call("status").value)["unlocked"], true);

  // A second vault is refused and the first stays as it was.
  r = d.call("create_vault", {{"password", "other"}, {"withRecoveryCode", false}});
  expect_error(r, "already_exists", "本地保险库已存在");
  ASSERT_TRUE(d.call("lock").ok());
  ASSERT_TRUE(d.call("unlock_with_password", {{"password", "correct horse"}}).ok());
}

TEST(VaultLifecycleDriver, RecoveryCodeOnlyWhenAskedAndArgumentsChecked) {
  TempDir data;
  CmdDriver d(ZQ_TORVANEL_CMD, data.path(), std::nullopt, kCheap);
  auto r = d.call("create_vault", {{"password", "pw"}});
  EXPECT_EQ(*r.error, "invalid args `withRecoveryCode` for command `create_vault`: command create_vault missing "
                      "required key withRecoveryCode");
  r = d.call("create_vault", {{"password", 5}, {"withRecoveryCode", false}});
  EXPECT_EQ(*r.error, "invalid args `password` for command `create_vault`: invalid type: integer `5`, expected a string");
  EXPECT_FALSE(std::filesystem::exists(data.path() / "vault.db"));

  r = d.call("create_vault", {{"password", "pw"}, {"email", nullptr}, {"withRecoveryCode", false}});
  ASSERT_TRUE(r.ok()) << r.error->dump();
  EXPECT_EQ((*r.value)["recovery_code"], nullptr);
}

TEST(VaultLifecycleDriver, TypedSecretKeyIsReadLiberallyAndStoredCanonically) {
  TempDir data;
  std::string secret_key;
  {
    CmdDriver d(ZQ_TORVANEL_CMD, data.path(), std::nullopt, kCheap);
    auto r = d.call("create_vault", {{"password", "pw"}, {"withRecoveryCode", false}});
    ASSERT_TRUE(r.ok());
    secret_key = (*r.value)["secret_key"];
  }
  // A new process: its keychain is empty, as on a new device.
  CmdDriver d(ZQ_TORVANEL_CMD, data.path(), std::nullopt, kCheap);
  auto status = d.call("status");
  EXPECT_EQ((*status.value)["initialized"], true);
  EXPECT_EQ((*status.value)["unlocked"], false);
  EXPECT_EQ((*status.value)["secret_key_on_device"], false);

  expect_error(d.call("unlock_with_password", {{"password", "pw"}}), "secret_key_missing",
               "本机没有保存 Secret Key，请输入恢复包上的 Secret Key");
  // White space only counts as nothing typed.
  expect_error(d.call("unlock_with_password", {{"password", "pw"}, {"secretKey", " \t\u3000"}}),
               "secret_key_missing", "本机没有保存 Secret Key，请输入恢复包上的 Secret Key");
  expect_error(d.call("unlock_with_password", {{"password", "pw"}, {"secretKey", "ZQ1-NOT-A-KEY"}}),
               "secret_key_format", "Secret Key 格式不正确");

  auto r = d.call("unlock_with_password", {{"password", "pw"}, {"secretKey", retyped(secret_key)}});
  ASSERT_TRUE(r.ok()) << r.error->dump();
  EXPECT_EQ(event_names(r), kVaultChangedOnly);
  EXPECT_EQ((*d.call("status").value)["secret_key_on_device"], true);

  // Stored: later unlocks need no typing; a blank argument also uses it.
  ASSERT_TRUE(d.call("lock").ok());
  ASSERT_TRUE(d.call("unlock_with_password", {{"password", "pw"}}).ok());
  ASSERT_TRUE(d.call("lock").ok());
  ASSERT_TRUE(d.call("unlock_with_password", {{"password", "pw"}, {"secretKey", "  "}}).ok());
}

TEST(VaultLifecycleDriver, BiometricUnlockIsHonestlyUnsupportedOnLinux) {
  TempDir data;
  CmdDriver d(ZQ_TORVANEL_CMD, data.path(), std::nullopt, kCheap);
  expect_error(d.call("set_biometric", {{"enabled", true}}), "not_initialized", "本地保险库尚未创建");
  expect_error(d.call("unlock_with_biometric"), "not_initialized", "本地保险库尚未创建");
  ASSERT_TRUE(d.call("create_vault", {{"password", "pw"}, {"withRecoveryCode", false}}).ok());

  auto r = d.call("set_biometric", {{"enabled", true}});
  expect_error(r, "unsupported", "本机不支持生物识别");
  EXPECT_TRUE(r.own_events().empty());
  r = d.call("set_biometric", {{"enabled", "yes"}});
  EXPECT_EQ(*r.error,
            "invalid args `enabled` for command `set_biometric`: invalid type: string \"yes\", expected a boolean");

  ASSERT_TRUE(d.call("lock").ok());
  r = d.call("set_biometric", {{"enabled", false}});  // works while locked
  ASSERT_TRUE(r.ok()) << r.error->dump();
  EXPECT_EQ(event_names(r), kVaultChangedOnly);
  expect_error(d.call("unlock_with_biometric"), "biometric_not_enabled", "未启用生物识别解锁");

  auto settings = *d.call("get_settings").value;
  EXPECT_EQ(settings["biometric_enabled"], false);
  EXPECT_EQ(settings["biometric_pending"], false);
  EXPECT_EQ(settings["biometric_seen"], false);
  auto status = *d.call("status").value;
  EXPECT_EQ(status["biometric_supported"], false);
  EXPECT_EQ(status["biometric_available"], false);
}

TEST(VaultLifecycleDriver, NewVaultUsesTheFullDerivationCost) {
  TempDir data;
  {
    CmdDriver d(ZQ_TORVANEL_CMD, data.path());
    ASSERT_TRUE(d.call("create_vault", {{"password", "pw"}, {"withRecoveryCode", false}}).ok());
  }
  auto v = vault::Vault::open(data.path() / "vault.db");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->account().kdf_params.m_kib, 262144u);
  EXPECT_EQ(v->account().kdf_params.t, 3u);
  EXPECT_EQ(v->account().kdf_params.p, 4u);
}

TEST(VaultLifecycleDriver, FolderThatCannotBeMadeIsAnInternalError) {
  TempDir root;
  // The agent makes the data folder for its socket at start: it stays off here,
  // since this test needs the folder still missing after start-up.
  CmdDriver d(ZQ_TORVANEL_CMD, root.path() / "taken" / "data", root.path(),
              std::vector<std::string>{"--cheap-kdf", "--no-ssh-agent"});
  // The data folder's parent becomes a plain file after start-up (an answer
  // shows the driver has started; it looks for the vault file before that).
  ASSERT_TRUE(d.call("status").ok());
  std::ofstream(root.path() / "taken") << "x";
  auto r = d.call("create_vault", {{"password", "pw"}, {"withRecoveryCode", false}});
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ((*r.error)["code"], "internal");
  EXPECT_FALSE((*r.error)["message"].get<std::string>().empty());
}

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A desktop without a Secret Service: the keychain fails like any keychain
// error, never fatally, and the application stays usable.
TEST(VaultLifecycleDriver, NoSecretServiceIsAnOrdinaryKeychainError) {
  TempDir data;
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (data.path() / "no-bus").string()).c_str());
  ScopedEnv display("DISPLAY", nullptr);
  {
    CmdDriver d(ZQ_TORVANEL_CMD, data.path(), std::nullopt, {"--cheap-kdf", "--secret-service"});
    auto r = d.call("create_vault", {{"password", "pw"}, {"withRecoveryCode", true}});
    ASSERT_TRUE(r.error.has_value()) << r.value->dump();
    EXPECT_EQ((*r.error)["code"], "keystore");
    EXPECT_TRUE((*r.error)["message"].get<std::string>().starts_with("系统密钥库错误：")) << r.error->dump();
    EXPECT_TRUE(r.own_events().empty());
    // Nothing is left that could never be unlocked.
    for (const char* name : {"vault.db", "vault.db-wal", "vault.db-shm"})
      EXPECT_FALSE(std::filesystem::exists(data.path() / name)) << name;
    EXPECT_EQ((*d.call("status").value)["initialized"], false);
  }
  // A vault made elsewhere: status still answers, unlocking needs the typed key.
  auto created = vault::Vault::create(data.path() / "vault.db", "pw", std::nullopt, cheap_kdf(), false);
  ASSERT_TRUE(created.has_value());
  const std::string key_text(created->secret_key.to_display().view());
  { vault::Vault close = std::move(created->vault); }

  CmdDriver d(ZQ_TORVANEL_CMD, data.path(), std::nullopt, {"--cheap-kdf", "--secret-service"});
  auto status = d.call("status");
  ASSERT_TRUE(status.ok()) << status.error->dump();
  EXPECT_EQ((*status.value)["secret_key_on_device"], false);
  auto r = d.call("unlock_with_password", {{"password", "pw"}});
  EXPECT_EQ((*r.error)["code"], "keystore");
  // Typed: the vault opens, the keychain write fails, and the front end still
  // hears that the vault changed.
  r = d.call("unlock_with_password", {{"password", "pw"}, {"secretKey", key_text}});
  EXPECT_EQ((*r.error)["code"], "keystore");
  EXPECT_EQ(event_names(r), kVaultChangedOnly);
  EXPECT_EQ((*d.call("status").value)["unlocked"], true);
}

// ---- With a real Secret Service (run inside with_keyring.sh) ------------

struct Tool {
  int status = -1;
  std::string out;
};

Tool run_tool(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    zq::test::die_with_parent(parent);
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  Tool t;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) t.out.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return t;
}

TEST(DriverKeyring, SecretKeyLivesInTheSecretService) {
  if (std::getenv("ZQ_TEST_KEYRING") == nullptr) GTEST_SKIP() << "needs the private keyring session";
  TempDir data;
  const std::vector<std::string> opts = {"--cheap-kdf", "--secret-service"};
  std::string secret_key;
  {
    CmdDriver d(ZQ_TORVANEL_CMD, data.path(), std::nullopt, opts);
    auto r = d.call("create_vault", {{"password", "pw"}, {"withRecoveryCode", false}});
    ASSERT_TRUE(r.ok()) << r.error->dump();
    secret_key = (*r.value)["secret_key"];
  }
  const std::string account = account_of(data.path() / "vault.db");
  auto looked_up = run_tool({"secret-tool", "lookup", "service", "Torvanel", "account", account + "/secret-key"});
  EXPECT_EQ(looked_up.status, 0);
  EXPECT_EQ(looked_up.out, secret_key);

  // A later start finds the key in the keychain.
  CmdDriver d(ZQ_TORVANEL_CMD, data.path(), std::nullopt, opts);
  EXPECT_EQ((*d.call("status").value)["secret_key_on_device"], true);
  auto r = d.call("unlock_with_password", {{"password", "pw"}});
  ASSERT_TRUE(r.ok()) << r.error->dump();
  // Switching biometric unlock off removes entries that are not there: fine.
  ASSERT_TRUE(d.call("set_biometric", {{"enabled", false}}).ok());
}

}  // namespace
}  // namespace zq::app::test::vault_lifecycle_driver_test
