// Items, groups and the Secret Key through the headless driver, as the pages
// call them: real folders, the driver's in-memory keychain and its clipboard
// stand-in.

#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "cmd_driver.hpp"

namespace zq::app::test::items_driver_test {
namespace {

using zq::test::CmdDriver;
using J = CmdDriver::Json;

// These tests count events: the workers that announce on their own stay off.
const std::vector<std::string> kCheap = {"--cheap-kdf", "--no-file-hub", "--no-ssh-agent"};
constexpr const char* kPassword = "correct horse";

std::size_t items_changed(const CmdDriver::Reply& r) {
  std::size_t n = 0;
  for (const auto& e : r.events) n += e["event"] == "items-changed";
  return n;
}

std::string error_of(const CmdDriver::Reply& r) {
  return r.error ? (*r.error)["code"].get<std::string>() + " " + (*r.error)["message"].get<std::string>() : "ok";
}

struct ItemsDriver : ::testing::Test {
  TempDir data;
  std::optional<CmdDriver> d;
  std::string secret_key;

  void SetUp() override {
    d.emplace(ZQ_TORVANEL_CMD, data.path(), std::nullopt, kCheap);
    auto r = d->call("create_vault", {{"password", kPassword}, {"email", "me@example.com"}, {"withRecoveryCode", false}});
    ASSERT_TRUE(r.ok()) << r.error->dump();
    secret_key = (*r.value)["secret_key"];
  }

  // Sets or clears the account's server link in the vault file behind the
  // driver's back (the link is read from the file on every call).
  void link(const std::optional<std::string>& email) {
    auto v = vault::Vault::open(data.path() / "vault.db");
    ASSERT_TRUE(v) << v.error().message();
    auto st = v->db().prepare("UPDATE account SET server_url = 'https://sync.example', device_id = 'd1', email = ?");
    ASSERT_TRUE(st);
    st->bind(1, email);
    ASSERT_TRUE(st->run());
  }
};

TEST_F(ItemsDriver, ValidationTable) {
  struct Case {
    const char* type;
    const char* data;
    const char* error;  // "ok" when accepted
  };
  const Case cases[] = {
      {"Note", R"({"title":"t"})", "bad_request 未知类型 Note"},
      {"note", R"([])", "bad_request data 必须是对象"},
      {"file", R"({"name":"a.txt"})", "bad_request 名称不能为空"},
      {"note", R"({"title":"\u3000 "})", "bad_request 名称不能为空"},
      {"git_repo", R"({"name":" "})", "bad_request 名称不能为空"},
      {"git_repo", R"({"name":"r","url":""})", "bad_request 远程地址不能为空"},
      {"group", R"({"name":"g","kind":"API_KEY"})", "bad_request 分组类别无效"},
      {"ssh_key", R"({"private_key":"k"})", "bad_request 名称不能为空"},
      {"ssh_key", R"({"name":"k","private_key":"k"})",
       "bad_key 不是有效的私钥：没有找到 -----BEGIN … PRIVATE KEY----- 开头"},
      {"git_repo", R"({"name":"r","url":"https://h/r.git"})", "ok"},
      {"group", R"({"name":"g","kind":"api_key"})", "ok"},
      {"file", R"({"filename":"a.txt","file_key":null})", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.data);
    auto r = d->call("create_item", {{"itemType", c.type}, {"data", J::parse(c.data)}});
    EXPECT_EQ(error_of(r), c.error);
    EXPECT_EQ(items_changed(r), r.ok() ? 1u : 0u);
    if (r.ok()) {
      EXPECT_EQ((*r.value)["type"], c.type);
    }
  }
}

TEST_F(ItemsDriver, SecretsStayOutOfListsAndGetItemButCanBeCopiedOrRevealed) {
  struct Case {
    const char* type;
    const char* data;
    std::vector<std::string> secret_fields;
  };
  const Case cases[] = {
      {"api_key", R"({"name":"alpha","key":"sk-proj-SECRET-A"})", {"key"}},
      {"gpg_key", R"({"name":"gamma","private_key":"SECRET-G","passphrase":""})", {"private_key"}},
      {"file", R"({"filename":"delta.txt","file_key":"SECRET-F"})", {"file_key"}},
      {"note", R"({"title":"epsilon","body":"SECRET-N","passwords":{"x":"SECRET-P"}})", {"body", "passwords"}},
      {"repo_secret", R"({"name":".env","content":"SECRET-R","conflict":"SECRET-C"})", {"content", "conflict"}},
      {"note",
       R"({"title":"zeta","format":"password_list",)"
       R"("entries":[{"id":"e1","title":"GitHub","username":"me","url":"https://github.com"}],)"
       R"("passwords":{"e1":"SECRET-L"},"password_history":{"e1":[{"value":"SECRET-H","changed_at":1}]}})",
       {"passwords", "password_history"}},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto made = d->call("create_item", {{"itemType", c.type}, {"data", J::parse(c.data)}});
    ASSERT_TRUE(made.ok()) << error_of(made);
    EXPECT_EQ(made.value->dump().find("SECRET"), std::string::npos) << made.value->dump();
    const std::string id = (*made.value)["id"];
    ids.push_back(id);
    auto got = d->call("get_item", {{"id", id}});
    ASSERT_TRUE(got.ok()) << error_of(got);
    EXPECT_EQ(got.value->dump().find("SECRET"), std::string::npos) << got.value->dump();
    EXPECT_EQ((*got.value)["secret_fields"], J(c.secret_fields));
    // Reading changes nothing. Background workers woken by the create (the
    // secret-file checker, the repository hub) may announce their own passes
    // meanwhile, so only a change of the items or the vault counts.
    for (const auto& e : got.events) {
      EXPECT_NE(e["event"], "items-changed") << e.dump();
      EXPECT_NE(e["event"], "vault-changed") << e.dump();
    }
  }
  // The list row of the password list shows its accounts, not their passwords.
  auto zeta = d->call("search_items", {{"query", "zeta"}});
  ASSERT_EQ(zeta.value->size(), 1u);
  EXPECT_EQ((*zeta.value)[0]["note"]["accounts"].size(), 1u);
  // The provider was filled in from the key; the key itself stays out.
  EXPECT_EQ((*d->call("get_item", {{"id", ids[0]}}).value)["data"]["provider"], "openai");

  ASSERT_TRUE(d->call("delete_item", {{"id", ids[1]}}).ok());
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, J>>{
           {"list_items", J::object()},
           {"list_items", {{"itemType", "repo_secret"}}},
           {"search_items", {{"query", "e"}}},
           {"list_trash", J::object()}}) {
    auto r = d->call(cmd, args);
    ASSERT_TRUE(r.ok()) << cmd << " " << error_of(r);
    EXPECT_FALSE(r.value->empty()) << cmd;
    EXPECT_EQ(r.value->dump().find("SECRET"), std::string::npos) << cmd << " " << r.value->dump();
  }

  // copy_field goes to the clipboard only; reveal_field answers the text.
  auto r = d->call("copy_field", {{"id", ids[0]}, {"field", "key"}});
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(*r.value, nullptr);
  EXPECT_EQ(r.clipboard, std::vector<std::string>{"sk-proj-SECRET-A"});
  EXPECT_TRUE(r.own_events().empty());
  r = d->call("reveal_field", {{"id", ids[1]}, {"field", "private_key"}});  // in the trash
  EXPECT_EQ(r.value, J("SECRET-G"));
  EXPECT_TRUE(r.clipboard.empty());
  r = d->call("copy_field", {{"id", ids[3]}, {"field", "passwords"}});  // not text
  EXPECT_EQ(error_of(r), "not_found 条目不存在");
  EXPECT_TRUE(r.clipboard.empty());

  // update_item keeps the secret the editor never saw.
  r = d->call("update_item", {{"id", ids[0]}, {"data", {{"name", "alpha 2"}}}});
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(items_changed(r), 1u);
  EXPECT_EQ(d->call("reveal_field", {{"id", ids[0]}, {"field", "key"}}).value, J("sk-proj-SECRET-A"));
}

// List rows show an API key only masked: a known prefix (when enough stays
// hidden) and the last four characters.
TEST_F(ItemsDriver, ApiKeyRowsAreMasked) {
  const std::pair<const char*, const char*> cases[] = {
      {"short-key", "••••"},
      {"sk-proj-abcdefghijklmnop1234", "sk-proj-••••1234"},
      {"sk-proj-abcd1234", "••••1234"},
      {"xyzw-abcdefgh9876", "••••9876"},
  };
  for (const auto& [key, shown] : cases) {
    SCOPED_TRACE(key);
    auto made = d->call("create_item", {{"itemType", "api_key"}, {"data", {{"name", key}, {"key", key}}}});
    ASSERT_TRUE(made.ok()) << error_of(made);
    EXPECT_EQ((*made.value)["subtitle"], shown);
    auto rows = d->call("search_items", {{"query", key}});
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows.value->size(), 1u);
    EXPECT_EQ((*rows.value)[0]["subtitle"], shown);
  }
}

TEST_F(ItemsDriver, GroupNamesTable) {
  std::string zh64;
  for (int i = 0; i < 64; ++i) zh64 += "组";
  struct Case {
    std::string name;
    const char* error;  // "ok": created (or found)
    const char* stored;
  };
  const std::vector<Case> cases = {
      {"  Work  ", "ok", "Work"},
      {"WORK", "ok", "Work"},  // the same group, name as first stored
      {"\u3000", "bad_request 分组名不能为空", nullptr},
      {zh64, "ok", zh64.c_str()},
      {zh64 + "组", "bad_request 分组名不能超过 64 个字", nullptr},
  };
  std::string work_id;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = d->call("group_create", {{"kind", "repo"}, {"name", c.name}});
    ASSERT_EQ(error_of(r), c.error);
    EXPECT_EQ(items_changed(r), r.ok() ? 1u : 0u);
    if (!r.ok()) continue;
    const std::string id = *r.value;
    if (work_id.empty()) work_id = id;
    auto got = d->call("get_item", {{"id", id}});
    EXPECT_EQ((*got.value)["data"]["name"], c.stored);
  }
  auto r = d->call("group_list", {{"kind", "repo"}});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value->size(), 2u);
  EXPECT_EQ((*r.value)[0]["id"], work_id);

  r = d->call("group_rename", {{"id", work_id}, {"name", zh64}});
  EXPECT_EQ(error_of(r), "conflict 已有名为「" + zh64 + "」的分组");
  r = d->call("group_rename", {{"id", work_id}, {"name", "Home"}});
  EXPECT_EQ(error_of(r), "ok");
  EXPECT_EQ(items_changed(r), 1u);
  r = d->call("group_delete", {{"id", work_id}});
  EXPECT_EQ(error_of(r), "ok");
  EXPECT_EQ(d->call("group_list", {{"kind", "repo"}}).value->size(), 1u);
}

TEST_F(ItemsDriver, SecretKeyRevealAndCopy) {
  // Unlocked, not linked to a server: email is null even though the vault
  // was created with an address.
  auto r = d->call("secret_key_reveal", {{"password", kPassword}});
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(r.value->dump(), R"({"secret_key":")" + secret_key + R"(","email":null})");

  // Locked: works, and the vault stays locked.
  ASSERT_TRUE(d->call("lock").ok());
  link(std::nullopt);
  r = d->call("secret_key_reveal", {{"password", kPassword}});
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ((*r.value)["email"], "");
  EXPECT_TRUE(r.own_events().empty());
  EXPECT_EQ((*d->call("status").value)["unlocked"], false);
  link("me@example.com");
  EXPECT_EQ((*d->call("secret_key_reveal", {{"password", kPassword}}).value)["email"], "me@example.com");

  r = d->call("secret_key_copy", {{"password", kPassword}});
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(*r.value, nullptr);
  EXPECT_EQ(r.clipboard, std::vector<std::string>{secret_key});

  for (const char* cmd : {"secret_key_reveal", "secret_key_copy"}) {
    r = d->call(cmd, {{"password", "correct horse "}});
    EXPECT_EQ(error_of(r), "wrong_credentials 主密码不正确") << cmd;
    EXPECT_TRUE(r.clipboard.empty());
  }
  EXPECT_EQ((*d->call("status").value)["unlocked"], false);

  // A new process has an empty keychain: the key is missing on this device,
  // and these commands take no typed key instead.
  d.reset();
  d.emplace(ZQ_TORVANEL_CMD, data.path(), std::nullopt, kCheap);
  for (const char* cmd : {"secret_key_reveal", "secret_key_copy"}) {
    r = d->call(cmd, {{"password", kPassword}, {"secretKey", secret_key}});
    EXPECT_EQ((*r.error)["code"], "secret_key_missing") << cmd;
    EXPECT_TRUE(r.clipboard.empty());
  }
}

TEST(ItemsDriverNoVault, SecretKeyCommandsNeedAVault) {
  TempDir data;
  CmdDriver d(ZQ_TORVANEL_CMD, data.path(), std::nullopt, kCheap);
  for (const char* cmd : {"secret_key_reveal", "secret_key_copy"})
    EXPECT_EQ(error_of(d.call(cmd, {{"password", "x"}})), "not_initialized 本地保险库尚未创建") << cmd;
}


// The catalogue commands need no vault and answer the same whether it is
// locked or not; a missing key is refused by the dispatcher.
TEST(ItemsDriverNoVault, ProviderCatalogueAndDetection) {
  TempDir data;
  CmdDriver d(ZQ_TORVANEL_CMD, data.path(), std::nullopt, kCheap);
  auto all = d.call("api_key_providers", J::object());
  ASSERT_TRUE(all.ok()) << error_of(all);
  ASSERT_EQ(all.value->size(), 23u);
  EXPECT_EQ((*all.value)[0]["id"], "openai");

  struct Case {
    const char* key;
    J expected;
  };
  const Case cases[] = {
      {"sk-ant-api03-abc", J{{"provider", "anthropic"}, {"variant", nullptr}}},
      {"sk-kimi-abc", J{{"provider", "kimi"}, {"variant", "code-cn"}}},
      {" sk-ant-api03-abc", nullptr},  // the key is taken exactly as sent
      {"", nullptr},
      {"plain", nullptr},
  };
  for (const auto& c : cases) {
    auto r = d.call("detect_provider", {{"key", c.key}});
    ASSERT_TRUE(r.ok()) << c.key << " " << error_of(r);
    if (c.expected.is_null()) {
      EXPECT_TRUE(r.value->is_null()) << c.key << " " << r.value->dump();
    } else {
      EXPECT_EQ(*r.value, c.expected) << c.key;
    }
  }
  auto missing = d.call("detect_provider", J::object());
  ASSERT_TRUE(missing.error.has_value());  // the dispatcher's own argument failure
  EXPECT_NE(missing.error->dump().find("missing required key key"), std::string::npos) << missing.error->dump();
}

}  // namespace
}  // namespace zq::app::test::items_driver_test
