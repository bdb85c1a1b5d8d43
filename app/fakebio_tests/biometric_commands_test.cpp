// set_biometric and unlock_with_biometric over the fake biometric module:
// real P-256 key agreements, scripted probe answers and failures, and the
// in-memory keychain.

#include <filesystem>

#include <zq/app/biometric_commands.hpp>
#include <zq/app/device_errors.hpp>
#include <zq/core/vault.hpp>
#include <zq/native/biometric/biometric.hpp>

#include "fakebio_fixture.hpp"

namespace zq::app::test {
namespace {

using keystore::KeystoreError;
// 14 days in milliseconds: 14 × 86'400'000 = 1'209'600'000. The clock and the stored unlock time
// are in milliseconds too.
constexpr std::int64_t kFourteenDays = 1'209'600'000;
// UnlockFailures expects this text once the fake's fingerprint generation has moved on since
// enrolment.
constexpr std::string_view kInvalidated =
    "Touch ID 密钥已失效（指纹有增删时会这样），请用主密码解锁后在设置里重新启用。";

// The keychain backend and the fake module's state are shared by the whole process. Constructing a
// FakeBioFixture resets the module and clears a scripted keychain failure, but it does not empty
// the keychain; entries stay apart because their names start with the account id. Tests that build
// their own fixture `f` in a loop must therefore script the module after `f` exists, or the
// constructor wipes the script.
struct BiometricCommands : ::testing::Test, FakeBioFixture {
  // A vault with biometric unlock switched on (probe available), then locked.
  void enabled_and_locked() {
    make_vault();
    // A failing ASSERT returns from this helper alone: the lock below is skipped and the calling
    // test runs on.
    ASSERT_EQ(run("set_biometric", {{"enabled", true}}), kOkNull);
    lock_vault();
  }
  // Replaces the sealed vault key with `plain` sealed under `key` for `aad_account`.
  void reseal(const crypto::Key32& key, std::string_view aad_account, std::span<const std::uint8_t> plain) {
    // The account id goes in as associated data, so opening works only with the same key and the
    // same account. Changing either argument, or the length of `plain`, gives a different failure
    // in UnlockFailures.
    auto sealed = crypto::seal(key, crypto::Aad::vault_key_device(aad_account), plain);
    ASSERT_TRUE(sealed.has_value());
    keychain->put_outside(account() + "/biometric-vault-key", *sealed);
  }
  // ASSERT macros cannot be used in a function that returns a value, hence the EXPECT and the
  // default key as a fallback.
  crypto::Key32 device_key() {
    auto k = biometric::imp::device_key(account(), "test");
    EXPECT_TRUE(k.has_value());
    return k ? *k : crypto::Key32{};
  }
};

TEST_F(BiometricCommands, SwitchingOnWithTheSensorAtHand) {
  make_vault();
  // Counted after make_vault, because creating the vault announces a change of its own.
  const auto changed = event_count("vault-changed");
  ASSERT_EQ(run("set_biometric", {{"enabled", true}}), kOkNull);
  EXPECT_EQ(event_count("vault-changed"), changed + 1);
  EXPECT_EQ(fake_bio::state().dialogs, 1);
  EXPECT_EQ(fake_bio::state().last_prompt, "启用 Touch ID 解锁");
  const Settings s = settings();
  EXPECT_TRUE(s.biometric_enabled);
  EXPECT_FALSE(s.biometric_pending);
  EXPECT_TRUE(s.biometric_seen);
  ASSERT_TRUE(entry(keystore::kBiometricSeKey));
  EXPECT_GT(entry(keystore::kBiometricSeKey)->size(), 64u);
  ASSERT_TRUE(entry(keystore::kBiometricVaultKey));
  // Sealing adds 41 bytes to the 32-byte vault key: 32 + 41 = 73.
  EXPECT_EQ(entry(keystore::kBiometricVaultKey)->size(), 73u);

  // The sealed key opens under the device key the blob derives to.
  auto opened = crypto::open(device_key(), crypto::Aad::vault_key_device(account()),
                             entry(keystore::kBiometricVaultKey)->span());
  ASSERT_TRUE(opened.has_value());
  // Taken only now because account(), also reached through entry() and device_key(), locks the
  // same mutex. The vault key is read while it is held.
  std::lock_guard lock(state->vault_mutex);
  EXPECT_TRUE(std::equal(opened->begin(), opened->end(), (*state->vault->vault_key())->data()));
}

// Probe 3 means the sensor is away and 4 that it is locked out. Enrolment still completes in both
// cases, so the sealed key is stored although no dialog was shown.
TEST_F(BiometricCommands, SwitchingOnWithoutADialogWhenTheSensorIsAwayOrLockedOut) {
  for (std::int32_t probe : {3, 4}) {
    FakeBioFixture f;
    f.make_vault();
    // Has to follow the construction of `f`, whose constructor resets the module state.
    fake_bio::state().probe_code = probe;
    ASSERT_EQ(f.run("set_biometric", {{"enabled", true}}), kOkNull) << probe;
    EXPECT_EQ(fake_bio::state().dialogs, 0);
    EXPECT_TRUE(f.settings().biometric_enabled);
    EXPECT_FALSE(f.settings().biometric_pending);
    EXPECT_TRUE(f.entry(keystore::kBiometricVaultKey));
  }
}

// With probe 2 there is no finger to enrol. Probe 3 alone would complete, as the test above shows,
// but not when the key cannot be made. The same key failure with probe 0 is an error instead, see
// "no key with dialog" below.
TEST_F(BiometricCommands, SwitchingOnLeftPending) {
  struct Case {
    std::int32_t probe;
    bool key_creation_fails;
  };
  for (const Case c : {Case{2, false}, Case{3, true}}) {  // no finger; key not made without a dialog
    FakeBioFixture f;
    f.make_vault();
    fake_bio::state().probe_code = c.probe;
    fake_bio::state().key_creation_fails = c.key_creation_fails;
    // Taken after make_vault, which has already written the Secret Key to the keychain.
    const auto writes = f.keychain->counts().writes;
    const auto changed = f.event_count("vault-changed");
    ASSERT_EQ(f.run("set_biometric", {{"enabled", true}}), kOkNull) << c.probe;
    EXPECT_TRUE(f.settings().biometric_enabled);
    EXPECT_TRUE(f.settings().biometric_pending);
    // Pending is recorded in the settings alone; neither the blob nor a sealed vault key is stored
    // yet.
    EXPECT_EQ(f.keychain->counts().writes, writes);
    EXPECT_EQ(f.event_count("vault-changed"), changed + 1);
    EXPECT_EQ(fake_bio::state().dialogs, 0);
  }
}

// Each row stops set_biometric at a different point and expects the same aftermath: not enabled,
// no sealed key and no event.
TEST_F(BiometricCommands, SwitchingOnFailures) {
  struct Case {
    const char* name;
    std::int32_t probe;
    // False in each row. With probe 1 it matters: hardware seen before would be reported by status
    // as offline, not as unsupported.
    bool seen;
    bool locked;
    // What the module answers to enrolment; empty lets it run normally. Codes 1 and 2 map to fixed
    // texts and drop the "x", while code 3 passes its own message through.
    std::optional<fake_bio::Outcome> enroll;
    bool key_creation_fails;
    std::string code;
    // Compared as a prefix, since the key creation error goes on with further detail after the
    // colon.
    std::string message_start;
  };
  const Case cases[] = {
      {"unsupported", 1, false, false, std::nullopt, false, "unsupported", "本机不支持生物识别"},
      {"locked", 0, false, true, std::nullopt, false, "locked", "保险库已锁定"},
      {"cancelled", 0, false, false, fake_bio::Outcome{2, "x"}, false, "cancelled", "用户取消了验证"},
      {"module unsupported", 0, false, false, fake_bio::Outcome{1, "x"}, false, "unsupported", "本机不支持生物识别"},
      {"failed", 0, false, false, fake_bio::Outcome{3, "传感器故障"}, false, "biometric_failed", "传感器故障"},
      {"no key with dialog", 0, false, false, std::nullopt, true, "biometric_failed",
       "无法在 Secure Enclave 中创建密钥："},
  };
  for (const auto& c : cases) {
    FakeBioFixture f;
    f.make_vault();
    // Set explicitly so that the check on the locked row means something: if the flag is still
    // false at the end, the command did not get as far as a probe that records the hardware.
    ASSERT_TRUE(update_settings(*f.state, [&](Settings& s) { s.biometric_seen = c.seen; }).has_value());
    if (c.locked) f.lock_vault();
    fake_bio::state().probe_code = c.probe;
    fake_bio::state().enroll_outcome = c.enroll;
    fake_bio::state().key_creation_fails = c.key_creation_fails;
    const auto changed = f.event_count("vault-changed");
    Json r = f.run("set_biometric", {{"enabled", true}});
    // Stops the test here, because the lookups below need an answer that holds "err".
    ASSERT_TRUE(r.contains("err")) << c.name;
    EXPECT_EQ(r["err"]["code"], c.code) << c.name;
    EXPECT_TRUE(r["err"]["message"].get<std::string>().starts_with(c.message_start)) << c.name << r.dump();
    EXPECT_FALSE(f.settings().biometric_enabled) << c.name;
    EXPECT_FALSE(f.entry(keystore::kBiometricVaultKey)) << c.name;
    EXPECT_EQ(f.event_count("vault-changed"), changed) << c.name;
    if (c.locked) {
      EXPECT_FALSE(f.settings().biometric_seen) << "no probe before the lock check";
    }
  }
}

TEST_F(BiometricCommands, KeychainFailureWhileSwitchingOn) {
  make_vault();
  // Scripted only after make_vault, which would itself fail on its keychain write.
  keychain->fail_with(KeystoreError{KeystoreError::Kind::Locked, {}});
  Json r = run("set_biometric", {{"enabled", true}});
  // The blob is stored during enrolment, so the module layer reports it.
  EXPECT_EQ(r, error_of("biometric_failed", KeystoreError{KeystoreError::Kind::Locked, {}}.display()));
  EXPECT_FALSE(settings().biometric_enabled);

  // Storing the sealed vault key itself.
  crypto::Key32 vault_key, dev;
  // Called directly because the command cannot get this far: the blob is stored first and already
  // fails. The same keychain failure carries the code "keystore" here, against "biometric_failed"
  // during enrolment.
  auto saved = commands::save_biometric_vault_key(account(), vault_key.bytes(), dev);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), CmdError::make("keystore", KeystoreError{KeystoreError::Kind::Locked, {}}.display()));
}

// Switching off needs no vault key, so it works on a locked vault.
TEST_F(BiometricCommands, SwitchingOffRemovesBothEntriesEvenWhileLocked) {
  enabled_and_locked();
  // Makes sure the blob was there, so that its absence further down is the work of the command.
  ASSERT_TRUE(entry(keystore::kBiometricSeKey));
  const auto changed = event_count("vault-changed");
  ASSERT_EQ(run("set_biometric", {{"enabled", false}}), kOkNull);
  EXPECT_EQ(event_count("vault-changed"), changed + 1);
  EXPECT_FALSE(entry(keystore::kBiometricSeKey));
  EXPECT_FALSE(entry(keystore::kBiometricVaultKey));
  EXPECT_FALSE(settings().biometric_enabled);
  EXPECT_FALSE(settings().biometric_pending);
  // Nothing stored any more: switching off again is fine.
  ASSERT_EQ(run("set_biometric", {{"enabled", false}}), kOkNull);
  // With the sealed entry gone, unlocking is refused as not enabled.
  EXPECT_EQ(run("unlock_with_biometric"), error_of("biometric_not_enabled", "未启用生物识别解锁"));
}

TEST_F(BiometricCommands, SwitchingOffWithAFailingKeychainChangesNothing) {
  enabled_and_locked();
  // Set after the enrolment, which needs a working keychain.
  keychain->fail_with(KeystoreError{KeystoreError::Kind::Failed, "dbus"});
  const auto changed = event_count("vault-changed");
  EXPECT_EQ(run("set_biometric", {{"enabled", false}}),
            error_of("keystore", KeystoreError{KeystoreError::Kind::Failed, "dbus"}.display()));
  // The keychain error ends the command before the settings are touched, so the flag still agrees
  // with the entries that could not be removed.
  EXPECT_TRUE(settings().biometric_enabled);
  EXPECT_EQ(event_count("vault-changed"), changed);
}

TEST_F(BiometricCommands, SettingsThatCannotBeSavedAreAnInternalError) {
  make_vault();
  fake_bio::state().probe_code = 2;  // switching on stays pending: no keychain step in the way
  // A folder where settings.json belongs: every save fails, the first one
  // already while the probe records the hardware (only logged there).
  std::filesystem::create_directories(dir.path() / "settings.json" / "taken");
  const auto changed = event_count("vault-changed");
  // Both directions reach the save. Switching on ends as pending without a keychain write, and
  // switching off finds no entries to remove, which is no error.
  for (bool enabled : {true, false}) {
    Json r = run("set_biometric", {{"enabled", enabled}});
    ASSERT_TRUE(r.contains("err")) << enabled << r.dump();
    EXPECT_EQ(r["err"]["code"], "internal") << enabled;
    EXPECT_FALSE(r["err"]["message"].get<std::string>().empty()) << enabled;
  }
  // The event follows a successful save, so neither attempt announces a change.
  EXPECT_EQ(event_count("vault-changed"), changed);
}

TEST_F(BiometricCommands, UnlockWithTheFinger) {
  enabled_and_locked();
  // Kept to show that a finger does not move this time. If it did, somebody who always unlocks by
  // finger would never be asked for the password again.
  const std::int64_t last = last_password_unlock();
  set_flags(false, false);  // the flags are not consulted, only the entry
  const auto changed = event_count("vault-changed");
  // The enrolment has already shown one dialog, so the count starts afresh for the unlock.
  fake_bio::state().dialogs = 0;
  ASSERT_EQ(run("unlock_with_biometric"), kOkNull);
  EXPECT_TRUE(unlocked());
  EXPECT_EQ(event_count("vault-changed"), changed + 1);
  EXPECT_EQ(fake_bio::state().dialogs, 1);
  EXPECT_EQ(fake_bio::state().last_prompt, "解锁保险库");
  EXPECT_EQ(last_password_unlock(), last);  // a biometric unlock is no password unlock
}

// The limit is inclusive. With a last password unlock at 0, a clock at 1'209'600'000 is refused
// and one at 1'209'599'999 is accepted.
TEST_F(BiometricCommands, UnlockNeedsThePasswordAfterFourteenDays) {
  enabled_and_locked();
  const std::int64_t last = last_password_unlock();
  clock->now = last + kFourteenDays;
  fake_bio::state().dialogs = 0;
  EXPECT_EQ(run("unlock_with_biometric"),
            error_of("password_required", "已超过 14 天未输入主密码，请输入主密码解锁"));
  // The age is checked before the module is asked, so nobody is prompted for a finger that would
  // be turned down.
  EXPECT_EQ(fake_bio::state().dialogs, 0);
  clock->now = last + kFourteenDays - 1;
  EXPECT_EQ(run("unlock_with_biometric"), kOkNull);
}

// The rows break the unlock at successive points: deriving the device key, opening the sealed
// entry, checking its length, opening the vault with the result, and the keychain itself.
TEST_F(BiometricCommands, UnlockFailures) {
  enabled_and_locked();
  // Derived while the enrolment is intact; some cases later remove the blob or change the
  // fingerprint generation. The lambdas capture these locals by reference, so they must outlive
  // the loop.
  const crypto::Key32 dev = device_key();
  const std::string id = account();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string code;
    std::string message_start;
  };
  // 31 bytes open correctly and then fail the length check. The 32-byte one passes that check and
  // fails only at the vault, which is why its code is wrong_credentials.
  std::vector<std::uint8_t> short_key(31, 7), other_key(32, 9);
  crypto::Key32 stranger;
  const Case cases[] = {
      {"cancelled", [] { fake_bio::state().derive_platform_error = fake_bio::Outcome{2, "x"}; }, "cancelled",
       "用户取消了验证"},
      {"fingerprints changed", [] { ++fake_bio::state().fingerprint_generation; }, "biometric_failed",
       std::string(kInvalidated)},
      {"blob gone",
       [&] { keychain->remove_outside(id + "/biometric-se-key"); }, "biometric_failed",
       "Touch ID 密钥不存在，请重新启用"},
      {"sealed for another account", [&] { reseal(dev, "another-account", other_key); }, "biometric_failed",
       "生物识别密钥已变化，请用主密码解锁后重新启用"},
      {"sealed under another key", [&] { reseal(stranger, id, other_key); }, "biometric_failed",
       "生物识别密钥已变化，请用主密码解锁后重新启用"},
      {"not 32 bytes", [&] { reseal(dev, id, short_key); }, "biometric_failed", "数据损坏"},
      {"not the vault key", [&] { reseal(dev, id, other_key); }, "wrong_credentials", "主密码或 Secret Key 不正确"},
      {"keychain failing",
       [&] { keychain->fail_with(KeystoreError{KeystoreError::Kind::Unavailable, {}}); }, "keystore",
       "系统密钥库错误："},
  };
  // Each case starts from a working set-up: blob and sealed key of the enrolment.
  const keystore::Value blob = *entry(keystore::kBiometricSeKey);
  // Copies of both entries, since the cases overwrite or remove the stored ones.
  const keystore::Value sealed = *entry(keystore::kBiometricVaultKey);
  for (const auto& c : cases) {
    // Clears the previous case's scripted outcome and fingerprint generation. The enrolled blob
    // remains usable after a reset, as the unlock at the end shows.
    fake_bio::reset();
    keychain->fail_with(std::nullopt);
    keychain->put_outside(id + "/biometric-se-key", blob);
    keychain->put_outside(id + "/biometric-vault-key", sealed);
    // Runs last in the set-up; the restoring lines above would otherwise undo what the case
    // arranges.
    c.arrange();
    const auto changed = event_count("vault-changed");
    Json r = run("unlock_with_biometric");
    ASSERT_TRUE(r.contains("err")) << c.name;
    EXPECT_EQ(r["err"]["code"], c.code) << c.name;
    EXPECT_TRUE(r["err"]["message"].get<std::string>().starts_with(c.message_start)) << c.name << r.dump();
    // Matters most for the row whose sealed key is well formed but wrong: the vault must have
    // stayed shut.
    EXPECT_FALSE(unlocked()) << c.name;
    EXPECT_EQ(event_count("vault-changed"), changed) << c.name;
  }
  // The untouched set-up still works.
  fake_bio::reset();
  keychain->fail_with(std::nullopt);
  keychain->put_outside(id + "/biometric-se-key", blob);
  keychain->put_outside(id + "/biometric-vault-key", sealed);
  // Shows that the refusals came from what each case arranged, and that repeated failures do not
  // spoil the enrolment.
  EXPECT_EQ(run("unlock_with_biometric"), kOkNull);
}

TEST_F(BiometricCommands, ErrorMappings) {
  using biometric::BiometricError;
  // Unsupported and Cancelled have fixed texts, whereas Failed and keychain errors hand on their
  // own.
  EXPECT_EQ(from_biometric(BiometricError::Unsupported()), CmdError::make("unsupported", "本机不支持生物识别"));
  EXPECT_EQ(from_biometric(BiometricError::Cancelled()), CmdError::make("cancelled", "用户取消了验证"));
  EXPECT_EQ(from_biometric(BiometricError::Failed("x")), CmdError::make("biometric_failed", "x"));
  const KeystoreError e{KeystoreError::Kind::Failed, "detail"};
  EXPECT_EQ(from_keystore(e), CmdError::make("keystore", e.display()));
}

}  // namespace
}  // namespace zq::app::test
