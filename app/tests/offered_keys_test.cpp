// The offered keys: the current group's keys first, names by full Unicode
// lower-casing compared as bytes, one entry per public key.

#include <zq/app/agent.hpp>
#include <zq/app/hooks.hpp>
#include <zq/app/sshkeys.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/time.hpp>
#include <zq/ssh/key.hpp>

#include "items_fixture.hpp"

namespace zq::app::test {
namespace {

using vault::ItemType;

// Items are put straight into the vault, so storing a key announces nothing. The agent test below
// depends on that.
struct OfferedKeys : ::testing::Test, ItemsFixture {
  void SetUp() override { f.create_vault(); }

  // Fields in extra are merged last and win over the defaults. The fingerprint is built from the
  // name, which shows later which of two copies of a key was chosen.
  std::string key(const std::string& name, const std::string& public_key, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json body = {{"name", name}, {"public_key", public_key}, {"fingerprint", "fp-" + name}};
    body.update(extra);
    return put(ItemType::SshKey, body);
  }

  std::string group(const std::string& name) {
    auto id = groups::ensure(vault(), groups::GroupKind::ssh_key, name);
    EXPECT_TRUE(id);
    return *id;
  }

  // Changes the setting alone, under its mutex. agent::set_current_group is the path that also
  // makes the agent read its list again.
  void current(std::optional<std::string> id) {
    std::lock_guard lock(f.state->settings_mutex);
    f.state->settings.ssh_key_group = std::move(id);
  }

  // Names in the offered order, with "*" after those that come from the current group.
  std::vector<std::string> names() {
    auto o = sshkeys::offered(f.app);
    EXPECT_TRUE(o) << o.error().message;
    std::vector<std::string> out;
    for (const auto& k : o->keys) out.push_back(k.name + (k.from_group ? "*" : ""));
    return out;
  }
};

// A new key pair on each call. Entries are merged by public key, so reusing one would make names
// vanish from the list.
std::string fresh_key() { return ssh::info(*ssh::generate_ed25519("c")).public_key; }

TEST_F(OfferedKeys, OrderGroupsAndDuplicates) {
  EXPECT_TRUE(names().empty());
  key("beta", fresh_key());
  key("Alpha", fresh_key());
  key("alpha2", fresh_key());
  key("Émile", fresh_key());
  // Compared as alpha, alpha2, beta, émile. In UTF-8 é starts with byte C3, above every ASCII
  // letter, so it sorts last.
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "alpha2", "beta", "Émile"}));

  const std::string g = group("work");
  const std::string other = group("home");
  const std::string shared = fresh_key();
  key("a", shared);
  // The same key with other text after it. The comment is no part of a key's identity, so this is
  // a duplicate of "a".
  key("z", shared + " other comment", {{"group_id", g}});
  key("home key", fresh_key(), {{"group_id", other}});
  key("gone group", fresh_key(), {{"group_id", "deleted-group"}});
  key("disabled", fresh_key(), {{"agent_enabled", false}});
  // Only a real false turns a key off, so the text "no" leaves it enabled. The number 1 for
  // require_confirm does count as yes, as checked further down.
  key("string flag", fresh_key(), {{"agent_enabled", "no"}, {"require_confirm", 1}});
  // This key and the empty one below can't be read as public keys and are left out without failing
  // the whole list.
  key("broken", "ssh-ed25519 not-base64");
  key("empty", "");
  const std::string trashed = key("trashed", fresh_key());
  ASSERT_TRUE(vault().delete_item(trashed));

  // No current group: ungrouped keys only (a deleted group counts as none).
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "Alpha", "alpha2", "beta", "gone group", "string flag", "Émile"}));
  current("deleted-group");
  EXPECT_FALSE(sshkeys::offered(f.app)->group);

  // The current group first; its copy of a key beats the ungrouped copy.
  current(g);
  auto o = sshkeys::offered(f.app);
  ASSERT_TRUE(o);
  ASSERT_TRUE(o->group);
  EXPECT_EQ(o->group->name, "work");
  // z and a hold the same key. z is in the current group, so it comes first and a disappears. Keys
  // of the other group, "home", aren't offered at all.
  EXPECT_EQ(names(), (std::vector<std::string>{"z*", "Alpha", "alpha2", "beta", "gone group", "string flag", "Émile"}));
  for (const auto& k : o->keys) {
    if (k.name == "string flag") {
      EXPECT_TRUE(k.require_confirm);
    }
    if (k.name == "z") {
      EXPECT_EQ(k.fingerprint, "fp-z");
    }
  }

  auto tray = sshkeys::tray_groups(f.app);
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->groups.size(), 2u);
  EXPECT_EQ(tray->current, g);

  f.state->vault->lock();
  EXPECT_EQ(sshkeys::offered(f.app).error().code, "locked");
  EXPECT_FALSE(sshkeys::tray_groups(f.app));
}

TEST_F(OfferedKeys, EqualNamesKeepTheNewestFirst) {
  const std::string shared = fresh_key();
  core::ManualClock clock(core::now_ms());
  key("Key", shared);
  // Both names are "key" in lower case, so the later update time decides. Without this step the
  // two times would be equal and the order undefined by this rule.
  clock.advance(1);  // a later update time, not an equal one
  key("key", shared);  // newer
  EXPECT_EQ(names(), std::vector<std::string>{"key"});
  EXPECT_FALSE(sshkeys::tray_groups(f.app));  // no groups at all
}

// The agent reads the offered keys once and keeps their public parts; a
// change notification, a group switch or a lock makes it read them afresh.
TEST_F(OfferedKeys, TheAgentKeepsTheListUntilAChangeOrALock) {
  auto hub = std::make_shared<agent::AgentHub>(f.app);
  // One shared hub under two types: as itself and as the AgentHook through which other code can
  // reach it.
  f.app.registry().put(hub);
  f.app.registry().put<AgentHook>(hub);
  const auto listed = [&] {
    auto o = hub->offered_keys();
    EXPECT_TRUE(o) << o.error().message;
    std::vector<std::string> out;
    // Two dereferences: one for the expected, one for the handle to the kept list.
    if (o)
      for (const auto& k : **o) out.push_back(k.name);
    return out;
  };
  key("one", fresh_key());
  EXPECT_EQ(listed(), std::vector<std::string>{"one"});
  key("two", fresh_key());  // stored, not yet announced
  EXPECT_EQ(listed(), std::vector<std::string>{"one"});
  notify(f.app, app::kItemsChanged);
  EXPECT_EQ(listed(), (std::vector<std::string>{"one", "two"}));

  const std::string g = group("work");
  key("three", fresh_key(), {{"group_id", g}});
  // No notification is sent for "three". The switch of group alone must refresh the list, and it
  // puts the group's key first.
  ASSERT_TRUE(agent::set_current_group(f.app, g));
  EXPECT_EQ(listed(), (std::vector<std::string>{"three", "one", "two"}));

  // Locked: nothing kept is handed out.
  vault().lock();
  notify(f.app, app::kVaultChanged);
  // An error is required here. An empty list would look like a vault without keys.
  auto locked = hub->offered_keys();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().code, "locked");
}

TEST(SshKeyHelpers, NamesForFiles) {
  EXPECT_EQ(sshkeys::clean_name("工作"), "");
  EXPECT_EQ(sshkeys::clean_name("Work laptop"), "Work-laptop");
  // Each blank becomes a dash, then dashes at the ends are cut: the two blanks between a and b
  // give "a--b". Characters outside ASCII are dropped, so a name may end up empty.
  EXPECT_EQ(sshkeys::clean_name(" -a  b.c_d- "), "a--b.c_d");
  EXPECT_EQ(sshkeys::export_name("Ed25519", "Work laptop"), "id_ed25519_Work-laptop");
  EXPECT_EQ(sshkeys::export_name("RSA 2048", ""), "id_rsa");
  // Without a key type the word "key" takes its place, and a name that cleans to nothing adds no
  // suffix.
  EXPECT_EQ(sshkeys::export_name("", "--"), "id_key");
  EXPECT_EQ(sshkeys::export_name("ECDSA P-256", "我的 key"), "id_ecdsa_key");
}

}  // namespace
}  // namespace zq::app::test
