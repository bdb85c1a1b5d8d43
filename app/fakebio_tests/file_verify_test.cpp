// file_verify over the fake biometric module: the paths the shipped Linux
// module never reaches (it answers "unsupported"), with the file hub's
// verification window read through file_verified.

#include <zq/app/file_hub.hpp>

#include "fakebio_fixture.hpp"

namespace zq::app::test {
namespace {

// Runs file_verify against a real file hub and reads the resulting verification window back
// through file_verified. The hub is a member, so it is built after the base class that holds the
// app.
struct FileVerify : ::testing::Test, FakeBioFixture {
  std::shared_ptr<files::FileHub> hub = files::start_file_hub(app, {std::chrono::hours(1), [] { return false; }});
  // This body runs before the base classes are destroyed, so the hub stops while the app it was
  // started on still exists.
  ~FileVerify() override { hub->stop(); }
  bool verified() { return run("file_verified")["ok"].get<bool>(); }
};

TEST_F(FileVerify, TheFingerOpensTheWindow) {
  make_vault();
  ASSERT_EQ(run("set_biometric", {{"enabled", true}}), kOkNull);
  // Switching on has shown a dialog of its own, which must not be counted for the file.
  fake_bio::state().dialogs = 0;
  const auto before = event_count("file-verified");
  ASSERT_EQ(run("file_verify"), kOkNull);
  EXPECT_EQ(fake_bio::state().dialogs, 1);
  EXPECT_EQ(fake_bio::state().last_prompt, "查看高敏感文件");
  EXPECT_EQ(event_count("file-verified"), before + 1);
  EXPECT_TRUE(verified());
  // 300'000 ms is five minutes. At exactly that age the window is already closed.
  clock->now += 300'000;
  EXPECT_FALSE(verified());
}

TEST_F(FileVerify, RefusalsLeaveTheWindowClosed) {
  make_vault();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Json answer;
    // Only the cancelled case gets as far as a dialog. The flags, the probe and a missing blob are
    // dealt with before one is shown.
    int dialogs;
  };
  // The lambdas run inside the loop, so the table may stand before biometric unlock is switched
  // on.
  const Case cases[] = {
      {"switched off", [this] { set_flags(false, false); },
       error_of("biometric_unavailable", "没有开启 Touch ID 解锁，请输入主密码"), 0},
      {"still pending", [this] { set_flags(true, true); },
       error_of("biometric_unavailable", "Touch ID 解锁还没有完成启用，请输入主密码"), 0},
      {"no finger enrolled", [] { fake_bio::state().probe_code = 2; },
       error_of("biometric_unavailable", "还没有录入指纹，请输入主密码"), 0},
      {"locked out", [] { fake_bio::state().probe_code = 4; },
       error_of("biometric_unavailable", "Touch ID 已被锁定，请输入主密码"), 0},
      {"cancelled", [] { fake_bio::state().derive_platform_error = fake_bio::Outcome{2, "x"}; },
       error_of("cancelled", "用户取消了验证"), 1},
      {"key gone", [this] { keychain->remove_outside(account() + "/biometric-se-key"); },
       error_of("biometric_failed", "Touch ID 密钥不存在，请重新启用"), 0},
  };
  ASSERT_EQ(run("set_biometric", {{"enabled", true}}), kOkNull);
  const keystore::Value blob = *entry(keystore::kBiometricSeKey);
  for (const auto& c : cases) {
    // Also sets the dialog count back to 0, which lets each row state its own number.
    fake_bio::reset();
    // The first two cases change the flags and the last removes the blob, so both are restored
    // before the next arrangement.
    set_flags(true, false);
    keychain->put_outside(account() + "/biometric-se-key", blob);
    c.arrange();
    const auto before = event_count("file-verified");
    EXPECT_EQ(run("file_verify"), c.answer) << c.name;
    EXPECT_EQ(fake_bio::state().dialogs, c.dialogs) << c.name;
    EXPECT_EQ(event_count("file-verified"), before) << c.name;
    // No refusal may open the window, including the one that comes after a dialog.
    EXPECT_FALSE(verified()) << c.name;
  }
}

}  // namespace
}  // namespace zq::app::test
