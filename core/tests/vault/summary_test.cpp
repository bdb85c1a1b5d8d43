#include <gtest/gtest.h>

#include "fixture.hpp"
#include "zq/core/providers.hpp"
#include "zq/core/text_case.hpp"

using namespace zq::vault;
using namespace zq::vault::testing;
using Json = nlohmann::json;

namespace {

ItemSummary summary_of(ItemType t, const Json& body) { return ItemSummary::from_item(Item{"id-1", t, body, 5, false}); }

// Catalogue prefixes that are a strict prefix of another catalogue prefix.
std::optional<std::pair<std::string, std::string>> nested_prefixes() {
  std::vector<std::string_view> all;
  for (const auto& p : zq::providers::PROVIDERS) {
    for (auto x : p.prefixes) all.push_back(x);
    for (const auto& v : p.variants)
      for (auto x : v.prefixes) all.push_back(x);
  }
  for (auto a : all)
    for (auto b : all)
      if (!a.empty() && b.size() > a.size() && b.starts_with(a)) return std::pair{std::string(a), std::string(b)};
  return std::nullopt;
}

std::string first_catalogue_prefix() {
  for (const auto& p : zq::providers::PROVIDERS)
    for (auto x : p.prefixes)
      if (x != "sk-" && !x.empty()) return std::string(x);
  return "";
}

}  // namespace

TEST(MaskSecret, Cases) {
  const std::string B = "••••";
  struct Case {
    std::string secret, want;
  };
  const Case cases[] = {
      {"", B},
      {"abcdefghijk", B},                        // 11 characters: bullets only
      {"abcdefghijkl", B + "ijkl"},              // 12, no prefix
      {"zzzzzzzzzzzzzzzzzzzz", B + "zzzz"},      // 20, no prefix
      {"sk-abcdefghijklmnop", "sk-" + B + "mnop"},
      {"sk-abcdefghi", B + "fghi"},              // "sk-" would leave only 5 hidden
      {"sk-abcdefghijk", B + "hijk"},             // 7 hidden: still too few
      {"sk-abcdefghijkl", "sk-" + B + "ijkl"},   // 8 hidden
      {"密钥密钥密钥密钥密钥密钥", B + "密钥密钥"},  // counted in characters, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(mask_secret(c.secret), c.want) << c.secret;
}

TEST(MaskSecret, LongestCataloguePrefixWinsButNeverRevealsTheKey) {
  const auto nested = nested_prefixes();
  if (nested) {
    const std::string key = nested->second + std::string(20, 'q') + "WXYZ";
    EXPECT_EQ(mask_secret(key), nested->second + "••••WXYZ");
  }
  const std::string prefix = first_catalogue_prefix();
  ASSERT_FALSE(prefix.empty());
  // A key barely longer than its prefix must not be shown nearly whole.
  const std::string short_key = prefix + std::string(std::max<int>(0, 12 - static_cast<int>(prefix.size())), 'a') + "1234";
  const std::string masked = mask_secret(short_key);
  EXPECT_TRUE(masked.ends_with("1234"));
  const std::size_t shown = zq::core::count_chars(masked) - 4;  // minus the bullets
  EXPECT_LE(shown + 8, zq::core::count_chars(short_key)) << masked;
  // And with room to spare the prefix is shown.
  EXPECT_EQ(mask_secret(prefix + std::string(30, 'a') + "1234").substr(0, prefix.size()), prefix);
}

TEST(Summary, TitlesAndSubtitlesByType) {
  struct Case {
    ItemType type;
    Json body;
    std::string title, subtitle;
  };
  const Case cases[] = {
      {ItemType::ApiKey, {{"name", "OpenAI"}}, "OpenAI", "••••"},
      {ItemType::ApiKey, {{"name", 5}, {"key", "12345678901"}}, "", "••••"},
      {ItemType::SshKey, {{"name", "k"}, {"algorithm", "ed25519"}}, "k", "ed25519"},
      {ItemType::SshKey, {{"algorithm", "ed25519"}, {"fingerprint", "SHA256:x"}}, "", "ed25519 · SHA256:x"},
      {ItemType::SshKey, {{"fingerprint", "SHA256:x"}}, "", "SHA256:x"},
      {ItemType::GpgKey, {{"name", "g"}, {"fingerprint", "ABCD"}}, "g", "ABCD"},
      {ItemType::GitRepo, {{"name", "r"}, {"url", "git@h:r.git"}}, "r", "git@h:r.git"},
      {ItemType::AiSubscription, {{"name", "c"}, {"plan", "pro"}}, "c", "pro"},
      {ItemType::File, {{"filename", "a.png"}, {"mime", "image/png"}, {"name", "x"}}, "a.png", "image/png"},
      {ItemType::Note, {{"title", "n"}, {"name", "x"}}, "n", ""},
      {ItemType::RepoSecret, {{"path", ".env"}, {"url", "u"}}, ".env", ""},
      {ItemType::Group, {{"name", "g"}, {"kind", "repo"}}, "g", "repo"},
      {ItemType::Group, Json::array(), "", ""},
  };
  for (const auto& c : cases) {
    const auto s = summary_of(c.type, c.body);
    EXPECT_EQ(s.title, c.title) << c.body;
    EXPECT_EQ(s.subtitle, c.subtitle) << c.body;
  }
}

TEST(Summary, CommonMembersAndTags) {
  const auto s = summary_of(ItemType::GitRepo, {{"provider", "github"}, {"expires_at", 5},
                                                {"tags", Json::array({"a", 1, "b", nullptr})},
                                                {"group_id", "g1"}});
  EXPECT_EQ(s.provider, "github");
  EXPECT_EQ(s.expires_at, std::nullopt);
  EXPECT_EQ(s.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.group_id, "g1");
  EXPECT_FALSE(s.file);
  EXPECT_FALSE(s.note);
}

TEST(Summary, FilePart) {
  const Json body = Json::parse(R"({"mime":"image/jpeg","size":"12","width":640.0,"height":-3,
                                    "sensitive":true,"thumb":{},"preview":"no","category":"photo"})");
  const auto s = summary_of(ItemType::File, body);
  ASSERT_TRUE(s.file);
  EXPECT_EQ(s.file->mime, "image/jpeg");
  EXPECT_EQ(s.file->size, 0u);
  EXPECT_EQ(s.file->width, std::nullopt);
  EXPECT_EQ(s.file->height, std::nullopt);
  EXPECT_TRUE(s.file->sensitive);
  EXPECT_TRUE(s.file->has_thumb);
  EXPECT_FALSE(s.file->has_preview);
  EXPECT_EQ(s.file->category, "photo");
  const auto d = summary_of(ItemType::File, Json::parse(R"({"size":18446744073709551615,"width":640})"));
  EXPECT_EQ(d.file->size, 18446744073709551615ull);
  EXPECT_EQ(d.file->width, 640u);
  EXPECT_EQ(d.file->category, "other");
  EXPECT_EQ(summary_of(ItemType::File, {{"width", 1e3}}).file->width, std::nullopt);
}

TEST(Summary, NotePart) {
  auto plain = summary_of(ItemType::Note, {{"title", "t"}});
  ASSERT_TRUE(plain.note);
  EXPECT_EQ(plain.note->format, "plain");
  EXPECT_TRUE(plain.note->accounts.empty());

  auto empty_list = summary_of(ItemType::Note, {{"format", "password_list"}});
  EXPECT_EQ(empty_list.note->format, "password_list");
  EXPECT_TRUE(empty_list.note->accounts.empty());
  EXPECT_EQ(empty_list.subtitle, "");

  const Json list = {{"title", "Logins"}, {"format", "password_list"},
                     {"entries", Json::array({{{"id", "e1"}, {"title", "GitHub"}, {"username", "ann"},
                                               {"url", "https://github.com/login"}},
                                              {{"title", "no id"}}})}};
  auto s = summary_of(ItemType::Note, list);
  ASSERT_EQ(s.note->accounts.size(), 1u);
  EXPECT_EQ(s.note->accounts[0].username, "ann");
  EXPECT_EQ(s.subtitle, zq::password_list::subtitle(s.note->accounts));
  EXPECT_FALSE(s.subtitle.empty());
  // A non-list note with entries keeps its accounts empty.
  auto md = summary_of(ItemType::Note, {{"format", "markdown"}, {"entries", list["entries"]}});
  EXPECT_TRUE(md.note->accounts.empty());
}

TEST(Summary, JsonMemberOrderAndNulls) {
  auto note = summary_of(ItemType::Note, {{"title", "t"}});
  EXPECT_EQ(to_json(note).dump(),
            R"({"id":"id-1","type":"note","title":"t","subtitle":"","provider":null,"expires_at":null,)"
            R"("tags":[],"group_id":null,"note":{"format":"plain","accounts":[]},"updated_at":5,"deleted":false})");
  auto file = summary_of(ItemType::File, {{"filename", "f"}, {"size", 3}, {"tags", {"x"}}});
  EXPECT_EQ(to_json(file).dump(),
            R"({"id":"id-1","type":"file","title":"f","subtitle":"","provider":null,"expires_at":null,)"
            R"("tags":["x"],"group_id":null,"file":{"mime":"","size":3,"category":"other","sensitive":false,)"
            R"("width":null,"height":null,"has_thumb":false,"has_preview":false},"updated_at":5,"deleted":false})");
  EXPECT_FALSE(to_json(summary_of(ItemType::ApiKey, {})).contains("file"));
}


// The direct writer must give the very bytes of the JSON tree's dump, for
// every kind of row and every character a text can hold.
TEST(Summary, JsonTextEqualsTheTreeDump) {
  const std::string every_control = [] {
    std::string s;
    for (char c = 1; c < 0x20; ++c) s += c;
    return s + "\x7f/\"\\";
  }();
  Json list = {{"title", "清单 \"q\""}, {"format", "password_list"},
               {"entries", Json::array({{{"id", "e1"}, {"title", "a\tb"}, {"username", "\\u"},
                                         {"url", "https://例子.cn/"}}})}};
  std::vector<ItemSummary> rows = {
      summary_of(ItemType::Note, {{"title", every_control}, {"tags", {"", "ü", "😀"}}}),
      summary_of(ItemType::Note, list),
      summary_of(ItemType::ApiKey, {{"name", "k"}, {"key", "sk-ant-api03-abcdefghijkl"}, {"provider", "anthropic"},
                                    {"expires_at", "2026-01-02"}, {"group_id", "g"}}),
      summary_of(ItemType::File, {{"filename", "a.jpg"}, {"size", 18446744073709551615ull}, {"width", 0},
                                  {"height", 4000}, {"sensitive", true}, {"thumb", Json::object()}}),
      summary_of(ItemType::SshKey, {}),
  };
  rows.back().updated_at = -1;  // clamped elsewhere; the writer still must not differ
  rows.back().deleted = true;
  nlohmann::ordered_json tree = nlohmann::ordered_json::array();
  for (const auto& s : rows) tree.push_back(to_json(s));
  EXPECT_EQ(to_json_text(rows), tree.dump());
  EXPECT_EQ(to_json_text({}), "[]");

  // Bytes no parsed body can hold still give well-formed JSON.
  ItemSummary broken = rows.front();
  broken.title = "bad\xff\xfe";
  const auto parsed = Json::parse(to_json_text({broken}));
  EXPECT_EQ(parsed[0]["title"], "bad\xef\xbf\xbd\xef\xbf\xbd");
}
TEST(Summary, HaystackIsLoweredAndSkipsHiddenParts) {
  Json list = {{"title", "Ünïcode LIST"}, {"format", "password_list"}, {"provider", "ACME"},
               {"tags", {"Prod"}}, {"group_id", "GROUP"},
               {"entries", Json::array({{{"id", "ID-X"}, {"title", "GitHub"}, {"username", "Ann"},
                                         {"url", "https://Example.com/x"}}})}};
  const std::string h = summary_of(ItemType::Note, list).haystack();
  EXPECT_TRUE(h.starts_with("ünïcode list ")) << h;
  for (const char* part : {"acme", "prod", "github", "ann", "example.com"})
    EXPECT_NE(h.find(part), std::string::npos) << part << " in " << h;
  for (const char* part : {"group", "id-x"}) EXPECT_EQ(h.find(part), std::string::npos) << part;
  const std::string key = summary_of(ItemType::ApiKey, {{"key", "sk-HIDDENMIDDLEPART9876"}}).haystack();
  EXPECT_EQ(key.find("hidden"), std::string::npos);
  EXPECT_NE(key.find("9876"), std::string::npos);
}

// ---- Listing and search through a real vault -----------------------------

class Queries : public ::testing::Test {
 protected:
  CreatedFixture f;
  Vault& v = *f.vault;

  // Creates an item and pins its timestamp so that ordering is deterministic.
  std::string add(ItemType t, Json body, std::int64_t at, bool deleted = false) {
    auto s = v.create_item(t, body);
    EXPECT_TRUE(s);
    ItemSummary copy = *s;
    copy.updated_at = at;
    copy.deleted = deleted;
    v.replace_in_index(copy);
    return s->id;
  }
  static std::vector<std::string> titles(const std::vector<ItemSummary>& l) {
    std::vector<std::string> out;
    for (const auto& s : l) out.push_back(s.title);
    return out;
  }
  using V = std::vector<std::string>;
};

TEST_F(Queries, ListFiltersAndOrders) {
  add(ItemType::Note, {{"title", "old note"}}, 100);
  add(ItemType::ApiKey, {{"name", "new key"}}, 300);
  add(ItemType::RepoSecret, {{"path", "secret"}}, 400);
  add(ItemType::Group, {{"name", "group"}}, 500);
  add(ItemType::Note, {{"title", "tie a"}}, 200);
  add(ItemType::Note, {{"title", "tie b"}}, 200);
  add(ItemType::Note, {{"title", "trashed"}}, 900, true);
  add(ItemType::Group, {{"name", "trashed group"}}, 50, true);

  EXPECT_EQ(titles(*v.list(std::nullopt)), (V{"new key", "tie a", "tie b", "old note"}));
  EXPECT_EQ(titles(*v.list(ItemType::Group)), (V{"group"}));
  EXPECT_EQ(titles(*v.list(ItemType::RepoSecret)), (V{"secret"}));
  EXPECT_EQ(titles(*v.list(ItemType::Note)), (V{"tie a", "tie b", "old note"}));
  EXPECT_EQ(titles(*v.list_trash()), (V{"trashed", "trashed group"}));

  // A typed list of a default-listed type is the full list filtered, in the
  // same order, ties included: a window that holds the full list takes the
  // typed lists from it instead of asking again.
  const auto all = *v.list(std::nullopt);
  for (ItemType t : kItemTypes) {
    if (!listed_by_default(t)) continue;
    V filtered, typed;
    for (const auto& s : all)
      if (s.type == t) filtered.push_back(s.id);
    const auto rows = *v.list(t);
    for (const auto& s : rows) typed.push_back(s.id);
    EXPECT_EQ(typed, filtered) << item_type_name(t);
  }
}

TEST_F(Queries, SearchRanking) {
  add(ItemType::ApiKey, {{"name", "production key"}, {"provider", "openai"}}, 100);
  add(ItemType::Note, {{"title", "my prod KEY notes"}}, 300);
  add(ItemType::Note, {{"title", "keyboard"}, {"tags", {"prod"}}}, 200);
  add(ItemType::Note, {{"title", "unrelated"}}, 400);
  add(ItemType::RepoSecret, {{"path", "prod key"}}, 999);
  add(ItemType::Group, {{"name", "prod key"}}, 999);
  add(ItemType::Note, {{"title", "prod key trashed"}}, 999, true);

  struct Case {
    std::string query;
    V want;
  };
  const Case cases[] = {
      {"Prod KEY", {"production key", "my prod KEY notes", "keyboard"}},
      {"  key\u3000prod ", {"keyboard", "my prod KEY notes", "production key"}},
      {"OPENAI", {"production key"}},
      {"odkey", {}},
      {"uct", {"production key"}},  // substring anywhere
      {"prod prod", {"production key", "my prod KEY notes", "keyboard"}},
  };
  for (const auto& c : cases) EXPECT_EQ(titles(*v.search(c.query)), c.want) << c.query;
  EXPECT_EQ(titles(*v.search(" \t ")), titles(*v.list(std::nullopt)));
  EXPECT_EQ(titles(*v.search("")), titles(*v.list(std::nullopt)));
}

TEST_F(Queries, SearchSeesWritesAtOnce) {
  const std::string id = add(ItemType::Note, {{"title", "alpha"}}, 1);
  ASSERT_TRUE(v.update_item(id, {{"title", "Beta"}}));
  EXPECT_TRUE(v.search("alpha")->empty());
  EXPECT_EQ(v.search("beta")->size(), 1u);
  ASSERT_TRUE(v.delete_item(id));
  EXPECT_TRUE(v.search("beta")->empty());
  ASSERT_TRUE(v.restore_item(id));
  ASSERT_TRUE(v.purge_item(id));
  EXPECT_TRUE(v.search("beta")->empty());
  EXPECT_TRUE(v.list_trash()->empty());
}

TEST_F(Queries, ResultsAreCopies) {
  add(ItemType::Note, {{"title", "x"}}, 1);
  auto l = *v.list(std::nullopt);
  l[0].title = "changed";
  EXPECT_EQ((*v.list(std::nullopt))[0].title, "x");
}
