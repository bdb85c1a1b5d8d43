/*
 * Pins down what callers see of errors and paths: the code and message each core error turns into,
 * the JSON form of a CmdError, the fixed server address and the folders derived from the
 * environment. The path tests change process-wide environment variables, so they must not run
 * alongside threads that read them.
 */
#include <cstdlib>
#include <set>

#include <zq/app/cmd_error.hpp>
#include <zq/app/paths.hpp>
#include <zq/core/crypto/error.hpp>
#include <zq/core/vault_error.hpp>

#include "app_fixture.hpp"

namespace zq::app::test {
namespace {

using vault::VaultError;

TEST(CmdErrorTest, VaultErrorsMapByKindWithTheirText) {
  struct Case {
    VaultError e;
    const char* code;
    const char* message;
  };
  // Kinds without a code of their own share "internal", where only the message tells them apart.
  // Details such as "kdf_params" are appended to the message.
  const std::vector<Case> cases = {
      {VaultError::Locked(), "locked", "保险库已锁定"},
      {VaultError::WrongCredentials(), "wrong_credentials", "主密码或 Secret Key 不正确"},
      {VaultError::WrongRecoveryCode(), "wrong_recovery_code", "恢复码不正确或未设置"},
      {VaultError::NotFound(), "not_found", "条目不存在"},
      {VaultError::AlreadyExists(), "already_exists", "本地保险库已存在"},
      {VaultError::NotInitialized(), "not_initialized", "本地保险库尚未创建"},
      {VaultError::Corrupt("kdf_params"), "internal", "数据损坏：kdf_params"},
      {VaultError::Crypto(crypto::CryptoError::Decrypt), "internal", "解密失败"},
      {VaultError::Io("No such file"), "internal", "读写文件失败：No such file"},
      {VaultError{VaultError::Kind::Db, {}, "disk I/O error", 10}, "internal", "数据库错误：disk I/O error"},
  };
  for (const auto& c : cases) {
    CmdError e = from_vault(c.e);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
  }
  EXPECT_EQ(invoke_error(from_vault(VaultError::NotInitialized())),
            R"({"code":"not_initialized","message":"本地保险库尚未创建"})");
}

TEST(CmdErrorTest, ShapeAndOtherConversions) {
  // An empty message stays in the JSON as a field instead of being dropped.
  EXPECT_EQ(CmdError::make("io", "").to_json().dump(), R"({"code":"io","message":""})");
  EXPECT_EQ(from_crypto(crypto::CryptoError::UnsupportedVersion(2)),
            CmdError::make("internal", "不支持的密文版本 2"));
  EXPECT_EQ(keystore_error("ServiceUnknown"), CmdError::make("keystore", "系统密钥库错误：ServiceUnknown"));
  std::set<std::string_view> unique(code::all.begin(), code::all.end());
  // The set drops duplicates, so this counts distinct codes. Adding or removing a code means
  // changing the number, and a repeated one does not raise it.
  EXPECT_EQ(unique.size(), 57u);
}

TEST(AppPaths, ServerUrlIgnoresTheEnvironment) {
  ::setenv("ZQ_SERVER_URL", "http://127.0.0.1:1", 1);
  EXPECT_EQ(server_url(), "https://vault.torvanel.app");
  EXPECT_EQ(server_url().size(), 26u);
  ::unsetenv("ZQ_SERVER_URL");
}

// Covers one rule per variable: an absolute path is used, a relative one is ignored in favour of
// the default under HOME, and an unset one gets the default too.
TEST(AppPaths, XdgFolders) {
  const char* old_home = std::getenv("HOME");
  // Copied because the setenv calls below may invalidate the pointer getenv returned.
  std::string saved = old_home ? old_home : "";
  ::setenv("HOME", "/home/u", 1);
  ::setenv("XDG_DATA_HOME", "/x/data", 1);
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  ::unsetenv("XDG_STATE_HOME");
  auto dirs = resolve_app_dirs();
  ASSERT_TRUE(dirs);
  EXPECT_EQ(dirs->data, std::filesystem::path("/x/data") / kAppIdentifier);
  EXPECT_EQ(dirs->config, std::filesystem::path("/home/u/.config") / kAppIdentifier);
  // Logs go in a "logs" folder below the state folder, unlike data and config, which end at the
  // identifier.
  EXPECT_EQ(dirs->logs, std::filesystem::path("/home/u/.local/state") / kAppIdentifier / "logs");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace zq::app::test
