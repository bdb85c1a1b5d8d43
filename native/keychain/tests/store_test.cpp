// The store's caches and set-up latch, over the in-memory backend that counts
// the calls reaching it.

#include <zq/native/keychain/keystore.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace zq::keystore::store_test {
namespace {

using Counts = MemoryBackend::Counts;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The failure injected by the tests below; its detail text is empty, so only the kind's own
// message is displayed.
const KeystoreError kLocked{KeystoreError::Kind::Locked, {}};

class StoreTest : public ::testing::Test {
 protected:
  // Must be declared before store, which is initialised from it. The test keeps this second
  // reference to inspect and change what lies beneath the caches.
  std::shared_ptr<MemoryBackend> mem = std::make_shared<MemoryBackend>();
  Store store{mem};
  const std::string scope = "0190a1b2-0000-7000-8000-000000000001";
};

TEST_F(StoreTest, MissingEntryIsAbsentAndRemembered) {
  auto got = store.get(scope, kSecretKey);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  auto has = store.has(scope, kSecretKey);
  ASSERT_TRUE(has.has_value());
  EXPECT_FALSE(*has);
  // Counts lists reads, writes and erases in that order. The one read belongs to get; has is
  // answered from the absence that get recorded.
  EXPECT_EQ(mem->counts(), (Counts{1, 0, 0}));
}

TEST_F(StoreTest, HasReadsOnceThenAnswersFromMemory) {
  // Places the entry behind the store's back and without counting as a write, so the store knows
  // nothing of it until the first has.
  mem->put_outside(scope + "/secret-key", bytes("ZQ1-X"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(store.has(scope, kSecretKey), true);
  EXPECT_EQ(mem->counts(), (Counts{1, 0, 0}));
}

// A successful set is enough to know that the entry exists, so has costs no read: one write is the
// whole traffic.
TEST_F(StoreTest, SetThenHasAnswersTrueWithoutReading) {
  ASSERT_TRUE(store.set(scope, kDeviceToken, bytes("tok-1")));
  EXPECT_EQ(store.has(scope, kDeviceToken), true);
  EXPECT_EQ(mem->counts(), (Counts{0, 1, 0}));
  EXPECT_EQ(mem->peek(scope + "/device-token"), Value::from_string("tok-1"));
}

// Set records that the entry exists but makes no value slot. The first get_cached therefore reads
// the backend and fills the slot, and the other two are served from it.
TEST_F(StoreTest, GetCachedReadsOnceWhenTheAccountHasNoSlot) {
  ASSERT_TRUE(store.set(scope, kDeviceToken, bytes("tok-1")));
  for (int i = 0; i < 3; ++i) {
    auto got = store.get_cached(scope, kDeviceToken);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, Value::from_string("tok-1"));
  }
  EXPECT_EQ(mem->counts(), (Counts{1, 1, 0}));
}

// Once a slot exists, set and delete_ update it in place. The backend sees the read that made the
// slot, two writes and one erase; everything checked after each change comes from memory.
TEST_F(StoreTest, WritesRefreshAnExistingSlot) {
  ASSERT_TRUE(store.set(scope, kDeviceToken, bytes("tok-1")));
  ASSERT_TRUE(store.get_cached(scope, kDeviceToken));  // makes the slot
  ASSERT_TRUE(store.set(scope, kDeviceToken, bytes("tok-2")));
  EXPECT_EQ(store.get_cached(scope, kDeviceToken).value(), Value::from_string("tok-2"));
  ASSERT_TRUE(store.delete_(scope, kDeviceToken));
  EXPECT_EQ(store.get_cached(scope, kDeviceToken).value(), std::nullopt);
  EXPECT_EQ(store.has(scope, kDeviceToken), false);
  EXPECT_EQ(mem->counts(), (Counts{1, 2, 1}));
}

// The erase is sent to the backend even though the slot already says absent, hence the count of
// one. Later questions are still answered without a further read.
TEST_F(StoreTest, DeletingAMissingEntrySucceeds) {
  ASSERT_TRUE(store.get_cached(scope, kAgentCacheKey));  // slot: absent
  EXPECT_TRUE(store.delete_(scope, kAgentCacheKey).has_value());
  EXPECT_EQ(store.has(scope, kAgentCacheKey), false);
  EXPECT_EQ(store.get_cached(scope, kAgentCacheKey).value(), std::nullopt);
  EXPECT_EQ(mem->counts(), (Counts{1, 0, 1}));
}

// Fills both caches with the old value, makes one write or delete fail, then checks that neither
// cache moved. Updating a cache before the backend has agreed would break this.
TEST_F(StoreTest, FailedWritesLeaveBothCachesAsTheyWere) {
  struct Case {
    const char* name;
    std::function<std::expected<void, KeystoreError>(Store&, const std::string&)> op;
  };
  const std::vector<Case> cases = {
      {"set", [](Store& s, const std::string& sc) { return s.set(sc, kSecretKey, bytes("new")); }},
      {"delete", [](Store& s, const std::string& sc) { return s.delete_(sc, kSecretKey); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own backend and store, so the first case's state and counts cannot affect
    // the second.
    auto backend = std::make_shared<MemoryBackend>();
    Store s(backend);
    ASSERT_TRUE(s.set(scope, kSecretKey, bytes("old")));
    ASSERT_TRUE(s.get_cached(scope, kSecretKey));
    backend->fail_with(kLocked);
    auto result = c.op(s, scope);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kLocked);
    // The backend works again from here, so a stray read would succeed unnoticed; comparing the
    // counts is what exposes it.
    backend->fail_with(std::nullopt);
    // Taken after the failed call, so it does not matter here whether a failed call is counted.
    const Counts before = backend->counts();
    EXPECT_EQ(s.has(scope, kSecretKey), true);
    EXPECT_EQ(s.get_cached(scope, kSecretKey).value(), Value::from_string("old"));
    EXPECT_EQ(backend->counts(), before);
  }
}

// Shows the difference between the readers: has and get_cached trust memory, while get goes to the
// backend and brings both caches up to date with what it finds.
TEST_F(StoreTest, OutsideChangesStayHiddenUntilTheStoreReadsAgain) {
  ASSERT_TRUE(store.set(scope, kSecretKey, bytes("mine")));
  ASSERT_TRUE(store.get_cached(scope, kSecretKey));
  mem->remove_outside(scope + "/secret-key");
  EXPECT_EQ(store.has(scope, kSecretKey), true);
  EXPECT_EQ(store.get_cached(scope, kSecretKey).value(), Value::from_string("mine"));

  // This read finds the entry gone and replaces the remembered value with absence, as the next two
  // lines confirm.
  EXPECT_EQ(store.get(scope, kSecretKey).value(), std::nullopt);
  EXPECT_EQ(store.has(scope, kSecretKey), false);
  EXPECT_EQ(store.get_cached(scope, kSecretKey).value(), std::nullopt);

  mem->put_outside(scope + "/secret-key", bytes("theirs"));
  // A remembered absence hides a new outside entry just as a remembered value hides a removal,
  // until get reads again.
  EXPECT_EQ(store.get_cached(scope, kSecretKey).value(), std::nullopt);
  EXPECT_EQ(store.get(scope, kSecretKey).value(), Value::from_string("theirs"));
  EXPECT_EQ(store.get_cached(scope, kSecretKey).value(), Value::from_string("theirs"));
}

// If a failure were cached as absent, the calls after recovery would miss the token. Both failing
// calls reach the backend, and so does the first call after it.
TEST_F(StoreTest, ErrorsPassUpAndAreNeverCached) {
  mem->fail_with(kLocked);
  auto cached = store.get_cached(scope, kDeviceToken);
  ASSERT_FALSE(cached.has_value());
  EXPECT_EQ(cached.error().display(), "系统密钥库错误：密钥库已锁定，请先解锁");
  auto has = store.has(scope, kDeviceToken);
  ASSERT_FALSE(has.has_value());
  EXPECT_EQ(has.error(), kLocked);

  mem->fail_with(std::nullopt);
  mem->put_outside(scope + "/device-token", bytes("tok"));
  EXPECT_EQ(store.get_cached(scope, kDeviceToken).value(), Value::from_string("tok"));
  EXPECT_EQ(store.has(scope, kDeviceToken), true);
  EXPECT_EQ(mem->counts().reads, 3);  // two failed reads, one that filled both caches
}

TEST_F(StoreTest, ScopeAndKeyAreJoinedWithASlashOnly) {
  EXPECT_EQ(account_attribute("acct", "secret-key"), "acct/secret-key");
  // Empty parts are accepted and the slash is still written.
  EXPECT_EQ(account_attribute("", ""), "/");
  ASSERT_TRUE(store.set("account-a", kSecretKey, bytes("a")));
  ASSERT_TRUE(store.set("account-b", kSecretKey, bytes("b")));
  EXPECT_EQ(mem->peek("account-a/secret-key"), Value::from_string("a"));
  EXPECT_EQ(mem->peek("account-b/secret-key"), Value::from_string("b"));
  // Deleting under one scope must leave the same key of another scope alone, which the get below
  // checks in the backend itself.
  ASSERT_TRUE(store.delete_("account-a", kSecretKey));
  EXPECT_EQ(store.get("account-b", kSecretKey).value(), Value::from_string("b"));
}

TEST_F(StoreTest, BinaryValuesComeBackUnchanged) {
  // Zero bytes at the start and in the middle, and bytes above 0x7f, would reveal any handling as
  // text on the way.
  const std::vector<std::uint8_t> blob = {0x00, 0xff, 0x10, 0x00, 0x80, 0x7f};
  ASSERT_TRUE(store.set(scope, kBiometricSeKey, blob));
  auto got = store.get(scope, kBiometricSeKey);
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(std::vector<std::uint8_t>((*got)->span().begin(), (*got)->span().end()), blob);
}

// Eight threads make the first call together. The factory must run once, and all of them must end
// up using the backend it returned.
TEST(StoreSetup, RunsOnceForConcurrentFirstCallers) {
  std::atomic<int> made{0};
  auto mem = std::make_shared<MemoryBackend>();
  Store store([&]() -> std::expected<std::shared_ptr<Backend>, KeystoreError> {
    ++made;
    // Keeps set-up in progress long enough for the other threads to arrive while it is still
    // running.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return mem;
  });
  // Constructing the store does not call the factory; that waits for the first operation.
  EXPECT_FALSE(store.set_up());
  std::vector<std::thread> threads;
  // Every thread asks for a different key, so no caller can profit from another's cached answer
  // and exactly eight reads are expected.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&store, i] { (void)store.get("scope", "key-" + std::to_string(i)); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(mem->counts().reads, 8);
}

// The first failure is kept: three has calls and a set all report an error, but the factory runs
// once. The factory's detail, here no bus, is carried into the displayed message.
TEST(StoreSetup, AFailedSetupIsNotRetried) {
  int made = 0;
  Store store([&]() -> std::expected<std::shared_ptr<Backend>, KeystoreError> {
    ++made;
    return std::unexpected(KeystoreError{KeystoreError::Kind::Unavailable, "no bus"});
  });
  for (int i = 0; i < 3; ++i) {
    auto got = store.has("scope", kSecretKey);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(), "系统密钥库错误：没有可用的 Secret Service：no bus");
  }
  EXPECT_FALSE(store.set("scope", kSecretKey, bytes("x")).has_value());
  EXPECT_EQ(made, 1);
}

// A backend whose reads wait for a go-ahead, to line up concurrent calls.
class GatedBackend final : public Backend {
 public:
  std::shared_ptr<MemoryBackend> inner = std::make_shared<MemoryBackend>();
  std::promise<void> read_started;
  std::promise<void> go_promise;
  // A shared future can be waited on repeatedly, so once the gate is open it stays open.
  std::shared_future<void> go = go_promise.get_future().share();

  std::expected<Value, KeystoreError> read(const std::string& account) override {
    // The value is fetched before the signal and the wait, so a caller held at the gate already
    // carries what the backend had at that moment.
    auto result = inner->read(account);
    // A promise can be set only once, so this backend allows a single read; a second one would
    // throw.
    read_started.set_value();
    go.wait();
    return result;
  }
  std::expected<void, KeystoreError> write(const std::string& account,
                                           std::span<const std::uint8_t> value) override {
    return inner->write(account, value);
  }
  std::expected<void, KeystoreError> erase(const std::string& account) override {
    return inner->erase(account);
  }
};

// The reader fetches old and is held at the gate while a writer sets new. Whatever the
// interleaving, the reader may return old, but the cache must end up with new; storing the
// reader's result after the write would leave a stale token behind.
TEST(StoreConcurrency, ACachedReadOverlappingAWriteNeverKeepsTheOlderValue) {
  auto gated = std::make_shared<GatedBackend>();
  gated->inner->put_outside("scope/device-token", bytes("old"));
  Store store(gated);

  auto reader = std::async(std::launch::async, [&] { return store.get_cached("scope", kDeviceToken); });
  gated->read_started.get_future().wait();  // the reader holds the old value now
  auto writer = std::async(std::launch::async, [&] { return store.set("scope", kDeviceToken, bytes("new")); });
  // Gives the writer time to get into set while the read is still held, so that the two calls
  // really overlap.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  gated->go_promise.set_value();
  EXPECT_EQ(reader.get().value(), Value::from_string("old"));
  ASSERT_TRUE(writer.get().has_value());
  // Has to come from the slot, since another read of the gated backend would throw.
  EXPECT_EQ(store.get_cached("scope", kDeviceToken).value(), Value::from_string("new"));
}

TEST(GlobalStore, UsesAnInstalledBackendUntilItIsSetUp) {
  auto mem = std::make_shared<MemoryBackend>();
  // Has to come before anything in this process uses the global store, because the first operation
  // settles the backend for good.
  ASSERT_TRUE(use_backend(mem));
  ASSERT_TRUE(set("global-scope", kDeviceToken, bytes("t")));
  EXPECT_EQ(get_cached("global-scope", kDeviceToken).value(), Value::from_string("t"));
  EXPECT_EQ(has("global-scope", kDeviceToken), true);
  EXPECT_EQ(get("global-scope", kDeviceToken).value(), Value::from_string("t"));
  ASSERT_TRUE(delete_("global-scope", kDeviceToken));
  EXPECT_EQ(mem->counts(), (Counts{2, 1, 1}));  // get_cached without a slot, then get
  // The store is in use by now, so a replacement is refused and the installed backend stays.
  EXPECT_FALSE(use_backend(std::make_shared<MemoryBackend>()));
}

}  // namespace
}  // namespace zq::keystore::store_test
