// The Secret Service backend against a real gnome-keyring. These run only in
// the private session that with_keyring.sh sets up (ZQ_TEST_KEYRING=1), so a
// developer's own keyring is never written to; elsewhere they skip.

#include <zq/native/keychain/backend.hpp>
#include <zq/native/keychain/keystore.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace zq::keystore {
namespace {

using namespace std::chrono_literals;

struct ToolResult {
  // Stays -1 when the pipes cannot be made or the program is ended by a signal; 127 also stands
  // for a program that could not be started.
  int status = -1;
  std::string out;
};

// Runs a program (argv, no shell) with `input` on its standard input and
// collects its standard output.
ToolResult run_tool(const std::vector<std::string>& argv, const std::string& input = {}) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  // Taken before the fork, because getpid in the child would give the child's own pid.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    zq::test::die_with_parent(parent);
    dup2(in[0], 0);
    dup2(out[1], 1);
    // The originals are closed once duplicated. If the child kept in[1], it would hold its own
    // input open and never see the end of it.
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio flushing that the
    // child inherited from the test process.
    _exit(127);
  }
  // The parent must drop its copy of out[1], or the read loop below would never reach end of file.
  close(in[0]), close(out[1]);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  // Closing the write end is what tells the program that its input is complete, even when nothing
  // was written.
  close(in[1]);
  ToolResult result;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) result.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  // Waits only after the output is drained: a program blocked on a full pipe would never exit, and
  // waiting for it first would hang both sides.
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Looks an entry up through a separate client, so the answer comes from the keyring and not from
// the store's memory. The account is the scope and the key name joined by a slash.
ToolResult lookup_with_secret_tool(const std::string& account) {
  return run_tool({"secret-tool", "lookup", "service", "Torvanel", "account", account});
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Both variables are required: the first marks the session as the test one, the second gives the
// bus to talk to.
bool in_test_keyring() {
  return std::getenv("ZQ_TEST_KEYRING") != nullptr && std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

class SecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_test_keyring()) GTEST_SKIP() << "needs the private keyring session of with_keyring.sh";
  }
  // Built with the fixture, before SetUp runs, so this line executes for skipped tests too.
  Store store{std::shared_ptr<Backend>(make_secret_service_backend(10s))};
  const std::string scope = "0190a1b2-0000-7000-8000-0000000000aa";
};

TEST_F(SecretService, TextEntriesAreVisibleToOtherSecretServiceClients) {
  const std::string secret_key = "ZQ1-ABCDEF-GHJKM-NPQRS-TVWXY-Z0120";
  ASSERT_TRUE(store.set(scope, kSecretKey, bytes(secret_key)));
  // Reads back through the other client first; the exact comparison of its output also shows that
  // the text is stored without any added bytes.
  const auto tool = lookup_with_secret_tool(scope + "/secret-key");
  EXPECT_EQ(tool.status, 0);
  EXPECT_EQ(tool.out, secret_key);
  EXPECT_EQ(store.get(scope, kSecretKey).value(), Value::from_string(secret_key));
}

TEST_F(SecretService, BinaryValuesRoundTripAndReplace) {
  // 264 bytes is more than the 256 possible values, and since 37 is odd the pattern runs through
  // every one of them before repeating: index 7 gives 259, stored as 3.
  std::vector<std::uint8_t> blob(64 + 200);
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 37);
  // Puts a zero byte near the front, where handling the value as a C string would cut it short;
  // index 3 would otherwise hold 111.
  blob[3] = 0;
  ASSERT_TRUE(store.set(scope, kBiometricSeKey, blob));
  auto got = store.get(scope, kBiometricSeKey);
  ASSERT_TRUE(got.has_value() && got->has_value()) << (got ? "absent" : got.error().display());
  EXPECT_EQ(**got, Value(blob));

  ASSERT_TRUE(store.set(scope, kBiometricSeKey, bytes("second")));
  EXPECT_EQ(store.get(scope, kBiometricSeKey).value(), Value::from_string("second"));
  // One item, not two.
  const auto all = run_tool({"secret-tool", "search", "--all", "account", scope + "/biometric-se-key"});
  std::size_t items = 0;
  // Counts the items by their label lines. Stepping at forward by one after a match keeps find
  // from returning the same place again.
  for (std::size_t at = 0; (at = all.out.find("label = ", at)) != std::string::npos; ++at) ++items;
  EXPECT_EQ(items, 1u) << all.out;
}

TEST_F(SecretService, MissingEntriesAndDeletion) {
  // Relies on no other test leaving a device token under this scope. An absent entry is a
  // successful result holding nullopt, whereas an error would make value() throw.
  EXPECT_EQ(store.get(scope, kDeviceToken).value(), std::nullopt);
  EXPECT_TRUE(store.delete_(scope, kDeviceToken).has_value());

  ASSERT_TRUE(store.set(scope, kDeviceToken, bytes("token")));
  ASSERT_TRUE(store.delete_(scope, kDeviceToken).has_value());
  // The tool reports a failed lookup through its exit status, which confirms the deletion outside
  // the store.
  EXPECT_NE(lookup_with_secret_tool(scope + "/device-token").status, 0);
  EXPECT_EQ(store.get(scope, kDeviceToken).value(), std::nullopt);
}

TEST_F(SecretService, ScopesAreSeparateItems) {
  ASSERT_TRUE(store.set("account-one", kSecretKey, bytes("one")));
  ASSERT_TRUE(store.set("account-two", kSecretKey, bytes("two")));
  EXPECT_EQ(lookup_with_secret_tool("account-one/secret-key").out, "one");
  EXPECT_EQ(lookup_with_secret_tool("account-two/secret-key").out, "two");
}

// Runs in a session of its own (it leaves the keyring locked).
class SecretServiceLocked : public SecretService {};

// Writes while the collection is open, locks it over the bus, then expects reads and writes to
// fail with an error. Taking a locked entry for a missing one would make a caller believe the
// secret is gone.
TEST_F(SecretServiceLocked, ALockedCollectionIsAnErrorNotAMissingEntry) {
  ASSERT_TRUE(store.set(scope, kSecretKey, bytes("kept")));
  const auto locked = run_tool({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                                "array:objpath:/org/freedesktop/secrets/collection/login"});
  ASSERT_EQ(locked.status, 0);

  // The fixture's store remembers its own write and could answer has from memory; a new store has
  // to ask the keyring.
  Store fresh{std::shared_ptr<Backend>(make_secret_service_backend(10s))};
  auto got = fresh.get(scope, kSecretKey);
  ASSERT_FALSE(got.has_value()) << "a locked entry must not read as absent";
  EXPECT_EQ(got.error().kind, KeystoreError::Kind::Locked);
  auto has = fresh.has(scope, kSecretKey);
  ASSERT_FALSE(has.has_value());
  EXPECT_EQ(has.error().display(), "系统密钥库错误：密钥库已锁定，请先解锁");
  EXPECT_FALSE(fresh.set(scope, kDeviceToken, bytes("t")).has_value());
  // An entry that is really missing still reads as absent.
  EXPECT_EQ(fresh.get("other-scope", kSecretKey).value(), std::nullopt);
}

// Runs in a session with a display: the keyring opens an unlock prompt that
// nobody answers.
class SecretServicePrompt : public SecretService {
 protected:
  void SetUp() override {
    SecretService::SetUp();
    // A skip in the base SetUp returns only from that function, so control still arrives here and
    // the state has to be checked before a second skip is issued.
    if (!IsSkipped() && std::getenv("ZQ_TEST_KEYRING_DISPLAY") == nullptr)
      GTEST_SKIP() << "needs a display for the unlock prompt";
  }
};

TEST_F(SecretServicePrompt, AnUnansweredUnlockPromptIsCutOffInTime) {
  ASSERT_TRUE(store.set(scope, kSecretKey, bytes("kept")));
  ASSERT_EQ(run_tool({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                      "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                      "array:objpath:/org/freedesktop/secrets/collection/login"})
                .status,
            0);
  // The short limit applies to this store alone; the fixture's store keeps its 10 s for the write
  // above.
  Store bounded{std::shared_ptr<Backend>(make_secret_service_backend(1500ms))};
  const auto started = std::chrono::steady_clock::now();
  auto got = bounded.get(scope, kSecretKey);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, KeystoreError::Kind::Timeout);
  EXPECT_EQ(got.error().display(), "系统密钥库错误：密钥库没有及时响应");
  // The bound is far above the 1.5 s limit, so a slow machine passes while a call waiting on the
  // prompt does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // not stuck behind the prompt
  // Nothing was cached: the next call asks the keychain again and answers an
  // error of its own (the daemon may have dropped the abandoned prompt).
  const auto second = std::chrono::steady_clock::now();
  auto again = bounded.has(scope, kSecretKey);
  ASSERT_FALSE(again.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - second, 10s);
}

TEST(NoSecretService, IsAnOrdinaryKeystoreError) {
  if (std::getenv("ZQ_TEST_KEYRING")) GTEST_SKIP() << "a Secret Service is running here";
  // Nothing in this process has used the session bus yet.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zq-test-bus", 1);
  Store store{std::shared_ptr<Backend>(make_secret_service_backend(10s))};
  const auto started = std::chrono::steady_clock::now();
  auto got = store.get("scope", kSecretKey);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, KeystoreError::Kind::Unavailable) << got.error().display();
  EXPECT_TRUE(got.error().display().starts_with("系统密钥库错误：没有可用的 Secret Service")) << got.error().display();
  auto has = store.has("scope", kSecretKey);
  EXPECT_FALSE(has.has_value());
  EXPECT_FALSE(store.set("scope", kSecretKey, bytes("x")).has_value());
  EXPECT_FALSE(store.delete_("scope", kSecretKey).has_value());
  // Covers all four calls together. Staying below the backend's 10 s limit shows that none of them
  // ended by running into the time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 9s);
}

}  // namespace
}  // namespace zq::keystore
