// The hosting listings: addresses, the row mapping, and the whole listing
// against the loopback stand-in of the three services (paging, where the
// token goes, every error and what error texts leave out).

#include <zq/gitops/hosting.hpp>

#include <gtest/gtest.h>

#include "hosting_stand_in.hpp"
#include "test_support.hpp"

namespace zq::gitops::hosting {
namespace {

using testing::HostingStandIn;
using json = nlohmann::json;

// Case is ignored, but the text must otherwise match exactly: outer spaces are not trimmed.
TEST(HostingNames, ProviderTextsSelectTheirService) {
  EXPECT_EQ(from_provider("GitHub"), Host::GitHub);
  EXPECT_EQ(from_provider("GITLAB"), Host::GitLab);
  EXPECT_EQ(from_provider("gitee"), Host::Gitee);
  for (const char* other : {" github", "github ", "bitbucket", "", "git hub"}) EXPECT_EQ(from_provider(other), std::nullopt) << other;
}

TEST(HostingAddress, BuiltFromServiceAndBase) {
  struct Case {
    Host host;
    std::optional<std::string> base;
    std::string address;
  };
  const std::vector<Case> cases = {
      {Host::GitHub, std::nullopt, "https://api.github.com/user/repos"},
      {Host::GitHub, "  ", "https://api.github.com/user/repos"},
      {Host::GitHub, "https://ghe.example.com/", "https://ghe.example.com/api/v3/user/repos"},
      {Host::GitHub, " https://ghe.example.com/api/v3// ", "https://ghe.example.com/api/v3/user/repos"},
      {Host::GitHub, "https://api.github.com", "https://api.github.com/user/repos"},
      {Host::GitLab, std::nullopt, "https://gitlab.com/api/v4/projects"},
      {Host::GitLab, "https://git.corp.example/api/v4/", "https://git.corp.example/api/v4/projects"},
      {Host::GitLab, "https://git.corp.example/gitlab", "https://git.corp.example/gitlab/api/v4/projects"},
      {Host::Gitee, "https://elsewhere.example/api", "https://gitee.com/api/v5/user/repos"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> base;
    // The view points into c.base, which lives in the vector for the whole loop.
    if (c.base) base = *c.base;
    EXPECT_EQ(list_address(c.host, base), c.address) << display_name(c.host) << " " << c.base.value_or("(none)");
  }
  // The stand-in replaces only the public hosts, never a base.
  const Endpoint local{"http", "127.0.0.1", 8080};
  EXPECT_EQ(list_address(Host::GitHub, std::nullopt, local), "http://127.0.0.1:8080/user/repos");
  EXPECT_EQ(list_address(Host::Gitee, "https://x.example", local), "http://127.0.0.1:8080/api/v5/user/repos");
  EXPECT_EQ(list_address(Host::GitLab, "https://x.example", local), "https://x.example/api/v4/projects");
}

TEST(HostingAddress, PlainHttpOnlyOnThisMachine) {
  for (const char* ok : {"https://gitlab.example/api", "http://127.0.0.1:9/x", "http://localhost/x", "http://[::1]:80/x",
                         "HTTPS://gitlab.example"})
    EXPECT_TRUE(allowed_address(ok)) << ok;
  for (const char* refused : {"http://gitlab.example/x", "http://127.0.0.1.evil.example/x",
                              "http://localhost@evil.example/x", "ftp://127.0.0.1/x", "gitlab.example", ""})
    EXPECT_FALSE(allowed_address(refused)) << refused;
}

TEST(HostingRows, MappedPerService) {
  // Five elements give two rows: "nohttps" has no clone_url, and 7 and null are not objects. One
  // bad element does not spoil the page.
  const auto github = parse_page(Host::GitHub, R"([
    {"name":"app","owner":{"login":"team"},"full_name":"team/app","ssh_url":"git@github.com:team/app.git",
     "clone_url":"https://github.com/team/app.git","default_branch":"main","description":"","private":true,
     "fork":false,"archived":true,"pushed_at":"2024-01-02T03:04:05Z"},
    {"name":"nohttps","full_name":"team/nohttps","ssh_url":"git@github.com:team/nohttps.git"},
    {"name":"bare","full_name":"x/bare","ssh_url":"s","clone_url":"h","private":"yes","owner":"team"},
    7, null])");
  ASSERT_TRUE(github);
  ASSERT_EQ(github->size(), 2u);
  // The empty description stays an empty string, which is distinct from an absent one.
  const RemoteRepo want{"app", "team", "team/app", "git@github.com:team/app.git", "https://github.com/team/app.git",
                        "main", "", true, false, true, "2024-01-02T03:04:05Z"};
  EXPECT_EQ((*github)[0], want);
  // "private" and "owner" have the wrong type here. Neither is required, so they fall back to
  // their defaults and the row is kept.
  EXPECT_EQ((*github)[1], (RemoteRepo{"bare", "", "x/bare", "s", "h"}));

  const auto gitlab = parse_page(Host::GitLab, R"([
    {"path":"app","namespace":{"full_path":"team/sub"},"path_with_namespace":"team/sub/app","ssh_url_to_repo":"s",
     "http_url_to_repo":"h","description":"","visibility":"internal","forked_from_project":{"id":1},
     "last_activity_at":"t","archived":true},
    {"path":"pub","path_with_namespace":"p/pub","ssh_url_to_repo":"s","http_url_to_repo":"h","visibility":"public",
     "forked_from_project":null},
    {"path":"novis","path_with_namespace":"p/novis","ssh_url_to_repo":"s","http_url_to_repo":"h"}])");
  ASSERT_TRUE(gitlab);
  ASSERT_EQ(gitlab->size(), 3u);
  // "internal" counts as private, since only signed-in users see such a project. A
  // forked_from_project object marks a fork. The empty description comes back as nullopt here,
  // unlike in the GitHub row above.
  EXPECT_EQ((*gitlab)[0], (RemoteRepo{"app", "team/sub", "team/sub/app", "s", "h", std::nullopt, std::nullopt, true,
                                      true, true, "t"}));
  EXPECT_FALSE((*gitlab)[1].is_private);
  // A null forked_from_project means the same as an absent one.
  EXPECT_FALSE((*gitlab)[1].fork);
  // Without a visibility member the project is not marked as private.
  EXPECT_FALSE((*gitlab)[2].is_private);

  const auto gitee = parse_page(Host::Gitee, R"([
    {"path":"app","namespace":{"path":"team"},"full_name":"team/app","ssh_url":"git@gitee.com:team/app.git",
     "description":"x","private":true,"fork":true,"archived":true,"pushed_at":"t"}])");
  ASSERT_TRUE(gitee);
  ASSERT_EQ(gitee->size(), 1u);
  // Gitee's row has no https address, so one is built from full_name. Its "archived":true is not
  // taken over: the expected value is false.
  EXPECT_EQ((*gitee)[0], (RemoteRepo{"app", "team", "team/app", "git@gitee.com:team/app.git",
                                     "https://gitee.com/team/app.git", std::nullopt, "x", true, true, false, "t"}));

  // Covers valid JSON of another type, including a string that merely contains brackets, as well
  // as empty and truncated text. All give nullopt, which is distinct from an empty page.
  for (const char* not_array : {R"({"message":"x"})", "", "[1,", "null", "\"[]\""})
    EXPECT_EQ(parse_page(Host::GitHub, not_array), std::nullopt) << not_array;
}

// Pages and refusal bodies come from outside: the strict reader's rules
// hold in members no row reads as well.
TEST(HostingRows, PagesAndRefusalsFollowTheStrictReader) {
  // The closing brace is left off so that each case can add its members to the same object.
  const std::string row = R"({"name":"a","full_name":"t/a","ssh_url":"s","clone_url":"h")";
  // The row is good on its own, so a failure in the loop can only come from the added members.
  ASSERT_EQ(parse_page(Host::GitHub, "[" + row + "}]")->size(), 1u);
  // The brackets balance, so this is well-formed JSON and is refused for its depth alone.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    const char* name;
    std::string extra;  // members added to a good row, and to a refusal body
  };
  // The first case repeats both "name" and "message", because the row has the one and the refusal
  // body the other. 18446744073709551616 is 2 to the power of 64, one more than an unsigned 64-bit
  // integer can hold.
  const Case cases[] = {
      {"repeated key", R"(,"name":"b","message":"b")"},
      {"repeat in a nested object", R"(,"owner":{"login":"x","login":"y"})"},
      {"deep nesting", R"(,"x":)" + deep},
      {"integer beyond 64 bits", R"(,"id":18446744073709551616)"},
      {"exponent overflow", R"(,"id":1e400)"},
      {"overlong UTF-8", ",\"description\":\"\xC0\xAF\""},
      {"lone surrogate", R"(,"x":"\ud800")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_page(Host::GitHub, "[" + row + c.extra + "}]"), std::nullopt) << c.name;
    // A refusal body that breaks a rule is not quoted at all; the status number stands in for its
    // message.
    EXPECT_EQ(refusal_text(R"({"message":"slow down")" + c.extra + "}", 429), "429") << c.name;
  }
  // The same body with an ordinary extra member yields its message, so the fallback above is due
  // to the broken members.
  EXPECT_EQ(refusal_text(R"({"message":"slow down","id":1})", 429), "slow down");
  for (const char* other : {R"({"message":5})", R"(["slow down"])", "slow down", ""})
    EXPECT_EQ(refusal_text(other, 403), "403") << other;
}

// ---- Against the stand-in ---------------------------------------------------

struct HostingListing : ::testing::Test {
  HostingStandIn server;
  Options options;
  void SetUp() override { options.endpoint = Endpoint{"http", "127.0.0.1", server.port()}; }

  std::vector<json> requests() {
    std::vector<json> out;
    for (auto& r : server.log())
      if (!r["path"].get<std::string>().starts_with("/_test/")) out.push_back(r);
    return out;
  }
  // Joins the pairs in the order sent, each followed by "&", so a comparison checks the order too
  // and the expected texts end in "&".
  static std::string query_text(const json& request) {
    std::string out;
    for (const auto& p : request["query"]) out += p[0].get<std::string>() + "=" + p[1].get<std::string>() + "&";
    return out;
  }
};

TEST_F(HostingListing, EachServiceSendsItsTokenOnlyWhereItBelongs) {
  // The token contains "+", "/" and "=", so a query that carried it without percent-encoding could
  // arrive altered.
  constexpr const char* kToken = "tok-123+/=";
  server.account(kToken, 250, "team");
  struct Case {
    Host host;
    const char* path;
    std::string query;  // page 1
  };
  const std::vector<Case> cases = {
      {Host::GitHub, "/user/repos", "per_page=100&page=1&sort=full_name&affiliation=owner,collaborator,organization_member&"},
      {Host::GitLab, "/api/v4/projects", "membership=true&per_page=100&page=1&order_by=path&sort=asc&"},
      {Host::Gitee, "/api/v5/user/repos", std::string("access_token=") + kToken + "&per_page=100&page=1&sort=full_name&"},
  };
  for (const auto& c : cases) {
    // Clears the log of the previous service; otherwise the request count below would include its
    // pages.
    server.reset();
    server.account(kToken, 250, "team");
    auto rows = list_repos(c.host, std::nullopt, kToken, options);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->size(), 250u);
    EXPECT_EQ(rows->front().full_name, "team/repo0000");
    EXPECT_EQ(rows->back().full_name, "team/repo0249");
    const auto log = requests();
    // 250 rows at 100 per page are 100, 100 and 50. The third page is short, so no fourth request
    // follows.
    ASSERT_EQ(log.size(), 3u) << display_name(c.host);
    EXPECT_EQ(log[0]["path"], c.path);
    EXPECT_EQ(query_text(log[0]), c.query);
    // Picks the page number out of the third request. It is the third parameter for GitLab and
    // Gitee and the second for GitHub, as the query texts above show.
    EXPECT_EQ(log[2]["query"][c.host == Host::GitLab ? 2 : (c.host == Host::Gitee ? 2 : 1)][1], "3");
    const json& h = log[0]["headers"];
    EXPECT_EQ(h["User-Agent"], "Torvanel/0.5.0");
    const std::string all_headers = h.dump();
    switch (c.host) {
      case Host::GitHub:
        EXPECT_EQ(h["Authorization"], std::string("Bearer ") + kToken);
        EXPECT_EQ(h["Accept"], "application/vnd.github+json");
        EXPECT_EQ(h["X-GitHub-Api-Version"], "2022-11-28");
        // Query strings tend to end up in server logs, so a token sent as a header must not appear
        // there as well.
        EXPECT_EQ(query_text(log[0]).find(kToken), std::string::npos);
        break;
      case Host::GitLab:
        EXPECT_EQ(h["PRIVATE-TOKEN"], kToken);
        EXPECT_FALSE(h.contains("Authorization"));
        EXPECT_EQ(query_text(log[0]).find(kToken), std::string::npos);
        break;
      // Gitee is the reverse: the query text above already holds the token, and no header may
      // repeat it.
      case Host::Gitee: EXPECT_EQ(all_headers.find(kToken), std::string::npos); break;
    }
  }
}

// A page with fewer than 100 rows ends the listing. With exactly 100 rows the first page looks
// full, so a second, empty one is fetched. After 30 pages the listing stops without an error: 3150
// rows give 3000.
TEST_F(HostingListing, PagesEndBelowAFullPageOrAtThirty) {
  struct Case {
    int count;
    std::size_t requests;
    std::size_t rows;
  };
  for (const Case c : {Case{99, 1, 99}, Case{100, 2, 100}, Case{0, 1, 0}, Case{3000, 30, 3000}, Case{3150, 30, 3000}}) {
    server.reset();
    server.account("t", c.count);
    auto rows = list_repos(Host::GitHub, std::nullopt, "t", options);
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(rows->size(), c.rows) << c.count;
    EXPECT_EQ(requests().size(), c.requests) << c.count;
  }
}

TEST_F(HostingListing, SkipsRowsWithoutRequiredMembers) {
  // Three rows are scripted and one lacks clone_url. The first row left is "repo0001", so the
  // dropped one was the row before it.
  server.script("/user/repos", json::array({{{"rows", 3}, {"omit", "clone_url"}}}));
  auto rows = list_repos(Host::GitHub, std::nullopt, "t", options);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->front().name, "repo0001");
}

TEST_F(HostingListing, ErrorsDropEveryRowAndNeverNameTheAddress) {
  // The target of the scripted redirects. Its log must stay empty, because following a redirect
  // would take the request, and for Gitee the token in its query, to another server.
  HostingStandIn other;
  constexpr const char* kToken = "secret-tok";
  struct Case {
    Host host;
    std::optional<std::string> base;
    const char* path;
    json replies;
    HostingError::Kind kind;
    std::string text;
  };
  const std::string gl_base = server.origin() + "/gitlab";
  // A 403 or 429 quotes the service's message if the body is readable and the bare status if not,
  // as with the HTML page and the repeated "message" key. The last body has 16777217 bytes, one
  // more than 16 MiB.
  const std::vector<Case> cases = {
      {Host::GitHub, std::nullopt, "/user/repos", json::array({{{"status", 401}, {"json", {{"message", "Bad"}}}}}),
       HostingError::Kind::Unauthorized, "Token 无效或已过期"},
      {Host::GitHub, std::nullopt, "/user/repos", json::array({{{"status", 403}, {"json", {{"message", "API rate limit exceeded"}}}}}),
       HostingError::Kind::Forbidden, "Token 没有读取仓库列表的权限，或请求过于频繁：API rate limit exceeded"},
      {Host::Gitee, std::nullopt, "/api/v5/user/repos", json::array({{{"status", 429}, {"body", "<html>slow down</html>"}}}),
       HostingError::Kind::Forbidden, "Token 没有读取仓库列表的权限，或请求过于频繁：429"},
      {Host::GitHub, std::nullopt, "/user/repos",
       json::array({{{"status", 403}, {"body", R"({"message":"Bad","message":"API rate limit exceeded"})"}}}),
       HostingError::Kind::Forbidden, "Token 没有读取仓库列表的权限，或请求过于频繁：403"},
      {Host::GitHub, std::nullopt, "/user/repos",
       json::array({{{"body", R"([{"name":"a","full_name":"t/a","ssh_url":"s","clone_url":"h","name":"b"}])"}}}),
       HostingError::Kind::Parse, "无法解析 GitHub 返回的数据"},
      {Host::GitLab, gl_base, "/gitlab/api/v4/projects", json::array(), HostingError::Kind::Status, "GitLab 返回错误 404"},
      {Host::GitHub, std::nullopt, "/user/repos", json::array({{{"json", {{"repos", json::array()}}}}}),
       HostingError::Kind::Parse, "无法解析 GitHub 返回的数据"},
      // A full first page, then a failure: nothing of page 1 comes back.
      {Host::Gitee, std::nullopt, "/api/v5/user/repos", json::array({{{"rows", 100}}, {{"status", 500}}}),
       HostingError::Kind::Status, "Gitee 返回错误 500"},
      {Host::Gitee, std::nullopt, "/api/v5/user/repos", json::array({{{"redirect_port", other.port()}}}),
       HostingError::Kind::Status, "Gitee 返回错误 302"},
      {Host::GitHub, std::nullopt, "/user/repos", json::array({{{"redirect_port", other.port()}}}),
       HostingError::Kind::Status, "GitHub 返回错误 302"},
      // Past the cap: refused with our own words, not libcurl's.
      {Host::GitHub, std::nullopt, "/user/repos", json::array({{{"body_size", (16 << 20) + 1}}}),
       HostingError::Kind::Network, "连不上 GitHub：仓库列表的回复超过 16 MiB，已放弃"},
  };
  for (const auto& c : cases) {
    server.reset();
    // An empty list means that nothing is scripted for the path, as in the GitLab case.
    if (!c.replies.empty()) server.script(c.path, c.replies);
    std::optional<std::string_view> base;
    if (c.base) base = *c.base;
    auto rows = list_repos(c.host, base, kToken, options);
    ASSERT_FALSE(rows) << c.text;
    EXPECT_EQ(rows.error().kind, c.kind) << c.text;
    const std::string message = rows.error().message();
    EXPECT_EQ(message, c.text);
    // Messages are shown to the user, so neither the address nor the token may appear in them.
    EXPECT_EQ(message.find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(message.find(kToken), std::string::npos);
  }
  // The redirects were answers: nothing reached the other server.
  EXPECT_TRUE(other.log().empty());
}

TEST_F(HostingListing, NetworkFailuresAndClearTextBasesNameNeitherAddressNorToken) {
  // Nothing listens on this port, so the connection fails before any HTTP reply.
  const auto closed = testing::free_port();
  Options dead;
  dead.endpoint = Endpoint{"http", "127.0.0.1", closed};
  auto refused = list_repos(Host::Gitee, std::nullopt, "secret-tok", dead);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HostingError::Kind::Network);
  const std::string text = refused.error().message();
  EXPECT_TRUE(text.starts_with("连不上 Gitee：")) << text;
  EXPECT_EQ(text.find("secret-tok"), std::string::npos) << text;
  // For Gitee the token is in the query, so an error that quoted the requested address would
  // reveal it. Path and port are checked as well as the token itself.
  EXPECT_EQ(text.find("/api/v5"), std::string::npos) << text;
  EXPECT_EQ(text.find(std::to_string(closed)), std::string::npos) << text;

  // The token would travel in clear: refused before any request.
  for (const char* base : {"http://gitlab.example", "HTTP://gitlab.example"}) {
    // The upper-case scheme must be refused too, since the case of a scheme has no meaning in a
    // URL.
    auto clear = list_repos(Host::GitLab, base, "secret-tok", options);
    ASSERT_FALSE(clear) << base;
    EXPECT_EQ(clear.error().message(), "连不上 GitLab：只允许 https 地址（明文 http 仅限本机回环地址）") << base;
  }
  EXPECT_TRUE(requests().empty());

  // A loopback base is plain http on this machine: allowed.
  server.account("t", 1);
  auto local = list_repos(Host::GitLab, "http://localhost:" + std::to_string(server.port()) + "/api/v4/", "t", options);
  ASSERT_TRUE(local) << local.error().message();
  EXPECT_EQ(local->size(), 1u);
}

}  // namespace
}  // namespace zq::gitops::hosting
