// The probe's HTTP client against the loopback stand-in: status rules,
// redaction of upstream messages, time limits, redirects, body cap, connection
// failures, TLS with a test root, traces.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>

#include <zq/quota/http.hpp>

#include "quota_stand_in.hpp"
#include "test_tls.hpp"

namespace {

using namespace zq::quota;
using namespace std::chrono_literals;
using zq::quota::testing::StandIn;
using nlohmann::json;

// Limits shared by the tests of this client. A test that needs a timeout lowers one member of the
// returned copy and leaves the others roomy, so it is clear which limit ended the request.
http::ClientSettings short_limits() {
  http::ClientSettings settings;
  settings.limits = {5s, 10s, 20s};  // roomy: TLS set-up under sanitizers is slow
  return settings;
}

// The probe error for one scripted reply of "/x", read with `Reply::json`.
ProbeResult<json> judge(StandIn& server, const json& reply) {
  server.script("/x", json::array({reply}));
  // A new client for each reply: the probe limit runs across all requests of one client, so a
  // shared one would carry the time spent from case to case.
  auto client = http::Http::create(false, short_limits());
  EXPECT_TRUE(client);
  auto got = client->get(server.origin() + "/x");
  if (!got) return std::unexpected(got.error());
  // "refused" is the text json() puts into the error for 401 and 403; a transport error has
  // already been handed back above.
  return std::move(*got).json("refused");
}

// Each case pairs a scripted reply with the exact error. A 401 or 403 drops the server's words in
// favour of the caller's text; the other failing statuses here keep a redacted message, taken from
// error.message before message, from msg, or from the whole JSON when it has no such member. A 200
// reply that is not JSON becomes a decoding error.
TEST(HttpClient, StatusRulesAndRedactedUpstreamMessages) {
  StandIn server;
  const std::string key40 = "sk" + std::string(38, 'Q');
  std::string html = "<html><body>";
  // Sixty words make the page 326 characters long, well over the 200 kept before "…".
  for (int i = 0; i < 60; ++i) html += "word ";
  html += "</body></html>";
  const struct {
    const char* what;
    json reply;
    ProbeError expected;
  } cases[] = {
      {"401", {{"status", 401}, {"json", {{"error", "bad token"}}}}, ProbeError::rejected("refused")},
      {"403", {{"status", 403}, {"body", "forbidden"}}, ProbeError::rejected("refused")},
      {"500 with error.message", {{"status", 500}, {"json", {{"error", {{"message", "boom"}}}, {"message", "no"}}}},
       ProbeError::upstream(500, "boom")},
      {"429 with msg and a code", {{"status", 429}, {"json", {{"msg", "slow down"}, {"code", 1302}}}},
       ProbeError::upstream(429, "slow down")},
      {"502 html page", {{"status", 502}, {"body", html}}, ProbeError::upstream(502, html.substr(0, 200) + "…")},
      {"404 without a message member", {{"status", 404}, {"json", {{"token", "abc"}, {"name", "n"}}}},
       ProbeError::upstream(404, R"({"name":"n","token":"<redacted>"})")},
      {"a key and an address in the message",
       {{"status", 400}, {"json", {{"error", {{"message", "key " + key40 + " of bob@example.com is invalid"}}}}}},
       ProbeError::upstream(400, "key <redacted> of <redacted> is invalid")},
      {"200 plain text", {{"body", "hello"}}, ProbeError::decoding("不是 JSON：hello")},
      {"200 with bytes that are not UTF-8", {{"body_hex", "ff7b"}}, ProbeError::decoding("不是 JSON：\uFFFD{")},
      {"200 deeply nested", {{"body", std::string(1000, '[') + std::string(1000, ']')}},
       ProbeError::decoding("不是 JSON：" + std::string(200, '[') + "…")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = judge(server, c.reply);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.expected);
  }
  EXPECT_EQ(judge(server, {{"json", {{"ok", true}}}}), json({{"ok", true}}));
  EXPECT_EQ(ProbeError::decoding("不是 JSON：hello").display(), "无法解析返回的数据：不是 JSON：hello");
}

// Two servers, so that a followed redirect would show up in the second one's log.
TEST(HttpClient, SendsAcceptAndUserAgentAndFollowsNoRedirect) {
  StandIn server;
  StandIn elsewhere;
  server.script("/x", json::array({{{"redirect_port", elsewhere.port()}}}));
  auto client = http::Http::create(false, short_limits());
  const http::Header headers[] = {{"Authorization", "Bearer secret-token"}};
  const auto got = client->get(server.origin() + "/x", headers);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 302);
  // get() hands a 302 back as an ordinary reply; it is json() that turns it into an Upstream
  // error. The temporary copy is needed because `got` is const.
  EXPECT_EQ(http::Reply(*got).json("refused").error().kind, ProbeError::Kind::Upstream);
  EXPECT_TRUE(elsewhere.log().empty());  // the token never reached the other port

  const auto request = server.requests("/x").at(0);
  EXPECT_EQ(request["headers"]["Accept"], "application/json");
  EXPECT_EQ(request["headers"]["User-Agent"], "Torvanel/0.5.0");
}

TEST(HttpClient, AStalledReplyTimesOutWithinTheShortenedLimit) {
  StandIn server;
  server.script("/x", json::array({{{"stall", true}}}));
  auto settings = short_limits();
  settings.limits.request = 500ms;
  auto client = http::Http::create(false, settings);
  const auto start = std::chrono::steady_clock::now();
  const auto got = client->get(server.origin() + "/x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ProbeError::network("请求超时"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

TEST(HttpClient, NothingIsSentAfterTheProbeDeadline) {
  StandIn server;
  // Never answered: the first request can only end at the probe's deadline,
  // however slowly this machine runs (a reply held for a fixed time could
  // still slip in before a late timeout).
  server.script("/x", json::array({{{"stall", true}}}));
  auto settings = short_limits();
  // Counts for the client as a whole: the first request uses it up, so the second has no time
  // left.
  settings.limits.probe = 300ms;
  auto client = http::Http::create(false, settings);
  EXPECT_EQ(client->get(server.origin() + "/x").error(), ProbeError::network("请求超时"));
  EXPECT_EQ(client->get(server.origin() + "/y").error(), ProbeError::network("请求超时"));
  // The error is the same for both requests, so only the server's log shows that the second was
  // not sent.
  EXPECT_TRUE(server.requests("/y").empty());
}

TEST(HttpClient, BodiesStopAtOneMebibyte) {
  StandIn server;
  // The size error comes instead of the "不是 JSON" one, so the cap is judged before the body is
  // parsed.
  EXPECT_EQ(judge(server, {{"oversized", 2 * 1024 * 1024}}).error(), ProbeError::decoding("回复超过 1 MiB，已放弃"));
  // Exactly 1 MiB is still read (and then is simply not JSON).
  EXPECT_TRUE(judge(server, {{"oversized", 1024 * 1024}}).error().message.starts_with("不是 JSON："));
}

TEST(HttpClient, ConnectionFailuresCarryTheCauseNotTheUrl) {
  // A port nobody listens on: bind one, then close it.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind() lets the system choose a free one; getsockname() below
  // reads back which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  // sin_port is in network byte order, hence ntohs. The path and the key are bait: the exact
  // comparison below fails if either is copied into the error.
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/secret-path?key=abc";

  auto client = http::Http::create(false, short_limits());
  const auto refused = client->get(url);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ProbeError::network("Connection refused"));

  StandIn server;
  server.script("/x", json::array({{{"drop", true}}}));
  const auto dropped = client->get(server.origin() + "/x");
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind, ProbeError::Kind::Network);
  // The wording for a dropped connection is left open; what counts is that the address stays out
  // of it.
  EXPECT_EQ(dropped.error().message.find("127.0.0.1"), std::string::npos);
}

TEST(HttpClient, PlainHttpOnlyToThisMachine) {
  EXPECT_TRUE(http::allowed_url("https://api.example.com/x"));
  for (const char* ok : {"http://127.0.0.1:1/x", "http://[::1]:8/", "http://localhost", "http://localhost:80?x"}) {
    EXPECT_TRUE(http::allowed_url(ok)) << ok;
  }
  for (const char* bad : {"http://api.example.com/x", "http://127.0.0.1.example.com/", "http://a@127.0.0.1/",
                          "ftp://127.0.0.1/", "HTTP://x", "http://[::1].x/", "file:///etc/passwd", ""}) {
    EXPECT_FALSE(http::allowed_url(bad)) << bad;
  }
  auto client = http::Http::create(false, short_limits());
  // Names under .invalid are reserved and do not resolve, so the test reaches no outside host. The
  // refusal shows up as an ordinary Network error.
  EXPECT_EQ(client->get("http://example.invalid/x").error().kind, ProbeError::Kind::Network);
}

TEST(HttpClient, TracesHoldTheRedactedReplyAndNoQuery) {
  StandIn server;
  server.script("/x", json::array({{{"status", 500}, {"json", {{"api_key", "k"}, {"plan", "pro"}}}}, {{"body", "plain a@b.c"}}}));
  auto client = http::Http::create(true, short_limits());
  const http::Header headers[] = {{"Authorization", "Bearer secret-token"}};
  ASSERT_TRUE(client->get(server.origin() + "/x?token=abc", headers));
  ASSERT_TRUE(client->get(server.origin() + "/x"));
  const auto traces = client->take_traces();
  ASSERT_EQ(traces.size(), 2u);
  // The query "?token=abc" is cut from the recorded address.
  EXPECT_EQ(traces[0].url, server.origin() + "/x");
  EXPECT_EQ(traces[0].status, 500);
  EXPECT_EQ(traces[0].body, json({{"api_key", "<redacted>"}, {"plan", "pro"}}));
  // A body that is not JSON is kept as one JSON string, redacted as well.
  EXPECT_EQ(traces[1].body, json("plain <redacted>"));

  auto quiet = http::Http::create(false, short_limits());
  ASSERT_TRUE(quiet->get(server.origin() + "/x"));
  EXPECT_TRUE(quiet->take_traces().empty());
}

using test::TlsFiles;

TEST(HttpClient, TlsWithATestRootAndASelfSignedServer) {
  TlsFiles tls;
  ASSERT_TRUE(tls.ok());
  auto with_root = short_limits();
  // Adds the test's own root for this client; the same server fails further down for a client
  // without it.
  with_root.extra_root = tls / "ca.pem";

  StandIn signed_server(tls / "server.pem", tls / "server.key");
  auto trusting = http::Http::create(false, with_root);
  const auto got = trusting->get(signed_server.origin() + "/user/balance");
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->status, 200);

  auto system_roots_only = http::Http::create(false, short_limits());
  const auto untrusted = system_roots_only->get(signed_server.origin() + "/user/balance");
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, ProbeError::Kind::Network);

  StandIn self_signed(tls / "self.pem", tls / "self.key");
  auto trusting_again = http::Http::create(false, with_root);
  const auto refused = trusting_again->get(self_signed.origin() + "/user/balance");
  ASSERT_FALSE(refused);
  // This certificate is its own issuer, so the extra root does not help. The TLS library's reason
  // is passed on as the message.
  EXPECT_EQ(refused.error(), ProbeError::network("self-signed certificate"));
}

}  // namespace
