#include <set>
#include <thread>

#include <zq/app/item_commands.hpp>

#include "items_fixture.hpp"

namespace zq::app::test {
namespace {

using nlohmann::json;
using vault::ItemType;

struct ItemCommands : ::testing::Test, ItemsFixture {
  void SetUp() override { f.create_vault(); }
};

// ---- Validation ---------------------------------------------------------------

struct CreateCase {
  const char* type;
  const char* data;
  const char* code;     // nullptr: accepted
  const char* message;
};

TEST_F(ItemCommands, CreateItemValidatesBodiesByType) {
  const CreateCase cases[] = {
      {"API_KEY", R"({"name":"k"})", "bad_request", "未知类型 API_KEY"},
      {"", R"({"name":"k"})", "bad_request", "未知类型 "},
      {"api_key", R"(["name"])", "bad_request", "data 必须是对象"},
      {"api_key", "null", "bad_request", "data 必须是对象"},
      {"api_key", R"({"name":5})", "bad_request", "名称不能为空"},
      {"api_key", R"({"name":"\u3000\t"})", "bad_request", "名称不能为空"},
      {"file", R"({"name":"a.txt"})", "bad_request", "名称不能为空"},
      {"note", R"({"title":"   "})", "bad_request", "名称不能为空"},
      {"note", R"({"name":"x"})", "bad_request", "名称不能为空"},
      {"git_repo", R"({"name":" "})", "bad_request", "名称不能为空"},
      {"git_repo", R"({"name":"r"})", "bad_request", "远程地址不能为空"},
      {"git_repo", R"({"name":"r","url":" "})", "bad_request", "远程地址不能为空"},
      {"git_repo", R"({"name":"r","url":["u"]})", "bad_request", "远程地址不能为空"},
      {"group", R"({"name":"g"})", "bad_request", "分组类别无效"},
      {"group", R"({"name":"g","kind":"Repo"})", "bad_request", "分组类别无效"},
      {"group", R"({"name":"g","kind":" repo"})", "bad_request", "分组类别无效"},
      {"group", R"({"kind":"nope"})", "bad_request", "名称不能为空"},
      {"ssh_key", R"({})", "bad_request", "名称不能为空"},
      {"ssh_key", R"({"name":"k"})", "bad_request", "私钥不能为空"},
      {"ssh_key", R"({"name":"k","private_key":"-----BEGIN OPENSSH PRIVATE KEY-----"})", "bad_key",
       "不是有效的私钥：OpenSSH 私钥的首尾标记不对"},
      {"api_key", R"({"name":"k"})", nullptr, nullptr},
      {"file", R"({"filename":"a.txt"})", nullptr, nullptr},
      {"note", R"({"title":" t "})", nullptr, nullptr},
      {"git_repo", R"({"name":"r","url":"git@h:r.git"})", nullptr, nullptr},
      {"group", R"({"name":"g","kind":"ssh_key"})", nullptr, nullptr},
      {"ai_subscription", R"({"name":"plan"})", nullptr, nullptr},
      {"repo_secret", R"({"name":".env"})", nullptr, nullptr},
      {"gpg_key", R"({"name":"g"})", nullptr, nullptr},
  };
  std::size_t created = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.data);
    const std::size_t before = items_changed();
    auto r = call("create_item", {{"itemType", c.type}, {"data", Json::parse(c.data)}});
    if (c.code == nullptr) {
      ASSERT_TRUE(r.ok) << r.raw;
      EXPECT_EQ(r.value["type"], c.type);
      EXPECT_EQ(items_changed(), before + 1);
      ++created;
    } else {
      ASSERT_FALSE(r.ok);
      EXPECT_EQ(r.code(), c.code);
      EXPECT_EQ(r.message(), c.message);
      EXPECT_EQ(items_changed(), before);
    }
  }
  // Refused bodies left nothing behind.
  std::size_t stored = 0;
  for (ItemType t : vault::kItemTypes) stored += vault().list(t)->size();
  EXPECT_EQ(stored, created);
}

TEST(ItemCommandsNoVault, UnknownTypeIsRefusedBeforeTheVaultIsLookedAt) {
  ItemsFixture x;
  auto r = x.call("list_items", {{"itemType", "Note"}});
  EXPECT_EQ(r.raw, R"({"code":"bad_request","message":"未知类型 Note"})");
  r = x.call("list_items");
  EXPECT_EQ(r.raw, R"({"code":"not_initialized","message":"本地保险库尚未创建"})");
  r = x.call("create_item", {{"itemType", "bogus"}, {"data", 1}});
  EXPECT_EQ(r.message(), "未知类型 bogus");
  const std::vector<std::pair<std::string, Json>> calls = {
      {"search_items", {{"query", "x"}}},
      {"list_trash", Json::object()},
      {"get_item", {{"id", "i"}}},
      {"create_item", {{"itemType", "note"}, {"data", {{"title", "t"}}}}},
      {"update_item", {{"id", "i"}, {"data", 1}}},
      {"delete_item", {{"id", "i"}}},
      {"restore_item", {{"id", "i"}}},
      {"purge_item", {{"id", "i"}}},
      {"copy_field", {{"id", "i"}, {"field", "f"}}},
      {"reveal_field", {{"id", "i"}, {"field", "f"}}},
      {"group_list", {{"kind", "repo"}}},
      {"group_create", {{"kind", "repo"}, {"name", "g"}}},
      {"group_rename", {{"id", "i"}, {"name", "g"}}},
      {"group_delete", {{"id", "i"}}},
  };
  for (const auto& [cmd, args] : calls)
    EXPECT_EQ(x.call(cmd, args).raw, R"({"code":"not_initialized","message":"本地保险库尚未创建"})") << cmd;
  EXPECT_EQ(x.items_changed(), 0u);
}

TEST_F(ItemCommands, CreateFillsInTheProviderFromTheKey) {
  struct Case {
    const char* data;
    const char* provider;  // nullptr: absent afterwards
    const char* variant;   // nullptr: absent afterwards
  };
  const Case cases[] = {
      {R"({"name":"a","key":"sk-proj-abc"})", "openai", nullptr},
      {R"({"name":"a","key":"sk-kimi-abc"})", "kimi", "code-cn"},
      {R"({"name":"a","key":"sk-kimi-abc","variant":"intl"})", "kimi", "intl"},
      {R"({"name":"a","key":"sk-kimi-abc","variant":""})", "kimi", "code-cn"},
      {R"({"name":"a","key":"sk-kimi-abc","provider":" "})", " ", nullptr},
      {R"({"name":"a","key":"sk-kimi-abc","provider":""})", "kimi", "code-cn"},
      {R"({"name":"a","key":"sk-kimi-abc","provider":7})", "kimi", "code-cn"},
      {R"({"name":"a","key":" sk-proj-abc"})", nullptr, nullptr},  // not trimmed
      {R"({"name":"a","key":"unknown-prefix"})", nullptr, nullptr},
      {R"({"name":"a","key":42})", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    auto r = call("create_item", {{"itemType", "api_key"}, {"data", Json::parse(c.data)}});
    ASSERT_TRUE(r.ok) << r.raw;
    json body = stored(r.value["id"]);
    if (c.provider) {
      EXPECT_EQ(body.value("provider", json()), c.provider);
    } else {
      EXPECT_FALSE(body.contains("provider") && body["provider"].is_string() &&
                   !body["provider"].get<std::string>().empty());
    }
    if (c.variant)
      EXPECT_EQ(body.value("variant", json()), c.variant);
    else
      EXPECT_FALSE(body.contains("variant"));
  }
  // Another type is never touched.
  json note = {{"title", "n"}, {"key", "sk-proj-abc"}};
  commands::fill_provider(ItemType::Note, note);
  EXPECT_FALSE(note.contains("provider"));
}

// ---- Reading: secrets withheld ---------------------------------------------------

TEST_F(ItemCommands, GetItemWithholdsSecretFieldsByType) {
  struct Case {
    ItemType type;
    const char* body;
    std::vector<std::string> secret_fields;
    std::vector<std::string> kept;  // members data still has
  };
  const Case cases[] = {
      {ItemType::ApiKey, R"({"name":"a","key":""})", {}, {"name"}},
      {ItemType::ApiKey, R"({"name":"a","key":"sk-proj-SECRET1"})", {"key"}, {"name"}},
      {ItemType::ApiKey, R"({"name":"a","key":"  "})", {"key"}, {"name"}},
      {ItemType::SshKey, R"({"name":"s","passphrase":"SECRET2","private_key":"SECRET3","public_key":"ssh-ed25519 AAA"})",
       {"private_key", "passphrase"}, {"name", "public_key"}},
      {ItemType::SshKey, R"({"name":"s","passphrase":null,"private_key":"SECRET4"})", {"private_key"}, {"name"}},
      {ItemType::GpgKey, R"({"name":"g","private_key":{"armored":"SECRET5"},"passphrase":0})",
       {"private_key", "passphrase"}, {"name"}},
      {ItemType::File, R"({"filename":"f","file_key":"SECRET6","size":3})", {"file_key"}, {"filename", "size"}},
      {ItemType::Note, R"({"title":"n","body":"SECRET7","passwords":["SECRET8"],"password_history":[]})",
       {"body", "passwords", "password_history"}, {"title"}},
      {ItemType::RepoSecret, R"({"name":"r","content":"SECRET9","conflict":""})", {"content"}, {"name"}},
      {ItemType::GitRepo, R"({"name":"g","url":"u","key":"x"})", {}, {"key", "name", "url"}},
      {ItemType::AiSubscription, R"({"name":"a","key":"x"})", {}, {"key", "name"}},
      {ItemType::Group, R"({"name":"g","kind":"repo"})", {}, {"kind", "name"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::string id = put(c.type, json::parse(c.body));
    auto r = call("get_item", {{"id", id}});
    ASSERT_TRUE(r.ok) << r.raw;
    EXPECT_EQ(r.value["id"], id);
    EXPECT_EQ(r.value["type"], vault::item_type_name(c.type));
    EXPECT_EQ(r.value["secret_fields"], Json(c.secret_fields));
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.value["data"].items()) keys.push_back(k);
    EXPECT_EQ(keys, c.kept);
    EXPECT_EQ(r.raw.find("SECRET"), std::string::npos);
    std::vector<std::string> order;
    for (const auto& [k, v] : r.value.items()) order.push_back(k);
    EXPECT_EQ(order, (std::vector<std::string>{"id", "type", "data", "secret_fields", "updated_at"}));
  }
  // Secrets also stay out of every list and search answer.
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
           {"list_items", Json::object()}, {"list_items", {{"itemType", "repo_secret"}}},
           {"list_items", {{"itemType", "ssh_key"}}}, {"search_items", {{"query", "a"}}}, {"list_trash", Json::object()}}) {
    auto r = call(cmd, args);
    ASSERT_TRUE(r.ok) << r.raw;
    EXPECT_EQ(r.raw.find("SECRET"), std::string::npos) << cmd << " " << r.raw;
  }
  EXPECT_EQ(items_changed(), 0u);
}

TEST_F(ItemCommands, GetItemOfATrashedItemAndOfAnUnknownId) {
  std::string id = put(ItemType::ApiKey, {{"name", "old"}, {"key", "k"}});
  ASSERT_TRUE(vault().delete_item(id));
  auto r = call("get_item", {{"id", id}});
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.value.contains("deleted"));
  EXPECT_EQ(r.value["data"], Json({{"name", "old"}}));
  r = call("get_item", {{"id", "no-such-id"}});
  EXPECT_EQ(r.raw, R"({"code":"not_found","message":"条目不存在"})");
}

TEST_F(ItemCommands, ListingCoversTheDefaultTypesOnlyUnlessATypeIsAsked) {
  put(ItemType::ApiKey, {{"name", "alpha"}, {"key", "k"}});
  put(ItemType::Note, {{"title", "beta"}});
  put(ItemType::RepoSecret, {{"name", "gamma"}});
  put(ItemType::Group, {{"name", "delta"}, {"kind", "repo"}});
  auto titles = [](const Json& rows) {
    std::set<std::string> out;
    for (const auto& r : rows) out.insert(r["title"].get<std::string>());
    return out;
  };
  auto r = call("list_items");
  EXPECT_EQ(titles(r.value), (std::set<std::string>{"alpha", "beta"}));
  r = call("list_items", {{"itemType", nullptr}});
  EXPECT_EQ(titles(r.value), (std::set<std::string>{"alpha", "beta"}));
  r = call("list_items", {{"itemType", "group"}});
  EXPECT_EQ(titles(r.value), (std::set<std::string>{"delta"}));
  EXPECT_EQ(r.value[0]["subtitle"], "repo");
  r = call("search_items", {{"query", "  BET "}});
  EXPECT_EQ(titles(r.value), (std::set<std::string>{"beta"}));
  // The summary keeps its declared member order.
  std::vector<std::string> order;
  for (const auto& [k, v] : r.value[0].items()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"id", "type", "title", "subtitle", "provider", "expires_at", "tags",
                                             "group_id", "note", "updated_at", "deleted"}));
}

TEST_F(ItemCommands, SearchNarrowsToATypeAndTheFirstRowsWhenAsked) {
  put(ItemType::ApiKey, {{"name", "beta key"}, {"key", "k1"}});
  put(ItemType::Note, {{"title", "beta note"}});
  put(ItemType::ApiKey, {{"name", "alpha beta"}, {"key", "k2"}});
  auto titles = [](const Json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["title"].get<std::string>());
    return out;
  };
  const auto all = call("search_items", {{"query", "beta"}});
  ASSERT_TRUE(all.ok) << all.raw;
  const std::vector<std::string> ranked = titles(all.value);
  ASSERT_EQ(ranked.size(), 3u);

  struct Case {
    Json args;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {{{"query", "beta"}, {"itemType", nullptr}, {"limit", nullptr}}, ranked},
      {{{"query", "beta"}, {"limit", 2}}, {ranked[0], ranked[1]}},
      {{{"query", "beta"}, {"limit", 0}}, {}},
      {{{"query", "beta"}, {"limit", 10}}, ranked},
      {{{"query", "beta"}, {"itemType", "note"}}, {"beta note"}},
      // The type is kept first, then the limit, in the search's own order.
      {{{"query", "beta"}, {"itemType", "api_key"}, {"limit", 1}}, {"beta key"}},
      {{{"query", ""}, {"itemType", "note"}}, {"beta note"}},
  };
  for (const auto& c : cases) {
    auto r = call("search_items", c.args);
    ASSERT_TRUE(r.ok) << c.args.dump() << " " << r.raw;
    EXPECT_EQ(titles(r.value), c.want) << c.args.dump();
  }
  auto bad = call("search_items", {{"query", "beta"}, {"itemType", "nope"}});
  EXPECT_FALSE(bad.ok);
  bad = call("search_items", {{"query", "beta"}, {"limit", -1}});
  EXPECT_FALSE(bad.ok);
}

// ---- Updating -----------------------------------------------------------------

TEST_F(ItemCommands, UpdateCarriesSecretsOverAndDropsNulls) {
  auto made = call("create_item", {{"itemType", "api_key"},
                                   {"data", {{"name", "a"}, {"key", "sk-proj-1"}, {"note", nullptr}}}});
  ASSERT_TRUE(made.ok) << made.raw;
  const std::string id = made.value["id"];
  EXPECT_TRUE(stored(id).contains("note")) << "create stores null members as sent";
  EXPECT_EQ(stored(id)["provider"], "openai");

  // Left out: the stored key stays; other members left out are dropped.
  auto r = call("update_item", {{"id", id}, {"data", {{"name", "b"}, {"type", "note"}}}});
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_EQ(r.value["title"], "b");
  EXPECT_EQ(r.value["type"], "api_key");
  json body = stored(id);
  EXPECT_EQ(body, json({{"name", "b"}, {"key", "sk-proj-1"}, {"type", "note"}, {"provider", "openai"}}));

  // Empty text replaces it; null removes it.
  ASSERT_TRUE(call("update_item", {{"id", id}, {"data", {{"name", "b"}, {"key", ""}}}}).ok);
  EXPECT_EQ(stored(id)["key"], "");
  ASSERT_TRUE(call("update_item", {{"id", id}, {"data", {{"name", "b"}, {"key", nullptr}, {"x", nullptr}}}}).ok);
  EXPECT_EQ(stored(id), json({{"name", "b"}}));
  EXPECT_EQ(items_changed(), 4u);

  // Errors: the stored item first, then the shape of data; nothing emitted.
  r = call("update_item", {{"id", "missing"}, {"data", 5}});
  EXPECT_EQ(r.code(), "not_found");
  r = call("update_item", {{"id", id}, {"data", 5}});
  EXPECT_EQ(r.raw, R"({"code":"bad_request","message":"data 必须是对象"})");
  r = call("update_item", {{"id", id}, {"data", {{"name", " "}}}});
  EXPECT_EQ(r.message(), "名称不能为空");
  EXPECT_EQ(items_changed(), 4u);
  EXPECT_EQ(stored(id), json({{"name", "b"}}));
}

TEST_F(ItemCommands, UpdateOfAnSshKeyIsCheckedBeforeValidation) {
  // A stored text that does not decode fails the key check before the name check.
  std::string id = put(ItemType::SshKey, {{"name", "k"}, {"private_key", "SECRET"}});
  auto r = call("update_item", {{"id", id}, {"data", Json::object()}});
  EXPECT_EQ(r.raw, R"({"code":"bad_key","message":"不是有效的私钥：OpenSSH 私钥的首尾标记不对"})");
  EXPECT_EQ(stored(id)["private_key"], "SECRET");
}

TEST_F(ItemCommands, ItemCommandsOnALockedVault) {
  std::string id = put(ItemType::Note, {{"title", "n"}, {"body", "b"}});
  f.state->vault->lock();
  const std::vector<std::pair<std::string, Json>> calls = {
      {"list_items", Json::object()},
      {"search_items", {{"query", ""}}},
      {"list_trash", Json::object()},
      {"get_item", {{"id", id}}},
      {"create_item", {{"itemType", "note"}, {"data", {{"title", "t"}}}}},
      {"update_item", {{"id", id}, {"data", {{"title", "t"}}}}},
      {"delete_item", {{"id", id}}},
      {"restore_item", {{"id", id}}},
      {"purge_item", {{"id", id}}},
      {"copy_field", {{"id", id}, {"field", "body"}}},
      {"reveal_field", {{"id", id}, {"field", "body"}}},
      {"group_list", {{"kind", "repo"}}},
      {"group_create", {{"kind", "repo"}, {"name", "g"}}},
      {"group_rename", {{"id", id}, {"name", "g"}}},
      {"group_delete", {{"id", id}}},
  };
  for (const auto& [cmd, args] : calls) {
    auto r = call(cmd, args);
    EXPECT_EQ(r.raw, R"({"code":"locked","message":"保险库已锁定"})") << cmd;
  }
  EXPECT_EQ(items_changed(), 0u);
  EXPECT_FALSE(f.clipboard->text());
}

// ---- Trash ---------------------------------------------------------------------

TEST_F(ItemCommands, TrashRestoreAndPurge) {
  std::string id = put(ItemType::Note, {{"title", "n"}});
  std::int64_t before = vault().get_item(id)->updated_at;
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  for (int i = 0; i < 2; ++i) {  // a second delete succeeds again
    auto r = call("delete_item", {{"id", id}});
    ASSERT_EQ(r.raw, "null");
  }
  EXPECT_TRUE(vault().get_item(id)->deleted);
  EXPECT_GT(vault().get_item(id)->updated_at, before);
  auto trash = call("list_trash");
  ASSERT_EQ(trash.value.size(), 1u);
  EXPECT_EQ(trash.value[0]["deleted"], true);
  EXPECT_TRUE(call("list_items").value.empty());

  for (int i = 0; i < 2; ++i) EXPECT_EQ(call("restore_item", {{"id", id}}).raw, "null");
  EXPECT_FALSE(vault().get_item(id)->deleted);
  EXPECT_EQ(items_changed(), 4u);

  for (const char* cmd : {"delete_item", "restore_item"}) {
    auto r = call(cmd, {{"id", "nope"}});
    EXPECT_EQ(r.raw, R"({"code":"not_found","message":"条目不存在"})");
  }
  EXPECT_EQ(items_changed(), 4u);

  // Purge needs no trash first, and an unknown id still counts as done.
  ASSERT_TRUE(vault().set_device_local(id, "clone_dir", std::string("/x")));
  EXPECT_EQ(call("purge_item", {{"id", id}}).raw, "null");
  EXPECT_EQ(vault().get_item(id).error().kind, vault::VaultError::Kind::NotFound);
  EXPECT_EQ(*vault().device_local(id, "clone_dir"), std::nullopt);
  EXPECT_EQ(call("purge_item", {{"id", id}}).raw, "null");
  EXPECT_EQ(items_changed(), 6u);
}

// ---- Secret fields ------------------------------------------------------------

TEST_F(ItemCommands, RevealAndCopyOneTextField) {
  std::string id = put(ItemType::ApiKey,
                       {{"name", "a"}, {"key", "sk-proj-XYZ"}, {"empty", ""}, {"n", 5}, {"b", true},
                        {"nul", nullptr}, {"arr", {"x"}}, {"obj", {{"k", "v"}}}});
  ASSERT_TRUE(vault().delete_item(id));  // trashed items count too
  f.state->settings.clipboard_clear_secs = 1;

  EXPECT_EQ(call("reveal_field", {{"id", id}, {"field", "key"}}).raw, R"("sk-proj-XYZ")");
  EXPECT_EQ(call("reveal_field", {{"id", id}, {"field", "empty"}}).raw, R"("")");
  for (const char* field : {"missing", "n", "b", "nul", "arr", "obj"}) {
    for (const char* cmd : {"reveal_field", "copy_field"}) {
      auto r = call(cmd, {{"id", id}, {"field", field}});
      EXPECT_EQ(r.raw, R"({"code":"not_found","message":"条目不存在"})") << cmd << " " << field;
    }
  }
  EXPECT_EQ(call("copy_field", {{"id", "nope"}, {"field", "key"}}).code(), "not_found");
  EXPECT_FALSE(f.clipboard->text());

  EXPECT_EQ(call("copy_field", {{"id", id}, {"field", "key"}}).raw, "null");
  EXPECT_EQ(f.clipboard->text(), "sk-proj-XYZ");
  EXPECT_TRUE(f.clipboard->secret());
  EXPECT_EQ(items_changed(), 0u);
  // Cleared after clipboard_clear_secs.
  for (int i = 0; i < 100 && f.clipboard->text(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(f.clipboard->text());

  f.clipboard->fail = true;
  auto r = call("copy_field", {{"id", id}, {"field", "key"}});
  EXPECT_EQ(r.raw, R"({"code":"clipboard","message":"写入剪贴板失败：no clipboard"})");
}

TEST_F(ItemCommands, SecretFieldsTable) {
  auto names = [](ItemType t) {
    auto s = commands::secret_fields(t);
    return std::vector<std::string>(s.begin(), s.end());
  };
  EXPECT_EQ(names(ItemType::SshKey), (std::vector<std::string>{"private_key", "passphrase"}));
  EXPECT_EQ(names(ItemType::Note), (std::vector<std::string>{"body", "passwords", "password_history"}));
  EXPECT_EQ(names(ItemType::RepoSecret), (std::vector<std::string>{"content", "conflict"}));
  EXPECT_TRUE(names(ItemType::Group).empty());
}

}  // namespace
}  // namespace zq::app::test
