/*
 * Checks group names first as plain functions, then the group commands against a real vault. The
 * command tests send requests by name, read the answer, and look into the same vault for the
 * stored body, trash flag and history rows. Some call the functions in `groups` directly, as other
 * subsystems do, with no command in between. The count of change events runs on through a test, so
 * an expected number depends on the calls before it; items stored with `put` do not raise it,
 * while commands that succeed in changing or finding a group do.
 */
#include <zq/app/groups.hpp>
#include <zq/core/time.hpp>
#include <zq/core/vault_files.hpp>

#include "items_fixture.hpp"

namespace zq::app::test {
namespace {

using groups::GroupKind;
using nlohmann::json;
using vault::ItemType;

// Appends whole UTF-8 strings, so n counts copies, not bytes. Zero or a negative n gives an empty
// string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(GroupNames, CheckNameTrimsAndCountsCharacters) {
  struct Case {
    std::string name;
    const char* trimmed;  // nullptr: refused with `message`
    const char* message;
  };
  // Three bytes per character: a limit counted in bytes would refuse this name, one counted in
  // characters accepts it. The table below keeps pointers from `c_str()`, so this string must
  // outlive `cases` and stay unchanged.
  const std::string zh64 = repeat("分", 64);  // 192 bytes
  const std::vector<Case> cases = {
      {"  Work  ", "Work", nullptr},
      {"\u3000\u00a0Work\t\n", "Work", nullptr},
      {"a b", "a b", nullptr},
      {"", nullptr, "分组名不能为空"},
      {"   ", nullptr, "分组名不能为空"},
      {"\u3000\u2028", nullptr, "分组名不能为空"},
      {zh64, zh64.c_str(), nullptr},
      {" " + zh64 + " ", zh64.c_str(), nullptr},
      {zh64 + "分", nullptr, "分组名不能超过 64 个字"},
      {repeat("x", 64), nullptr, nullptr},
      {repeat("x", 65), nullptr, "分组名不能超过 64 个字"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = groups::check_name(c.name);
    // `message` alone decides which outcome is expected. The row of 64 x has neither pointer set:
    // it must be accepted, but its trimmed value is not compared.
    if (c.message) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), CmdError::make("bad_request", c.message));
    } else {
      ASSERT_TRUE(r) << r.error().message;
      if (c.trimmed) EXPECT_EQ(*r, c.trimmed);
    }
  }
}

TEST(GroupNames, SameNameUsesFullUnicodeLowerCasing) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"Work", " work ", true},
      {"ÄRGER", "ärger", true},
      {"ΟΔΟΣ", "οδος", true},           // a closing capital sigma lowers to the final form
      {"İ", "i\u0307", true},           // full mapping: dotted capital I gives i + combining dot
      {"İ", "i", false},
      {"Straße", "STRASSE", false},     // lower-casing, not case folding
      {"Work", "Work2", false},
      {"\u3000Work", "work", true},
  };
  // The raw names go in with their blanks, so the comparison has to trim as well as lower-case: an
  // ideographic space before "Work" still matches "work".
  for (const auto& c : cases) EXPECT_EQ(groups::same_name(c.a, c.b), c.same) << c.a << " / " << c.b;
}

// The vault is created anew before every test, so ids, history and event counts start afresh.
struct GroupCommands : ::testing::Test, ItemsFixture {
  void SetUp() override { f.create_vault(); }

  std::string create(const char* kind, const std::string& name) {
    // A failure is reported with EXPECT and answered by an empty id, because ASSERT cannot be used
    // in a function that returns a value. The test goes on after it.
    auto r = call("group_create", {{"kind", kind}, {"name", name}});
    EXPECT_TRUE(r.ok) << r.raw;
    return r.ok ? r.value.get<std::string>() : std::string();
  }
  Json list(const char* kind) {
    auto r = call("group_list", {{"kind", kind}});
    EXPECT_TRUE(r.ok) << r.raw;
    return r.value;
  }
  std::int64_t history_rows(const std::string& id) {
    // Reads the table itself, past the commands. COUNT(*) yields one row even for an unknown id,
    // so the step must succeed and the result is then 0.
    auto st = vault().db().prepare("SELECT COUNT(*) FROM item_history WHERE item_id = ?");
    st->bind(1, id);
    EXPECT_TRUE(*st->step());
    return st->int64(0);
  }
};

TEST_F(GroupCommands, CreateFindsTheSameNameAndUsesTheStableId) {
  const std::string id = create("repo", "  Work  ");
  // The id derives from the kind and the trimmed, lower-cased name: "  Work  " is stored as "Work"
  // but keyed as "work". That is why "WORK" below can lead to the same group.
  EXPECT_EQ(id, vault().stable_id(vault::group_stable_key("repo", "work")));
  EXPECT_EQ(stored(id), json({{"kind", "repo"}, {"name", "Work"}}));
  EXPECT_EQ(items_changed(), 1u);

  EXPECT_EQ(create("repo", "WORK"), id);
  EXPECT_EQ(items_changed(), 2u) << "announced even though nothing was written";
  EXPECT_EQ(stored(id)["name"], "Work");
  // Finding an existing group must not write it again, as a rewrite would leave an older version
  // here.
  EXPECT_EQ(history_rows(id), 0);

  const std::string other = create("ssh_key", "Work");
  EXPECT_NE(other, id);
  EXPECT_EQ(list("repo"), Json::parse(R"([{"id":")" + id + R"(","name":"Work"}])"));

  auto r = call("group_create", {{"kind", "repo"}, {"name", " "}});
  EXPECT_EQ(r.raw, R"({"code":"bad_request","message":"分组名不能为空"})");
  // The kind is matched by exact letters while the arguments are decoded, so this error is a plain
  // string, not an object with code and message.
  r = call("group_create", {{"kind", "Repo"}, {"name", "x"}});
  ASSERT_TRUE(r.error.is_string());
  EXPECT_NE(r.error.get<std::string>().find("invalid args `kind`"), std::string::npos);
  // Three successful creates, one of which only found its group; the two refused calls announce
  // nothing.
  EXPECT_EQ(items_changed(), 3u);
}

TEST_F(GroupCommands, TwoCopiesOfOneAccountMakeTheSameGroupId) {
  // A second vault file of the same account, as on another device.
  TempDir other;
  // Recent commits may still sit in the write-ahead log, so the database file alone could lack the
  // account just set up. The log is copied only if it exists.
  for (const char* suffix : {"", "-wal"}) {
    auto from = f.state->vault_path.string() + suffix;
    if (std::filesystem::exists(from)) std::filesystem::copy_file(from, other.path().string() + "/vault.db" + suffix);
  }
  // Created after the copy was taken: the second vault has no such group and must derive the id by
  // itself instead of finding it.
  const std::string id = create("api_key", "Team");
  auto copy = vault::Vault::open(other.path() / "vault.db");
  ASSERT_TRUE(copy) << copy.error().message();
  ASSERT_TRUE(copy->unlock_with_password("pw", f.secret_key));
  auto there = groups::ensure(*copy, GroupKind::api_key, " team");
  ASSERT_TRUE(there);
  EXPECT_EQ(*there, id);
}

TEST_F(GroupCommands, ATrashedNamesakeLeadsToAFreshId) {
  const std::string old_id = create("repo", "Work");
  ASSERT_EQ(call("delete_item", {{"id", old_id}}).raw, "null");
  // The trashed group still holds the id derived from this name, and is not revived or reused.
  // Restoring it afterwards therefore leaves two listed groups whose names differ only in case.
  const std::string new_id = create("repo", "work");
  EXPECT_NE(new_id, old_id);
  EXPECT_TRUE(vault().get_item(old_id)->deleted);
  ASSERT_EQ(call("restore_item", {{"id", old_id}}).raw, "null");
  EXPECT_EQ(list("repo").size(), 2u);
}

TEST_F(GroupCommands, ListFiltersByExactKindAndSortsByLowerCasedName) {
  core::ManualClock clock(core::now_ms());  // stepped: each put strictly later
  put(ItemType::Group, {{"name", "beta"}, {"kind", "repo"}});
  clock.advance(1);
  const std::string upper = put(ItemType::Group, {{"name", "Alpha"}, {"kind", "repo"}});
  clock.advance(1);
  const std::string lower = put(ItemType::Group, {{"name", "alpha"}, {"kind", "repo"}});
  const std::string trashed = put(ItemType::Group, {{"name", "aaa"}, {"kind", "repo"}});
  ASSERT_TRUE(vault().delete_item(trashed));
  // Kinds are compared without trimming or lower-casing, so "Repo" and "repo " belong to no list
  // of "repo".
  put(ItemType::Group, {{"name", "Zed"}, {"kind", "Repo"}});
  put(ItemType::Group, {{"name", "Zed"}, {"kind", "repo "}});
  put(ItemType::Group, {{"name", "Éclair"}, {"kind", "repo"}});

  Json rows = list("repo");
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r["name"]);
  // "alpha" is newer than "Alpha": equal keys keep the newest first.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Alpha", "beta", "Éclair"}));
  EXPECT_EQ(rows[0]["id"], lower);
  EXPECT_EQ(rows[1]["id"], upper);
  EXPECT_TRUE(list("ssh_key").empty());

  f.state->vault->lock();
  EXPECT_EQ(call("group_list", {{"kind", "repo"}}).code(), "locked");
}

TEST_F(GroupCommands, Rename) {
  // The extra `color` key shows that a rename replaces the name and keeps the rest of the body.
  const std::string id = put(ItemType::Group, {{"name", "Work"}, {"kind", "repo"}, {"color", "red"}});
  const std::string other = put(ItemType::Group, {{"name", "Home"}, {"kind", "repo"}});
  put(ItemType::Group, {{"name", "Elsewhere"}, {"kind", "ssh_key"}});

  // Its own name in another letter case: allowed, same id, one history version.
  ASSERT_EQ(call("group_rename", {{"id", id}, {"name", " WORK "}}).raw, "null");
  EXPECT_EQ(stored(id), json({{"color", "red"}, {"kind", "repo"}, {"name", "WORK"}}));
  EXPECT_EQ(history_rows(id), 1);
  EXPECT_EQ(items_changed(), 1u);

  // The match ignores case, and the message quotes the name asked for, "home", not the stored
  // "Home".
  auto r = call("group_rename", {{"id", id}, {"name", "home"}});
  EXPECT_EQ(r.raw, R"({"code":"conflict","message":"已有名为「home」的分组"})");
  // A name used by another kind does not count.
  EXPECT_EQ(call("group_rename", {{"id", id}, {"name", "elsewhere"}}).raw, "null");

  const std::string note = put(ItemType::Note, {{"title", "n"}});
  // An item that exists but is no group, or whose kind is not a known one, gets a different
  // message from an id that does not exist at all.
  const std::string broken = put(ItemType::Group, {{"name", "b"}, {"kind", "REPO"}});
  EXPECT_EQ(call("group_rename", {{"id", note}, {"name", "x"}}).raw,
            R"({"code":"not_found","message":"分组不存在"})");
  EXPECT_EQ(call("group_rename", {{"id", broken}, {"name", "x"}}).raw,
            R"({"code":"not_found","message":"分组不存在"})");
  EXPECT_EQ(call("group_rename", {{"id", "nope"}, {"name", "x"}}).raw,
            R"({"code":"not_found","message":"条目不存在"})");
  // The name is checked before the id is looked up, so the empty name is what gets reported.
  EXPECT_EQ(call("group_rename", {{"id", "nope"}, {"name", ""}}).message(), "分组名不能为空");
  EXPECT_EQ(items_changed(), 2u);

  // A trashed group can be renamed; it is not among the listed names itself.
  ASSERT_TRUE(vault().delete_item(other));
  EXPECT_EQ(call("group_rename", {{"id", other}, {"name", "Home 2"}}).raw, "null");
  EXPECT_TRUE(vault().get_item(other)->deleted);
}

// Renames racing to one name: exactly one wins, the rest see the conflict.
TEST_F(GroupCommands, ConcurrentRenamesNeverMakeDuplicates) {
  for (int round = 0; round < 5; ++round) {
    std::vector<std::string> ids;
    for (int i = 0; i < 6; ++i)
      ids.push_back(put(ItemType::Group, {{"name", "g" + std::to_string(round) + "-" + std::to_string(i)},
                                          {"kind", "api_key"}}));
    // A new target each round, since the winner of the last round keeps its name and would make
    // all six conflict.
    const std::string target = "Same " + std::to_string(round);
    std::vector<std::shared_ptr<std::promise<Answer>>> answers;
    for (const auto& id : ids) {
      // Shared between the vector and the reply callback, so the promise lives until both are done
      // with it.
      auto p = std::make_shared<std::promise<Answer>>();
      answers.push_back(p);
      CommandRequest req{"group_rename", Json{{"id", id}, {"name", target}}, {},
                         [p](Answer a) { p->set_value(std::move(a)); }};
      ASSERT_TRUE(d.dispatch_command(std::move(req)));
    }
    int won = 0, conflicts = 0;
    for (auto& p : answers) {
      Answer a = p->get_future().get();
      if (a.json == "null") ++won;
      if (a.json.find("\"conflict\"") != std::string::npos) ++conflicts;
    }
    // One winner and five conflicts account for all six answers, so no other error can pass
    // unnoticed.
    EXPECT_EQ(won, 1);
    EXPECT_EQ(conflicts, 5);
    int named = 0;
    // Held in a variable: a range-for over `*temporary` would outlive it.
    const auto loaded = groups::load(vault(), GroupKind::api_key);
    for (const auto& g : *loaded) named += g.name == target;
    EXPECT_EQ(named, 1);
  }
}

TEST_F(GroupCommands, DeleteTrashesOnlyGroups) {
  const std::string id = create("ssh_key", "Keys");
  const std::string member = put(ItemType::ApiKey, {{"name", "k"}, {"group_id", id}});
  EXPECT_EQ(call("group_delete", {{"id", id}}).raw, "null");
  EXPECT_EQ(call("group_delete", {{"id", id}}).raw, "null");  // again, from the trash
  EXPECT_TRUE(vault().get_item(id)->deleted);
  // Deleting a group leaves its members alone: they keep pointing at the trashed id.
  EXPECT_EQ(stored(member)["group_id"], id);
  EXPECT_TRUE(list("ssh_key").empty());

  EXPECT_EQ(call("group_delete", {{"id", member}}).raw, R"({"code":"not_found","message":"条目不存在"})");
  EXPECT_FALSE(vault().get_item(member)->deleted);
  EXPECT_EQ(call("group_delete", {{"id", "nope"}}).raw, R"({"code":"not_found","message":"条目不存在"})");
  // The create and both deletes count, the repeated one included; the two refused deletes do not.
  EXPECT_EQ(items_changed(), 3u);
}

TEST_F(GroupCommands, EnsureAndLoadGroupForOtherSubsystems) {
  // Two listed groups with the same name: ensure answers the first in list order.
  core::ManualClock clock(core::now_ms());
  const std::string older = put(ItemType::Group, {{"name", "Dup"}, {"kind", "repo"}});
  clock.advance(1);
  const std::string newer = put(ItemType::Group, {{"name", "dup"}, {"kind", "repo"}});
  auto id = groups::ensure(vault(), GroupKind::repo, " DUP ");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, groups::load(vault(), GroupKind::repo)->front().id);

  auto loaded = groups::load_group(vault(), older);
  // Two levels to test: the outer result fails when the item cannot be read, the inner optional is
  // empty when the item is not a usable group, as with the numeric kind below.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->kind, GroupKind::repo);
  EXPECT_EQ((*loaded)->body["name"], "Dup");
  const std::string bad = put(ItemType::Group, {{"name", "x"}, {"kind", 3}});
  EXPECT_EQ(*groups::load_group(vault(), bad), std::nullopt);
  EXPECT_EQ(groups::load_group(vault(), "nope").error().kind, vault::VaultError::Kind::NotFound);
  (void)newer;

  f.state->vault->lock();
  EXPECT_EQ(groups::ensure(vault(), GroupKind::repo, "x").error().kind, vault::VaultError::Kind::Locked);
}

}  // namespace
}  // namespace zq::app::test
