// Whole probes against the loopback stand-in: local logins from a temporary
// HOME, API keys, the 401 re-read, the dispatch's credential checks, the
// requests each provider receives.

#include <gtest/gtest.h>

#include <zq/quota/providers.hpp>
#include <zq/quota/quota.hpp>

#include "quota_stand_in.hpp"

namespace {

using namespace zq::quota;
using namespace std::chrono_literals;
using zq::quota::testing::StandIn;
using zq::quota::testing::TempHome;
using nlohmann::json;
using Name = WindowLabel::Name;

// Every test runs on a newly constructed fixture, so login files, scripted replies and the request
// log start fresh each time. A test typically writes a login under home, scripts replies on
// server, runs a probe through fetch, then reads back what server recorded. Paths without a script
// get the server's built-in reply.
class Probes : public ::testing::Test {
 protected:
  // Sends every provider host to the loopback server, so a probe using these options stays on this
  // machine. The limits are explicit, which keeps a hanging request from stalling the run for
  // long.
  ProbeOptions options() const {
    ProbeOptions o;
    o.hosts = Hosts::all_at(server.origin());
    o.client.limits = {5s, 10s, 20s};
    return o;
  }
  static KeyCredential key(const std::string& k, std::optional<std::string> variant = {},
                           std::optional<std::string> base = {}) {
    return KeyCredential{zq::core::SecretBytes::from_string(k), std::move(variant), std::move(base)};
  }
  // The token is pasted into the JSON text unescaped, so it must not contain quotes or
  // backslashes. Calling this again replaces the earlier login, which the 401 test relies on.
  void claude_login(const std::string& token) const {
    home.write(".claude/.credentials.json",
               R"({"claudeAiOauth":{"accessToken":")" + token + R"(","subscriptionType":"pro"}})");
  }

  TempHome home;
  StandIn server;
};

TEST_F(Probes, ClaudeBorrowsTheLocalLogin) {
  claude_login("claude-token-1");
  // The script is an array with one object per request, used in order. Here a single reply carries
  // two windows, which is why exactly two are expected below.
  server.script("/api/oauth/usage", json::array({{{"json", {{"five_hour", {{"utilization", 37}}},
                                                            {"seven_day", {{"utilization", 5}}}}}}}));
  // Taken before the probe starts, so fetched_at can be compared without depending on how long the
  // request took.
  const auto before = now_ms();
  const auto snapshot = fetch(ProviderId::Claude, LocalSource::ClaudeCode, false, options());
  ASSERT_TRUE(snapshot) << snapshot.error().display();
  EXPECT_EQ(snapshot->plan, "Pro");
  ASSERT_EQ(snapshot->windows.size(), 2u);
  EXPECT_EQ(snapshot->windows[0].label, WindowLabel::of(Name::FiveHour));
  EXPECT_GE(snapshot->fetched_at, before);

  const auto request = server.requests("/api/oauth/usage").at(0);
  EXPECT_EQ(request["headers"]["Authorization"], "Bearer claude-token-1");
  EXPECT_EQ(request["headers"]["anthropic-beta"], "oauth-2025-04-20");
}

// Drives with_local directly with a counting reader, because fetch offers no way to change the
// login between the two reads.
TEST_F(Probes, A401ReadsTheLoginAgainAndRetriesOnlyWhenItChanged) {
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed" : "unchanged");
    claude_login("old-token");
    json replies = json::array({{{"status", 401}}});
    // The second reply is queued only for the pass that should retry. In the unchanged pass a
    // wrong retry would show up as an extra request in the count.
    if (changed) replies.push_back({{"json", {{"five_hour", {{"utilization", 1}}}}}});
    server.script("/api/oauth/usage", replies);
    // The server's log keeps growing across both passes, so counts are relative. The unchanged
    // pass starts at 0 and ends at 1; the changed pass starts at 1 and ends at 3.
    const auto already = server.requests("/api/oauth/usage").size();
    int reads = 0;
    auto reader = [&](LocalSource source, bool interactive) {
      // The counter is incremented first in the condition so that it advances in both passes. The
      // file is rewritten just before the second read, so that read returns a token different from
      // the one that got the 401.
      if (++reads == 2 && changed) claude_login("new-token");  // the tool refreshed its login meanwhile
      return local::read(source, interactive);
    };
    auto client = http::Http::create(false, options().client);
    const std::string url = server.origin() + "/api/oauth/usage";
    // The result pairs the final reply with the login that was used for it, so after a retry the
    // second element holds the new token.
    const auto sent = providers::with_local(
        LocalSource::ClaudeCode, false, *client,
        [&](http::Http& c, const local::LocalToken& login) {
          const auto authorization = providers::bearer(login.token_text());
          const http::Header headers[] = {{"Authorization", authorization.view()}};
          return c.get(url, headers);
        },
        reader);
    ASSERT_TRUE(sent);
    // Two reads in both passes: the login is read again after any 401, and only the comparison of
    // the tokens decides whether a second request goes out.
    EXPECT_EQ(reads, 2);
    const auto requests = server.requests("/api/oauth/usage");
    if (changed) {
      EXPECT_EQ(sent->first.status, 200);
      EXPECT_EQ(sent->second.token_text(), "new-token");
      ASSERT_EQ(requests.size(), already + 2);
      EXPECT_EQ(requests.back()["headers"]["Authorization"], "Bearer new-token");
    } else {
      EXPECT_EQ(sent->first.status, 401);
      EXPECT_EQ(requests.size(), already + 1);
      // The probe turns it into the tool's hint.
      EXPECT_EQ(http::Reply(sent->first).json(local::rejected_hint(LocalSource::ClaudeCode)).error(),
                ProbeError::rejected("Claude Code 的登录已失效，请运行 claude 重新登录"));
    }
  }
}

// Unlike a 401, a 403 does not trigger a second read. The first half shows this on with_local; the
// second half shows that fetch turns the same status into the tool's login hint after a single
// request.
TEST_F(Probes, A403IsFinalWithoutReadingAgain) {
  claude_login("token");
  server.script("/api/oauth/usage", json::array({{{"status", 403}}}));
  int reads = 0;
  auto client = http::Http::create(false, options().client);
  // The request ignores the login and sends no headers, since only the status and the number of
  // reads matter here.
  const auto sent = providers::with_local(
      LocalSource::ClaudeCode, false, *client,
      [&](http::Http& c, const local::LocalToken&) { return c.get(server.origin() + "/api/oauth/usage"); },
      [&](LocalSource source, bool interactive) {
        ++reads;
        return local::read(source, interactive);
      });
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->first.status, 403);
  EXPECT_EQ(reads, 1);

  home.write(".codex/auth.json", R"({"tokens":{"access_token":"codex-token","account_id":"acct-9"}})");
  server.script("/backend-api/wham/usage", json::array({{{"status", 403}}}));
  const auto got = fetch(ProviderId::Codex, LocalSource::Codex, false, options());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ProbeError::rejected("Codex CLI 的登录已失效，请运行 codex 重新登录"));
  EXPECT_EQ(server.requests("/backend-api/wham/usage").size(), 1u);

  // The one scripted 403 is used up, so this fetch gets the server's built-in reply and succeeds
  // with the same login file.
  const auto ok = fetch(ProviderId::Codex, LocalSource::Codex, false, options());
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->plan, "Plus");
  const auto request = server.requests("/backend-api/wham/usage").back();
  // The account_id from the login file must travel in its own header beside the token.
  EXPECT_EQ(request["headers"]["ChatGPT-Account-Id"], "acct-9");
  EXPECT_EQ(request["headers"]["Authorization"], "Bearer codex-token");
}

TEST_F(Probes, DispatchChecksTheCredentialBeforeAnything) {
  // Each row pairs a provider with a credential it cannot use: a login of another tool, a key
  // where a login is required, a login where a key is required, a key of whitespace only, or a
  // Kimi key of the wrong kind.
  const struct {
    ProviderId provider;
    Credential credential;
    ProbeError expected;
  } cases[] = {
      {ProviderId::Claude, LocalSource::Codex, ProbeError::missing("Claude 只能借用本机 Claude Code 的登录")},
      {ProviderId::Claude, key("k"), ProbeError::missing("Claude 只能借用本机 Claude Code 的登录")},
      {ProviderId::Codex, key("k"), ProbeError::missing("ChatGPT / Codex 只能借用本机 Codex CLI 的登录")},
      {ProviderId::Kimi, LocalSource::ClaudeCode, ProbeError::missing("Kimi Code 只能借用本机 Kimi Code CLI 的登录")},
      {ProviderId::OpenCode, LocalSource::Codex, ProbeError::missing("OpenCode Go 要关联一条 API Key")},
      {ProviderId::DeepSeek, LocalSource::Codex, ProbeError::missing("DeepSeek 要关联一条 API Key")},
      {ProviderId::Zhipu, key(" \t "), ProbeError::missing("关联的 API Key 没有填写 Key")},
      {ProviderId::Kimi, key("sk-x", "intl"),
       ProbeError::missing("这条是开放平台按量计费的 Key，查会员余量要用 Kimi Code 会员的 Key（会员 Key 以 sk-kimi- 开头）")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.message);
    const auto got = fetch(c.provider, c.credential, false, options());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.expected);
  }
  // Checked once after all rows: no refused credential may have caused a request, whatever error
  // it produced.
  EXPECT_TRUE(server.log().empty());
}

TEST_F(Probes, ApiKeyProbesSendTheTrimmedKey) {
  // Spaces and the newline around the key must go before the header is built, since a line break
  // is not allowed inside a header value.
  const auto opencode = fetch(ProviderId::OpenCode, key("  oc-key \n"), false, options());
  ASSERT_TRUE(opencode) << opencode.error().display();
  EXPECT_EQ(opencode->plan, "Go");
  EXPECT_EQ(server.requests("/zen/go/v1/usage").at(0)["headers"]["Authorization"], "Bearer oc-key");

  const auto deepseek = fetch(ProviderId::DeepSeek, key("ds-key"), false, options());
  ASSERT_TRUE(deepseek);
  EXPECT_EQ(deepseek->windows, std::vector<Window>{Window::money(WindowLabel::of(Name::Balance), "CNY", 88.5)});

  // GLM takes the key itself, without "Bearer ".
  const auto glm = fetch(ProviderId::Zhipu, key(" glm-key "), false, options());
  ASSERT_TRUE(glm) << glm.error().display();
  EXPECT_EQ(glm->plan, "Pro");
  EXPECT_EQ(server.requests("/api/monitor/usage/quota/limit").at(0)["headers"]["Authorization"], "glm-key");

  // The script takes precedence over the built-in reply used above. A key has no login to read
  // again, so the 401 becomes a rejection naming the provider's key.
  server.script("/user/balance", json::array({{{"status", 401}}}));
  EXPECT_EQ(fetch(ProviderId::DeepSeek, key("ds-key"), false, options()).error(),
            ProbeError::rejected("DeepSeek 的 API Key 无效或已失效"));
}

TEST_F(Probes, KimiAsksForTheMembershipLevelOnlyWhenNeeded) {
  // The base is the bare origin, yet the requests below arrive under /coding/v1, so the missing
  // path is filled in on the way.
  const auto kimi = key("sk-kimi-abc", "code-cn", server.origin());
  // The steps of this test depend on their order, because each call uses up the next scripted
  // reply.
  auto fetch_kimi = [&] { return fetch(ProviderId::Kimi, kimi, false, options()); };

  // New layout: the plan comes from /me.
  auto got = fetch_kimi();
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->plan, "Plus");
  EXPECT_EQ(server.requests("/coding/v1/me").size(), 1u);
  EXPECT_EQ(server.requests("/coding/v1/me").at(0)["headers"]["Authorization"], "Bearer sk-kimi-abc");

  // /me failing never fails the probe.
  server.script("/coding/v1/me", json::array({{{"status", 500}}}));
  got = fetch_kimi();
  ASSERT_TRUE(got);
  // The plan is simply absent, not replaced by an earlier or default value.
  EXPECT_EQ(got->plan, std::nullopt);

  // Old layout with its own level: no /me request.
  server.script("/coding/v1/usages",
                json::array({{{"json", {{"usage", {{"limit", 10}, {"used", 5}}},
                                        {"user", {{"membership", {{"level", "LEVEL_BASIC"}}}}}}}}}));
  // Earlier fetches already asked /me, so the check compares against this count instead of zero.
  const auto me_before = server.requests("/coding/v1/me").size();
  got = fetch_kimi();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->plan, "Basic");
  EXPECT_EQ(server.requests("/coding/v1/me").size(), me_before);

  // Two replies for the two fetches below. The 404 gets a fixed membership message in place of the
  // body's "x"; the second reply is a success in neither known layout, so its text is quoted in
  // the decoding error.
  server.script("/coding/v1/usages", json::array({{{"status", 404}, {"json", {{"message", "x"}}}}, {{"json", {{"x", 1}}}}}));
  EXPECT_EQ(fetch_kimi().error(), ProbeError::upstream(404, "账号没有开通 Kimi Code 会员"));
  EXPECT_EQ(fetch_kimi().error(), ProbeError::decoding(R"(新旧两套结构都对不上：{"x":1})"));
}

TEST_F(Probes, KimiWithTheLocalLoginUsesItsBase) {
  home.write(".kimi-code/credentials/kimi-code.json", R"({"access_token":"kimi-local"})");
  // The trailing slash is deliberate: the requests must still arrive at /coding/v1 without a
  // doubled slash. The last argument makes setenv overwrite a value already present in the
  // environment.
  setenv("KIMI_CODE_BASE_URL", (server.origin() + "/coding/").c_str(), 1);
  const auto got = fetch(ProviderId::Kimi, LocalSource::KimiCode, false, options());
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(server.requests("/coding/v1/usages").at(0)["headers"]["Authorization"], "Bearer kimi-local");
  EXPECT_EQ(server.requests("/coding/v1/me").at(0)["headers"]["Authorization"], "Bearer kimi-local");

  // With a borrowed login the rejection tells the user to sign in again with the tool, whereas a
  // key would be reported as invalid.
  server.script("/coding/v1/usages", json::array({{{"status", 403}}}));
  EXPECT_EQ(fetch(ProviderId::Kimi, LocalSource::KimiCode, false, options()).error(),
            ProbeError::rejected("Kimi Code CLI 的登录已失效，请运行 kimi 重新登录"));
}

TEST_F(Probes, TracedProbeKeepsNoHeadersAndNoQuery) {
  const auto [result, traces] = fetch_traced(ProviderId::OpenCode, key("oc-key"), false, true, options());
  ASSERT_TRUE(result);
  ASSERT_EQ(traces.size(), 1u);
  // An exact comparison, so a query string or any other addition to the recorded address fails the
  // test.
  EXPECT_EQ(traces[0].url, server.origin() + "/zen/go/v1/usage");
  EXPECT_EQ(traces[0].body.dump().find("oc-key"), std::string::npos);
  // With the fourth argument false the probe still runs, but the trace list stays empty.
  EXPECT_TRUE(fetch_traced(ProviderId::OpenCode, key("oc-key"), false, false, options()).second.empty());
}

}  // namespace
