// The biometric bridge over a fake module (real P-256 key agreements, scripted
// failures) and the in-memory keychain.

#include <zq/native/biometric/biometric.hpp>
#include <zq/native/biometric/zq_biometric.h>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "fake_module.hpp"

namespace zq::biometric {
namespace {

using keystore::MemoryBackend;

// Repeats the text of the fake module, which puts its own detail behind it; most tests therefore
// compare only the beginning.
constexpr std::string_view kInvalidated =
    "Touch ID 密钥已失效（指纹有增删时会这样），请用主密码解锁后在设置里重新启用。";

class Bridge : public ::testing::Test {
 protected:
  // The fake's state is one object for the whole process. Without the reset, scripted failures and
  // counters of an earlier test would leak into this one.
  void SetUp() override { fake_bio::reset(); }
  // Reads the entry from the backend directly, past the store, under the name
  // "<account>/biometric-se-key".
  std::optional<keystore::Value> blob() const { return mem->peek(account + "/biometric-se-key"); }

  // Must be declared before the store, which is built from it. The test keeps its own pointer to
  // script failures and look at entries and write counts.
  std::shared_ptr<MemoryBackend> mem = std::make_shared<MemoryBackend>();
  keystore::Store store{mem};
  const std::string account = "0190a1b2-0000-7000-8000-0000000000b1";
};

// The codes are written as plain numbers, so renumbering the header's enum would fail here. 5 and
// -1 stand for codes the header does not define.
TEST(ProbeMapping, ModuleCodesBecomeProbes) {
  const std::vector<std::pair<std::int32_t, Probe>> cases = {
      {0, Probe::Available},
      {1, Probe::Unsupported},
      {2, Probe::Unavailable(Issue::NotEnrolled)},
      {3, Probe::Unavailable(Issue::Offline)},
      {4, Probe::Unavailable(Issue::Lockout)},
      {5, Probe::Unsupported},
      {-1, Probe::Unsupported},
  };
  for (const auto& [code, expected] : cases) {
    fake_bio::state().probe_code = code;
    EXPECT_EQ(imp::probe(), expected) << code;
  }
  // The counter covers all seven probes: asking for availability must not open a dialog.
  EXPECT_EQ(fake_bio::state().dialogs, 0);
}

TEST(ProbeMapping, QueriesReasonsAndNames) {
  struct Case {
    Probe probe;
    bool supported, available;
    std::optional<Issue> issue;
    std::string_view reason;
  };
  // Unsupported and Available share the general text, because only an unavailable probe has an
  // issue to explain. Unavailable still counts as supported.
  const Case cases[] = {
      {Probe::Unsupported, false, false, std::nullopt, "Touch ID 当前不可用"},
      {Probe::Available, true, true, std::nullopt, "Touch ID 当前不可用"},
      {Probe::Unavailable(Issue::NotEnrolled), true, false, Issue::NotEnrolled, "还没有录入指纹"},
      {Probe::Unavailable(Issue::Offline), true, false, Issue::Offline,
       "Touch ID 暂时不可用（合盖或键盘未连接）"},
      {Probe::Unavailable(Issue::Lockout), true, false, Issue::Lockout, "Touch ID 已被锁定"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.probe.supported(), c.supported);
    EXPECT_EQ(c.probe.available(), c.available);
    EXPECT_EQ(c.probe.issue(), c.issue);
    EXPECT_EQ(c.probe.unavailable_reason(), c.reason);
  }
  EXPECT_EQ(serialised(Issue::NotEnrolled), "not_enrolled");
  EXPECT_EQ(serialised(Issue::Offline), "offline");
  EXPECT_EQ(serialised(Issue::Lockout), "lockout");
}

TEST(BiometricErrors, CodesAndTexts) {
  EXPECT_EQ(BiometricError::Unsupported().code(), "unsupported");
  EXPECT_EQ(BiometricError::Unsupported().message(), "本机不支持生物识别");
  EXPECT_EQ(BiometricError::Cancelled().code(), "cancelled");
  EXPECT_EQ(BiometricError::Cancelled().message(), "用户取消了验证");
  EXPECT_EQ(BiometricError::Failed("原因").code(), "biometric_failed");
  EXPECT_EQ(BiometricError::Failed("原因").message(), "原因");
}

// Checks the key from two sides: the hash is computed again with OpenSSL while the bridge uses
// libsodium, and a second call must reach the same key from the stored blob alone.
TEST_F(Bridge, EnrolmentStoresTheBlobAndDerivationGivesTheSameKey) {
  auto enrolled = imp::enroll(account, true, store);
  ASSERT_TRUE(enrolled.has_value()) << enrolled.error().message();
  ASSERT_TRUE(enrolled->has_value());
  EXPECT_EQ(fake_bio::state().dialogs, 1);
  EXPECT_EQ(fake_bio::state().last_prompt, "启用 Touch ID 解锁");

  // Device key = SHA-256("zq-device-unlock-key-se-v1" || shared secret).
  std::vector<std::uint8_t> message = {'z', 'q', '-', 'd', 'e', 'v', 'i', 'c', 'e', '-', 'u', 'n', 'l',
                                       'o', 'c', 'k', '-', 'k', 'e', 'y', '-', 's', 'e', '-', 'v', '1'};
  // Guards the spelled-out label: a string literal would have a 27th byte, its terminator, which
  // must not be hashed.
  ASSERT_EQ(message.size(), 26u);
  // This refers to the fake's live state, which the derivation below overwrites, so the bytes are
  // copied into the message first.
  const auto& secret = fake_bio::state().last_secret;
  message.insert(message.end(), secret.begin(), secret.end());
  std::array<std::uint8_t, 32> expected{};
  SHA256(message.data(), message.size(), expected.data());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), (*enrolled)->bytes().begin()));

  auto stored = blob();
  ASSERT_TRUE(stored.has_value());
  // Strictly greater, because 64 bytes would be the public key alone. The fake adds 106 bytes,
  // which makes 170.
  EXPECT_GT(stored->size(), 64u);

  auto derived = imp::device_key(account, kUnlockPrompt, store);
  ASSERT_TRUE(derived.has_value()) << derived.error().message();
  // Enrolment used the throw-away private key with the hardware public key, derivation the reverse
  // pair. Both agreements give the same secret, hence the same device key.
  EXPECT_EQ(*derived, **enrolled);
  EXPECT_EQ(fake_bio::state().last_prompt, "解锁保险库");
  // One dialog for the interactive enrolment and one for the derivation.
  EXPECT_EQ(fake_bio::state().dialogs, 2);
}

TEST_F(Bridge, NonInteractiveEnrolmentShowsNoDialog) {
  auto enrolled = imp::enroll(account, false, store);
  ASSERT_TRUE(enrolled.has_value() && enrolled->has_value());
  EXPECT_EQ(fake_bio::state().dialogs, 0);
  // The quiet path must store a blob as usable as the interactive one. value() throws when
  // derivation fails, which also fails the test.
  EXPECT_EQ(imp::device_key(account, kUnlockPrompt, store).value(), **enrolled);
}

TEST_F(Bridge, AKeyThatCannotBeMadeIsPendingOnlyWhenNotInteractive) {
  // Makes the fake answer the "key not created" code, the one code whose meaning depends on the
  // interactive flag.
  fake_bio::state().key_creation_fails = true;
  auto quiet = imp::enroll(account, false, store);
  ASSERT_TRUE(quiet.has_value());
  // The outer result is a success and the inner optional is empty: no key now, but no error
  // either.
  EXPECT_FALSE(quiet->has_value());
  EXPECT_EQ(mem->counts().writes, 0);

  auto asked = imp::enroll(account, true, store);
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(asked.error().kind, BiometricError::Kind::Failed);
  // Only the beginning is compared, since the system's own detail follows the colon.
  EXPECT_TRUE(asked.error().message().starts_with("无法在 Secure Enclave 中创建密钥：")) << asked.error().message();
  EXPECT_EQ(mem->counts().writes, 0);
}

TEST_F(Bridge, EnrolmentFailuresStoreNothing) {
  struct Case {
    fake_bio::Outcome outcome;
    BiometricError expected;
  };
  // Codes 1 and 2 lose the module's text in favour of fixed errors, 3 keeps it, and the undefined
  // 9 is treated like 3.
  const Case cases[] = {
      {{1, "Biometry is not available."}, BiometricError::Unsupported()},
      {{2, "用户取消了验证"}, BiometricError::Cancelled()},
      {{3, "密钥块过大"}, BiometricError::Failed("密钥块过大")},
      {{9, "odd"}, BiometricError::Failed("odd")},
  };
  for (const auto& c : cases) {
    fake_bio::state().enroll_outcome = c.outcome;
    // These codes must give the same error in both modes.
    for (bool interactive : {false, true}) {
      auto got = imp::enroll(account, interactive, store);
      ASSERT_FALSE(got.has_value()) << c.outcome.code;
      EXPECT_EQ(got.error(), c.expected) << c.outcome.code;
    }
  }
  // One check for all eight calls, four outcomes in two modes: none of them may reach the
  // keychain.
  EXPECT_EQ(mem->counts().writes, 0);
}

TEST_F(Bridge, KeychainFailuresBecomeBiometricFailures) {
  // Set once and in force for both calls below. Enrolment meets it after the module has succeeded,
  // derivation before the module is asked.
  mem->fail_with(keystore::KeystoreError{keystore::KeystoreError::Kind::Locked, {}});
  auto enrolled = imp::enroll(account, true, store);
  ASSERT_FALSE(enrolled.has_value());
  EXPECT_EQ(enrolled.error(), BiometricError::Failed("系统密钥库错误：密钥库已锁定，请先解锁"));
  auto derived = imp::device_key(account, kUnlockPrompt, store);
  ASSERT_FALSE(derived.has_value());
  EXPECT_EQ(derived.error(), BiometricError::Failed("系统密钥库错误：密钥库已锁定，请先解锁"));
  // The blob is read first, so a locked keychain costs the user no fingerprint dialog.
  EXPECT_EQ(fake_bio::state().derive_calls, 0);
}

TEST_F(Bridge, MissingOrShortBlobsNeverReachTheModule) {
  auto missing = imp::device_key(account, kUnlockPrompt, store);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), BiometricError::Failed("Touch ID 密钥不存在，请重新启用"));

  // An empty entry, a single byte and the upper edge: exactly 64 bytes hold a public key but no
  // hardware data.
  for (std::size_t size : {0u, 1u, 64u}) {
    mem->put_outside(account + "/biometric-se-key", std::vector<std::uint8_t>(size, 7));
    auto short_blob = imp::device_key(account, kUnlockPrompt, store);
    ASSERT_FALSE(short_blob.has_value());
    EXPECT_EQ(short_blob.error(), BiometricError::Failed("Touch ID 密钥数据损坏，请重新启用")) << size;
  }
  EXPECT_EQ(fake_bio::state().derive_calls, 0);

  // 65 bytes reach the module, which cannot use them.
  std::vector<std::uint8_t> blob65(65, 0);
  // A real enrolment supplies a valid public key. With 64 zero bytes the fake would reject the
  // point as off the curve and give another error text than the one expected here.
  ASSERT_TRUE(imp::enroll(account, false, store));
  auto good = blob();
  std::copy(good->span().begin(), good->span().begin() + 64, blob65.begin());
  mem->put_outside(account + "/biometric-se-key", blob65);
  auto reached = imp::device_key(account, kUnlockPrompt, store);
  ASSERT_FALSE(reached.has_value());
  EXPECT_EQ(fake_bio::state().derive_calls, 1);
  // The bridge passes one byte of hardware data, where the fake expects 106, so the fake answers
  // that the key is no longer valid.
  EXPECT_TRUE(reached.error().message().starts_with(kInvalidated));
}

TEST_F(Bridge, DerivationFailures) {
  ASSERT_TRUE(imp::enroll(account, true, store));

  // The blob made above carries generation 0, so the fake now refuses it, as if the set of
  // enrolled fingers had changed.
  fake_bio::state().fingerprint_generation = 1;  // a finger was added
  auto changed = imp::device_key(account, kUnlockPrompt, store);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().kind, BiometricError::Kind::Failed);
  EXPECT_TRUE(changed.error().message().starts_with(kInvalidated)) << changed.error().message();
  // Put back so that the steps below fail for their own scripted reason and not for this one.
  fake_bio::state().fingerprint_generation = 0;

  // For code 3 the fake puts its "no longer valid" text before the detail, so the whole message
  // can be compared.
  fake_bio::state().derive_platform_error = fake_bio::Outcome{3, "Touch ID 已被锁定，请先用 Mac 登录密码解锁屏幕后再试"};
  auto locked = imp::device_key(account, kUnlockPrompt, store);
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().message(),
            std::string(kInvalidated) + "Touch ID 已被锁定，请先用 Mac 登录密码解锁屏幕后再试");

  fake_bio::state().derive_platform_error = fake_bio::Outcome{2, "用户取消了验证"};
  auto cancelled = imp::device_key(account, kUnlockPrompt, store);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().code(), "cancelled");
  EXPECT_EQ(cancelled.error().message(), "用户取消了验证");

  fake_bio::state().derive_platform_error = fake_bio::Outcome{1, "Biometry is not enrolled."};
  // Full equality also proves that the module's text was dropped, because Unsupported carries an
  // empty one.
  EXPECT_EQ(imp::device_key(account, kUnlockPrompt, store).error(), BiometricError::Unsupported());

  // Nothing was lost: the same blob still gives the key once the failures stop.
  fake_bio::state().derive_platform_error.reset();
  EXPECT_TRUE(imp::device_key(account, kUnlockPrompt, store).has_value());
}

TEST_F(Bridge, PromptIsShownWithoutNulCharacters) {
  ASSERT_TRUE(imp::enroll(account, false, store));
  using namespace std::string_literals;
  const std::string prompt = "\0查看\0敏感文件\0"s;  // the literal's own length, NULs included
  ASSERT_TRUE(imp::device_key(account, prompt, store).has_value());
  // The prompt begins with a NUL, so passing it on unchanged would have shown an empty text.
  EXPECT_EQ(fake_bio::state().last_prompt, "查看敏感文件");
}

TEST_F(Bridge, ModuleErrorTextsAreCutAndRepaired) {
  const std::string a510(510, 'a');
  struct Case {
    const char* name;
    std::optional<std::string> text;  // written by the module's own rule (cut, NUL)
    std::optional<std::string> raw;   // written as is
    std::string expected;
  };
  // The 512-byte buffer holds 511 bytes of text. 510 letters leave room for one byte of the
  // three-byte "中", which is repaired to U+FFFD; 508 letters leave room for all three, so the
  // character survives whole. The raw case of 512 letters leaves no byte for a NUL.
  const Case cases[] = {
      {"cut inside a character", a510 + "中文", std::nullopt, a510 + "\xEF\xBF\xBD"},
      {"cut between characters", std::string(508, 'b') + "中文", std::nullopt, std::string(508, 'b') + "中"},
      {"invalid byte", "ab\xFF" "cd", std::nullopt, "ab\xEF\xBF\xBD" "cd"},
      {"no NUL at all", std::nullopt, std::string(512, 'c'), std::string(512, 'c')},
      {"stops at the first NUL", std::nullopt, std::string("first\0second", 12), "first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed in every round: a raw error left over from one case would override the text of the
    // next.
    fake_bio::reset();
    if (c.text) fake_bio::state().enroll_outcome = fake_bio::Outcome{3, *c.text};
    if (c.raw) {
      // The outcome only leads the fake into its failure path. Its empty text is not used, because
      // the raw bytes take precedence there.
      fake_bio::state().enroll_outcome = fake_bio::Outcome{3, ""};
      fake_bio::state().raw_error = *c.raw;
    }
    auto got = imp::enroll(account, true, store);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), BiometricError::Failed(c.expected));
  }
}

}  // namespace
}  // namespace zq::biometric
