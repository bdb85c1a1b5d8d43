// status, create_vault, unlock_with_password and the Secret Key lookup, in
// process: keychain failures, the password age and the completion of a
// pending biometric enrolment need a scripted keychain, clock and module.

#include <cctype>
#include <filesystem>
#include <future>

#include <zq/app/biometric_commands.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/vault.hpp>

#include "fakebio_fixture.hpp"

namespace zq::app::test::vault_commands_test {
namespace {

using keystore::KeystoreError;
// 14 × 86'400'000 ms, the same limit that biometric unlock is tested against.
constexpr std::int64_t kFourteenDays = 1'209'600'000;

// The commands run through the dispatcher as in the app, but the keychain, the clock and the
// biometric module are scripted. Completing a pending enrolment happens in a background task after
// the unlock has answered, so those tests either poll with eventually() or shut the app down
// before checking.
struct VaultCommands : ::testing::Test, FakeBioFixture {};

// An age of exactly fourteen days already requires the password, and a last unlock in the future
// does not.
TEST(PasswordAge, FourteenDaysOnSigned64BitTimes) {
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t now, last;
    bool required;
  };
  // max - min is 2^64 - 1, which no signed 64-bit value holds; a wrapped result would be -1 and
  // look recent. In the same way 0 - min is 2^63, which would wrap to a negative number. Both rows
  // must still require the password.
  const Case cases[] = {
      {kFourteenDays, 0, true},
      {kFourteenDays - 1, 0, false},
      {0, 5, false},             // last unlock in the future: clock set back
      {max, min, true},          // difference beyond 64 bits, positive
      {min, max, false},         // beyond 64 bits, negative
      {0, min, true},
      {1'700'000'000'000, 1'700'000'000'000, false},
  };
  for (const auto& c : cases) EXPECT_EQ(password_required(c.now, c.last), c.required) << c.now << " " << c.last;
}

TEST_F(VaultCommands, StatusReportsThePasswordAgeByTheClock) {
  make_vault();
  const std::int64_t last = last_password_unlock();
  // One millisecond short of the limit, then the limit itself, then a clock set one second behind
  // the last unlock.
  clock->now = last + kFourteenDays - 1;
  EXPECT_EQ(run("status")["ok"]["password_required"], false);
  clock->now = last + kFourteenDays;
  EXPECT_EQ(run("status")["ok"]["password_required"], true);
  clock->now = last - 1000;
  EXPECT_EQ(run("status")["ok"]["password_required"], false);
}

// Status turns the probe code and the remembered flag into three fields, and sets the flag once a
// probe has found hardware.
TEST_F(VaultCommands, StatusShowsTheProbeAndRemembersTheHardware) {
  make_vault();
  struct Case {
    std::int32_t probe_code;
    bool seen_before;
    bool supported, available;
    Json issue;
    bool seen_after;
  };
  // Code 1 is the one that depends on the flag: without it the machine has no sensor, with it the
  // sensor is offline. The other codes prove the hardware by themselves and leave the flag set.
  const Case cases[] = {
      {1, false, false, false, nullptr, false},
      {1, true, true, false, "offline", true},  // seen before: the sensor is only away
      {2, false, true, false, "not_enrolled", true},
      {3, false, true, false, "offline", true},
      {4, false, true, false, "lockout", true},
      {0, false, true, true, nullptr, true},
      {0, true, true, true, nullptr, true},
  };
  for (const auto& c : cases) {
    // Written in each round because status sets the flag itself, and a true left by one row would
    // change the next.
    ASSERT_TRUE(update_settings(*state, [&](Settings& s) { s.biometric_seen = c.seen_before; }).has_value());
    fake_bio::state().probe_code = c.probe_code;
    Json s = run("status")["ok"];
    EXPECT_EQ(s["biometric_supported"], c.supported) << c.probe_code;
    EXPECT_EQ(s["biometric_available"], c.available) << c.probe_code;
    EXPECT_EQ(s["biometric_issue"], c.issue) << c.probe_code;
    EXPECT_EQ(settings().biometric_seen, c.seen_after) << c.probe_code;
  }
  // The module is not reset between rows, so this covers the seven status calls together: asking
  // for the status never prompts.
  EXPECT_EQ(fake_bio::state().dialogs, 0);
}

TEST_F(VaultCommands, StatusReportsPendingOnlyWhileEnabled) {
  make_vault();
  // A pending flag left over while the feature is off must not show up in the status.
  set_flags(false, true);
  EXPECT_EQ(run("status")["ok"]["biometric_pending"], false);
  set_flags(true, true);
  Json s = run("status")["ok"];
  EXPECT_EQ(s["biometric_enabled"], true);
  EXPECT_EQ(s["biometric_pending"], true);
}

TEST_F(VaultCommands, StatusSurvivesAFailingKeychain) {
  create_vault();  // made without the keychain: status must ask it
  // A failed lookup counts as no key on the device; status still answers instead of passing the
  // keychain error on.
  keychain->fail_with(KeystoreError{KeystoreError::Kind::Unavailable, {}});
  Json r = run("status");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"]["initialized"], true);
  EXPECT_EQ(r["ok"]["secret_key_on_device"], false);
  keychain->fail_with(std::nullopt);
  EXPECT_EQ(run("status")["ok"]["secret_key_on_device"], false);  // nothing was cached from the failure
}

// The Secret Key has to reach the keychain for a creation to count, so a failed write takes the
// new vault away again.
TEST_F(VaultCommands, CreateWhoseKeychainWriteFailsLeavesNoVaultBehind) {
  keychain->fail_with(KeystoreError{KeystoreError::Kind::Locked, {}});
  Json r = run("create_vault", {{"password", "pw"}, {"withRecoveryCode", true}});
  ASSERT_TRUE(r.contains("err")) << r.dump();
  EXPECT_EQ(r["err"]["code"], "keystore");
  EXPECT_EQ(r["err"]["message"], (KeystoreError{KeystoreError::Kind::Locked, {}}.display()));
  // The database file and its SQLite side files. Any of them left behind would belong to a vault
  // whose Secret Key was never stored.
  for (const char* suffix : {"", "-wal", "-shm"})
    EXPECT_FALSE(std::filesystem::exists(state->vault_path.string() + suffix)) << suffix;
  EXPECT_EQ(state->vault, nullptr);
  // No event at all, since nothing has changed for the windows to show.
  EXPECT_TRUE(events->names().empty());

  // The user simply tries again.
  keychain->fail_with(std::nullopt);
  const std::string key = make_vault();
  ASSERT_FALSE(key.empty());
  // The text shown to the user and the stored entry must be the same key.
  EXPECT_EQ(entry(keystore::kSecretKey)->view(), key);
}

// A double click sends create_vault twice. One vault comes of it, and the
// Secret Key the user is shown unlocks it again after a restart.
TEST_F(VaultCommands, SecondCreateWhileOneRunsIsRefusedAndTouchesNothing) {
  // Sends without waiting, unlike run(). The promise is shared with the callback because the
  // answer can arrive after this lambda has returned.
  auto send = [this] {
    auto p = std::make_shared<std::promise<Answer>>();
    auto answer = p->get_future();
    CommandRequest req{"create_vault", Json{{"password", "pw"}, {"withRecoveryCode", false}}, {},
                       [p](Answer a) { p->set_value(std::move(a)); }};
    EXPECT_TRUE(dispatcher.dispatch_command(std::move(req)));
    return answer;
  };
  // Both are sent before either answer is awaited. Waiting in between would let the first one
  // finish, and the second would then get already_exists instead of busy.
  auto first = send();
  auto second = send();
  std::vector<Answer> answers = {first.get(), second.get()};
  std::string key;
  int refused = 0;
  // Either call may be the refused one; the test only asks for exactly one of each.
  for (const auto& a : answers) {
    if (a.kind == Answer::Kind::json) {
      EXPECT_TRUE(key.empty()) << "two creations succeeded";
      key = Json::parse(a.json)["secret_key"].get<std::string>();
    } else {
      ++refused;
      EXPECT_EQ(Json::parse(a.json), Json::parse(R"({"code":"busy","message":"正在创建保险库，请稍候"})"));
    }
  }
  ASSERT_EQ(refused, 1);
  ASSERT_FALSE(key.empty());
  // Had the refused call written its own key, the entry would no longer match the key that was
  // shown.
  EXPECT_EQ(entry(keystore::kSecretKey)->view(), key);
  EXPECT_EQ(event_count("vault-changed"), 1u);

  // As after a restart: the file opens to the account whose key was shown.
  auto reopened = vault::Vault::open(state->vault_path);
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_EQ(reopened->account().id, account());
  auto parsed = crypto::SecretKey::parse(key);
  ASSERT_TRUE(parsed);
  // A separate Vault object reads the file afresh, so this checks what was saved and not the state
  // in memory.
  EXPECT_TRUE(reopened->unlock_with_password("pw", *parsed));

  // Once the creation has ended, a further call finds the vault.
  EXPECT_EQ(run("create_vault", {{"password", "pw"}, {"withRecoveryCode", false}}),
            error_of("already_exists", "本地保险库已存在"));
}

// The vault is opened first and the typed key stored afterwards. A failing store makes the answer
// an error, but the vault stays open and the change is still announced.
TEST_F(VaultCommands, UnlockThatCannotStoreTheTypedKeyStillAnnouncesTheUnlock) {
  const std::string key = make_vault();
  lock_vault();
  const auto before = events->names().size();
  // Set after make_vault, which has to store its key successfully.
  keychain->fail_with(KeystoreError{KeystoreError::Kind::Timeout, {}});
  Json r = run("unlock_with_password", {{"password", "pw"}, {"secretKey", key}});
  EXPECT_EQ(r, error_of("keystore", KeystoreError{KeystoreError::Kind::Timeout, {}}.display()));
  EXPECT_TRUE(unlocked());
  EXPECT_EQ(events->names().size(), before + 1);
  EXPECT_EQ(events->names().back(), "vault-changed");
}

TEST_F(VaultCommands, UnlockStoresTheKeyOnlyWhenTheCallCarriedOne) {
  const std::string key = make_vault();
  std::string lower = key;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    Json args;
    int writes;
  };
  // An absent key and a null one both mean that none was sent. A blank string does count as sent,
  // so the key that is found is written once more.
  const Case cases[] = {
      {"missing", {{"password", "pw"}}, 0},
      {"null", {{"password", "pw"}, {"secretKey", nullptr}}, 0},
      {"blank", {{"password", "pw"}, {"secretKey", " \t"}}, 1},  // taken from the keychain, written back
      {"typed in lower case", {{"password", "pw"}, {"secretKey", lower}}, 1},
  };
  for (const auto& c : cases) {
    lock_vault();
    // Puts the canonical key back, so each row starts from the same entry whatever the last one
    // wrote.
    keychain->put_outside(account() + "/secret-key",
                          std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
    // Read after the entry is put back, so that only the command's own writes are counted.
    const auto writes = keychain->counts().writes;
    ASSERT_EQ(run("unlock_with_password", c.args), kOkNull) << c.name;
    EXPECT_EQ(keychain->counts().writes, writes + c.writes) << c.name;
    EXPECT_EQ(entry(keystore::kSecretKey)->view(), key) << c.name;  // always the canonical form
  }
}

TEST_F(VaultCommands, SecretKeyLookup) {
  const std::string key = make_vault();
  const std::string id = account();
  auto put = [&](std::string_view text) {
    keychain->put_outside(id + "/secret-key",
                          std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  // Flattens the result to "ok" or "code:message", so one comparison covers both parts of an
  // error.
  auto code_of = [&](std::optional<std::string_view> typed) {
    auto r = commands::secret_key_for(id, typed);
    return r ? std::string("ok") : r.error().code + ":" + r.error().message;
  };
  // Typed text wins and is read as typed; the keychain is not asked.
  const auto reads = keychain->counts().reads;
  EXPECT_EQ(code_of(key), "ok");
  EXPECT_EQ(code_of("zq1 0000"), "secret_key_format:Secret Key 格式不正确");
  EXPECT_EQ(keychain->counts().reads, reads);
  // Blank or absent: always the keychain itself.
  EXPECT_EQ(code_of(" \n"), "ok");
  EXPECT_EQ(code_of(std::nullopt), "ok");
  // One read for the blank text and one for the absent one, so nothing is remembered between
  // lookups.
  EXPECT_EQ(keychain->counts().reads, reads + 2);

  // Both plain text that is no key and bytes that are not valid UTF-8 count as a damaged entry.
  // That is the same code as for a mistyped key, but with its own message.
  put("not a key");
  EXPECT_EQ(code_of(std::nullopt), "secret_key_format:本机保存的 Secret Key 损坏");
  put("\xff\xfe");
  EXPECT_EQ(code_of(std::nullopt), "secret_key_format:本机保存的 Secret Key 损坏");
  keychain->remove_outside(id + "/secret-key");
  EXPECT_EQ(code_of(std::nullopt), "secret_key_missing:本机没有保存 Secret Key，请输入恢复包上的 Secret Key");
  // Left until the end because it stays in force; the typed key below must work in spite of it.
  keychain->fail_with(KeystoreError{KeystoreError::Kind::Failed, "boom"});
  EXPECT_EQ(code_of(std::nullopt), ("keystore:" + KeystoreError{KeystoreError::Kind::Failed, "boom"}.display()));
  EXPECT_EQ(code_of(key), "ok");
}

TEST_F(VaultCommands, PendingEnrolmentIsCompletedAfterAPasswordUnlock) {
  make_vault();
  fake_bio::state().probe_code = 2;  // no finger enrolled yet
  ASSERT_EQ(run("set_biometric", {{"enabled", true}}), kOkNull);
  EXPECT_TRUE(settings().biometric_pending);
  // While pending there is no blob, so completing it later has to make the hardware key as well.
  EXPECT_FALSE(entry(keystore::kBiometricSeKey));

  // A finger now: the next password unlock completes it without a dialog.
  fake_bio::state().probe_code = 0;
  lock_vault();
  const auto changed = event_count("vault-changed");
  ASSERT_EQ(run("unlock_with_password", {{"password", "pw"}}), kOkNull);
  // The unlock answers before the background task is done. eventually() polls up to 1000 times at
  // 10 ms, about ten seconds.
  ASSERT_TRUE(eventually([&] { return !settings().biometric_pending; }));
  // One event for the unlock and one for the completion. It is polled separately because the flag
  // can be seen cleared before the second event has arrived.
  EXPECT_TRUE(eventually([&] { return event_count("vault-changed") == changed + 2; }));
  EXPECT_EQ(fake_bio::state().dialogs, 0);
  EXPECT_TRUE(settings().biometric_enabled);
  ASSERT_TRUE(entry(keystore::kBiometricSeKey));
  ASSERT_TRUE(entry(keystore::kBiometricVaultKey));
  EXPECT_EQ(entry(keystore::kBiometricVaultKey)->size(), 73u);

  // And biometric unlock now works.
  lock_vault();
  // Proves that the entries made without a dialog really open the vault.
  EXPECT_EQ(run("unlock_with_biometric"), kOkNull);
  EXPECT_TRUE(unlocked());
}

// A plain TEST, as each row builds its own fixture and no outer one is needed.
TEST(PendingEnrolment, StaysPendingWhenItCannotBeDone) {
  struct Case {
    std::int32_t probe;
    bool key_creation_fails;
    std::optional<fake_bio::Outcome> enroll;
  };
  // With probe 3 the set_biometric command does finish enrolling, whereas this background
  // completion leaves it for a later unlock.
  const Case cases[] = {
      {2, false, std::nullopt},                           // still no finger
      {3, false, std::nullopt},                           // sensor away
      {0, true, std::nullopt},                            // hardware key not made now
      {0, false, fake_bio::Outcome{3, "module failed"}},  // logged, tried again next time
  };
  for (const auto& c : cases) {
    FakeBioFixture f;
    f.make_vault();
    // Sets the flags directly, so each row starts pending whatever its probe code would have made
    // of set_biometric.
    f.set_flags(true, true);
    fake_bio::state().probe_code = c.probe;
    fake_bio::state().key_creation_fails = c.key_creation_fails;
    fake_bio::state().enroll_outcome = c.enroll;
    f.lock_vault();
    const auto changed = f.event_count("vault-changed");
    ASSERT_EQ(f.run("unlock_with_password", {{"password", "pw"}}), kOkNull);
    // Without this wait the checks below could pass merely because the task had not run yet.
    f.app.shutdown();  // lets the background task finish
    EXPECT_TRUE(f.settings().biometric_pending) << c.probe;
    EXPECT_FALSE(f.entry(keystore::kBiometricVaultKey)) << c.probe;
    // Only the unlock is announced; an attempt that leaves the enrolment pending adds no event.
    EXPECT_EQ(f.event_count("vault-changed"), changed + 1) << c.probe;
    EXPECT_EQ(fake_bio::state().dialogs, 0);
  }
}

TEST_F(VaultCommands, OnlyOneCompletionRunsAtATime) {
  make_vault();
  set_flags(true, true);
  // Baseline after make_vault, so the Secret Key write is left out.
  const auto writes = keychain->counts().writes;
  {
    // The first task blocks on the vault lock after its probe; the second
    // call finds it running.
    std::lock_guard hold(state->vault_mutex);
    // Must return without waiting for the vault lock, which this thread holds; otherwise the test
    // would block itself.
    commands::finish_pending_biometric(app);
    commands::finish_pending_biometric(app);
  }
  // Polled after the block has ended, as the task needs the released lock to go on.
  ASSERT_TRUE(eventually([&] { return !settings().biometric_pending; }));
  // Gives a wrongly started second task time to finish, so its writes would show in the count
  // below.
  app.shutdown();
  // Two completions would have made four writes.
  EXPECT_EQ(keychain->counts().writes, writes + 2);  // one blob, one sealed vault key
}

}  // namespace
}  // namespace zq::app::test::vault_commands_test
