/*
 * Checks how code reaches the vault through with_vault, and which hooks and events follow when its
 * items change or it is locked. Fake hooks write their names into one journal while the fixture
 * records the emitted events, so a test can compare both sequences exactly. Hooks take part only
 * after register_all has put them in the app's registry, and a vault exists only after
 * create_vault. Tests that leave out either step check the behaviour without it.
 */
#include <zq/app/hooks.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/vault.hpp>

#include "app_fixture.hpp"

namespace zq::app::test {
namespace {

// Records every hook call in one shared journal, so the tests see the order.
struct Journal {
  // Guards calls while hooks append, whichever thread they run on. The tests read calls directly,
  // so they must do so only when no hook can still be running.
  std::mutex m;
  std::vector<std::string> calls;
  void add(std::string s) {
    std::lock_guard l(m);
    calls.push_back(std::move(s));
  }
};

// Its single poke() overrides that of every base that declares one, so the entry "poke" could not
// tell which hook was meant. Named therefore registers separate classes for those types.
struct Hooks : TrayHook, SyncHook, RepoHook, SecretHook, FileHook, AgentHook, FilesHook, QuotaHook, WebAppHook {
  explicit Hooks(Journal& j) : j(j) {}
  Journal& j;
  void refresh() override { j.add("tray"); }
  void changed() override { j.add("sync.changed"); }
  void now() override { j.add("sync.now"); }
  void poke() override { j.add("poke"); }
  void on_lock() override { j.add("file.on_lock"); }
  void vault_changed(bool unlocked) override { j.add(unlocked ? "agent.unlocked" : "agent.locked"); }
  void refresh_cache_soon() override { j.add("agent.refresh"); }
  void clear_for_lock() override { j.add("quota.clear"); }
  void wake() override { j.add("quota.wake"); }
  void hide() override { j.add("webapp.hide"); }
};

// Same object, one distinct name per hook type.
struct Named {
  // All hooks keep a reference to this journal, so it must outlive any call made to them.
  Journal j;
  std::shared_ptr<Hooks> h = std::make_shared<Hooks>(j);
  struct Repo : RepoHook {
    Journal& j;
    explicit Repo(Journal& j) : j(j) {}
    void poke() override { j.add("repo"); }
  };
  struct Secret : SecretHook {
    Journal& j;
    explicit Secret(Journal& j) : j(j) {}
    void poke() override { j.add("secret"); }
  };
  struct File : FileHook {
    Journal& j;
    explicit File(Journal& j) : j(j) {}
    void poke() override { j.add("file.poke"); }
    void on_lock() override { j.add("file.on_lock"); }
  };
  struct Files : FilesHook {
    Journal& j;
    explicit Files(Journal& j) : j(j) {}
    void poke() override { j.add("files"); }
  };
  // The registry is keyed by hook type, so h can stand under several types at once. The four types
  // with a poke() each get their own object and journal name.
  void register_all(StateRegistry& r) {
    r.put<TrayHook>(h);
    r.put<SyncHook>(h);
    r.put<RepoHook>(std::make_shared<Repo>(j));
    r.put<SecretHook>(std::make_shared<Secret>(j));
    r.put<FileHook>(std::make_shared<File>(j));
    r.put<AgentHook>(h);
    r.put<FilesHook>(std::make_shared<Files>(j));
    r.put<QuotaHook>(h);
    r.put<WebAppHook>(h);
  }
};

struct VaultAccess : ::testing::Test {
  AppFixture f;
  Named hooks;
};

TEST_F(VaultAccess, WithVaultWithoutVaultIsNotInitialized) {
  // The callback would return a success, so the error shows that its result is not used when there
  // is no vault.
  auto r = with_vault(*f.state, [](vault::Vault&) -> vault::VaultResult<int> { return 1; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_json().dump(), R"({"code":"not_initialized","message":"本地保险库尚未创建"})");
}

TEST_F(VaultAccess, WithVaultRunsLockedOperationsAndMapsErrors) {
  f.create_vault();
  f.state->vault->lock();
  // Reading the install id works on a locked vault, so with_vault must not demand an unlocked one.
  // The operation itself decides, as vault_key does below.
  auto id = with_vault(*f.state, [](vault::Vault& v) { return v.install_id(); });
  EXPECT_TRUE(id) << id.error().message;
  // Drops the key and passes on only the error, which with_vault turns into the CmdError compared
  // below.
  auto key = with_vault(*f.state, [](vault::Vault& v) -> vault::VaultResult<void> {
    auto k = v.vault_key();
    if (!k) return std::unexpected(k.error());
    return {};
  });
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), CmdError::make("locked", "保险库已锁定"));
}

TEST_F(VaultAccess, NotifyItemsChangedWakesInOrder) {
  f.create_vault();
  hooks.register_all(f.app.registry());
  notify(f.app, kItemsChanged);
  // The whole sequence is compared, so an extra, missing or reordered call fails. The repo and
  // webapp hooks are not part of an item change.
  EXPECT_EQ(hooks.j.calls, (std::vector<std::string>{"tray", "sync.changed", "secret", "file.poke",
                                                     "agent.refresh", "files", "quota.wake"}));
  EXPECT_EQ(f.events->names(), (std::vector<std::string>{"items-changed", "agent-changed"}));
}

TEST_F(VaultAccess, LockNowLocksOnceAndAnnounces) {
  f.create_vault();
  hooks.register_all(f.app.registry());
  lock_now(f.app);
  EXPECT_FALSE(f.state->vault->is_unlocked());
  // Locking differs from an item change: sync runs now instead of being told of a change, and the
  // file hook gets on_lock instead of poke.
  EXPECT_EQ(hooks.j.calls,
            (std::vector<std::string>{"webapp.hide", "tray", "sync.now", "repo", "secret", "file.on_lock",
                                      "agent.locked", "agent.refresh", "files", "quota.clear"}));
  EXPECT_EQ(f.events->names(), (std::vector<std::string>{"vault-changed", "agent-changed"}));
  // A second press does nothing at all.
  lock_now(f.app);
  // Nothing is cleared between the presses, so these are still the 10 calls and 2 events of the
  // first.
  EXPECT_EQ(hooks.j.calls.size(), 10u);
  EXPECT_EQ(f.events->names().size(), 2u);
}

TEST_F(VaultAccess, LockNowWithoutVaultStillAnnounces) {
  hooks.register_all(f.app.registry());
  lock_now(f.app);
  lock_now(f.app);
  // Without a vault there is no locked state to stop the second call, so both announce: two calls,
  // four events.
  EXPECT_EQ(f.events->names(), (std::vector<std::string>{"vault-changed", "agent-changed", "vault-changed",
                                                         "agent-changed"}));
}

// From the event loop, locking must not wait for a vault lock that a long
// operation holds: the call returns at once and the lock follows.
TEST_F(VaultAccess, LockNowSoonDoesNotWaitForTheVaultLock) {
  f.create_vault();
  // Held by this same thread, so a lock_now_soon that waited for the mutex here could not return.
  std::unique_lock held(f.state->vault_mutex);
  auto start = std::chrono::steady_clock::now();
  lock_now_soon(f.app);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // waiting would never return
  EXPECT_TRUE(f.events->names().empty());
  held.unlock();
  // Polls for up to 4000 times 5 ms, about 20 seconds, and stops at the first event, so a slow
  // machine does not fail the test.
  for (int i = 0; i < 4000 && f.events->names().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(f.events->names(), std::vector<std::string>{"vault-changed"});
  EXPECT_FALSE(vault_unlocked(*f.state));
}

TEST_F(VaultAccess, NotifySkipsHooksNotRegistered) {
  notify(f.app, kVaultChanged);
  // Without registered hooks agent-changed is absent too, and the vault event still goes out.
  EXPECT_EQ(f.events->names(), std::vector<std::string>{"vault-changed"});
}

}  // namespace
}  // namespace zq::app::test
