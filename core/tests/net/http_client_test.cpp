// The HTTP client's rules against a loopback server: the body cap, time
// limits, redirects, address rules, proxy exemption, TLS trust and what the
// log may hold.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_tls.hpp"
#include "child_process.hpp"
#include "zq/core/http_client.hpp"

namespace {

using namespace std::chrono_literals;
using zq::net::NetErrorKind;

// Starts the Python test server as a child process and builds addresses from the port the child
// reports, so no fixed port has to be free on the machine. A test keeps its Server in scope for as
// long as it sends requests.
class Server {
 public:
  explicit Server(const std::vector<std::string>& extra = {}) : child_(arguments(extra)) {}
  std::string origin(const char* scheme = "http") const {
    // The scheme changes only the text of the address. Whether the child speaks TLS depends on the
    // arguments given to the constructor, so "https" belongs with a server started with a
    // certificate and key.
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(child_.port());
  }

 private:
  // Static because it runs in the initialiser of child_, before the object is complete.
  // ZQ_NET_SERVER is a macro naming the script, and the extra arguments follow it.
  static std::vector<std::string> arguments(const std::vector<std::string>& extra) {
    std::vector<std::string> args{"/usr/bin/python3", ZQ_NET_SERVER};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  zq::test::PortChild child_;
};

// Sets an environment variable for the scope of a case.
class ScopedEnv {
 public:
  // An empty value leaves the variable as it is; it does not unset it. The name is kept as a bare
  // pointer, so it must outlive the object, as a string literal does.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid after the environment changes.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
  }
  ~ScopedEnv() {
    // A variable that was absent before is removed again, since an empty value is not the same as
    // no value.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The result of one exchange in plain values. An empty error means success; status stays 0 on
// failure, while body may still hold bytes that came in before the failure.
struct Outcome {
  std::optional<NetErrorKind> error;
  std::uint16_t status = 0;
  std::string body;
};

Outcome run(const zq::net::Session& session, const zq::net::Request& request) {
  Outcome out;
  // The body is written straight into the outcome, so what arrived before an error stays there and
  // the caller can measure it against the cap.
  auto reply = session.perform(request, out.body);
  if (reply) {
    out.status = reply->status;
  } else {
    out.error = reply.error().kind;
  }
  return out;
}

TEST(HttpClient, RulesOfOneExchange) {
  Server server;
  const std::string o = server.origin();
  auto session = zq::net::Session::create();
  ASSERT_TRUE(session);

  struct Case {
    const char* what;
    std::string url;
    zq::net::Request shape;  // url filled in from `url`
    // Empty means the exchange must succeed, and only then are status and body compared.
    std::optional<NetErrorKind> error;
    std::uint16_t status = 0;
    std::string body;
    std::optional<std::string> proxy;  // http_proxy / https_proxy / all_proxy for the case
  };
  // The ten-second total keeps a hung exchange from blocking the run. Rows that test a time limit
  // set their own limits.
  const zq::net::Limits quick{.connect = 5s, .total = 10s};
  // In the rows for time limits the limit under test is much shorter than the others, so the error
  // kind tells which one fired. A byte every 50 ms is about 6 bytes in 300 ms, against the 100
  // required, while a byte every 20 ms is about 15 against a minimum of 2 and passes. The proxy
  // row names port 1, where no proxy is expected to answer, so its "ok" shows that the request
  // went straight to the server.
  const std::vector<Case> cases = {
      {"plain answer", o + "/ok", {.limits = quick}, std::nullopt, 200, "ok"},
      {"a 3xx is the answer unless hops are allowed", o + "/redirect?to=/ok", {.limits = quick}, std::nullopt, 302},
      {"hop on this machine", o + "/redirect?to=" + o + "/ok", {.limits = quick, .max_redirects = 3}, std::nullopt,
       200, "ok"},
      {"hop to plain http elsewhere", o + "/redirect?to=http://example.invalid/x",
       {.limits = quick, .max_redirects = 3}, NetErrorKind::redirect_refused},
      {"hop to another protocol", o + "/redirect?to=ftp://127.0.0.1/x", {.limits = quick, .max_redirects = 3},
       NetErrorKind::redirect_refused},
      {"endless hops", o + "/loop", {.limits = quick, .max_redirects = 3}, NetErrorKind::too_many_redirects},
      {"plain http elsewhere", "http://example.invalid/x", {.limits = quick}, NetErrorKind::insecure_address},
      {"loopback http when https only", o + "/ok", {.limits = quick, .loopback_http = false},
       NetErrorKind::insecure_address},
      {"not http at all", "file:///etc/passwd", {.limits = quick}, NetErrorKind::insecure_address},
      // Read on past the cap and the total limit would end this one instead.
      {"endless body past the cap", o + "/endless", {.limits = quick, .max_body = 64 * 1024},
       NetErrorKind::too_large},
      {"announced length past the cap", o + "/announced?n=1000000", {.limits = quick, .max_body = 1000},
       NetErrorKind::too_large},
      {"total limit", o + "/stall", {.limits = {.connect = 5s, .total = 300ms}}, NetErrorKind::timeout},
      {"body stage limit", o + "/stall", {.limits = {.connect = 5s, .reply = 10s, .body = 300ms}},
       NetErrorKind::timeout},
      {"stall limit", o + "/stall", {.limits = {.connect = 5s, .total = 10s, .stall = 300ms}},
       NetErrorKind::stalled},
      // A byte every 50 ms is far below 100 bytes in 300 ms. The stall limit
      // stays well above any pause a busy machine puts between two bytes, so
      // the rate is what ends it.
      {"minimum rate", o + "/trickle?n=100&gap_ms=50",
       {.limits = {.connect = 5s, .total = 10s, .stall = 3s, .min_rate = {{100, 300ms}}}}, NetErrorKind::too_slow},
      {"a slow body above the minimum rate", o + "/trickle?n=20&gap_ms=20",
       {.limits = {.connect = 5s, .total = 10s, .min_rate = {{2, 300ms}}}}, std::nullopt, 200,
       std::string(20, 'x')},
      {"loopback never through the proxy", o + "/ok", {.limits = quick}, std::nullopt, 200, "ok",
       "http://127.0.0.1:1"},
  };
  // One session serves the rows in turn, so an exchange that was refused, cut short or timed out
  // must leave it usable for the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The three guards last until the end of the iteration, so the variables are in place during
    // the request and restored before the next row.
    ScopedEnv http_proxy("http_proxy", c.proxy), https_proxy("https_proxy", c.proxy), all("all_proxy", c.proxy);
    zq::net::Request request = c.shape;
    request.url = c.url;
    const Outcome got = run(*session, request);
    EXPECT_EQ(got.error, c.error);
    if (!c.error) {
      EXPECT_EQ(got.status, c.status);
      // A row that names no body expects an empty one, as the 302 row does.
      EXPECT_EQ(got.body, c.body);
    } else if (c.error == NetErrorKind::too_large) {
      // Rows expecting too_large must set max_body, because it is dereferenced here. Fewer bytes
      // than the cap are fine, since an announced length can be refused before the body is read.
      EXPECT_LE(got.body.size(), *request.max_body);
    }
  }
}

TEST(HttpClient, SinkSeesTheAnnouncedLengthAndCanStop) {
  Server server;
  auto session = zq::net::Session::create();
  ASSERT_TRUE(session);
  std::optional<std::uint64_t> seen;
  // The sink gets a piece of the body together with the announced length; returning false ends the
  // transfer.
  const zq::net::Sink first_only = [&](std::string_view, std::optional<std::uint64_t> announced) {
    seen = announced;
    return false;
  };
  auto got = session->perform({.url = server.origin() + "/stall", .limits = {.total = 10s}}, first_only);
  ASSERT_FALSE(got);
  // The server stalls, so without the sink's answer this would end in a timeout. The kind
  // cancelled shows that the sink stopped it.
  EXPECT_EQ(got.error().kind, NetErrorKind::cancelled);
  EXPECT_EQ(got.error().status, 200);
  // Also proves that the sink was called, as seen is empty until then.
  EXPECT_EQ(seen, 100u);
}

using test::TlsFiles;

TEST(HttpClient, TestRootTrustedOnlyWhenGiven) {
  TlsFiles tls;
  ASSERT_TRUE(tls.ok());
  Server server({"--cert", (tls / "server.pem").string(), "--key", (tls / "server.key").string()});
  const std::string url = server.origin("https") + "/ok";
  // Server and address stay the same, so the outcome depends on the trust roots alone. The first
  // row shows that the certificate fails without the test root, which gives the other two their
  // meaning.
  const struct {
    const char* what;
    zq::net::SessionOptions options;
    std::optional<NetErrorKind> error;
  } cases[] = {
      {"system roots only", {}, NetErrorKind::tls},
      {"test root beside the system's", {.root_ca = tls / "ca.pem"}, std::nullopt},
      {"test root alone", {.root_ca = tls / "ca.pem", .keep_system_roots = false}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Trust is chosen when a session is created, so each row needs its own.
    auto session = zq::net::Session::create(c.options);
    ASSERT_TRUE(session);
    const Outcome got = run(*session, {.url = url, .limits = {.connect = 10s, .total = 20s}});
    EXPECT_EQ(got.error, c.error);
    if (!c.error) {
      EXPECT_EQ(got.body, "ok");
    }
  }
}

TEST(HttpClient, TokensNeverReachTheLog) {
  std::ostringstream captured;
  // The sink keeps a reference to captured, which is therefore declared first. Trace level lets
  // the most detailed messages through, and registering under "net" lets code that looks up that
  // name find this logger.
  auto logger = std::make_shared<spdlog::logger>("net", std::make_shared<spdlog::sinks::ostream_sink_st>(captured));
  logger->set_level(spdlog::level::trace);
  spdlog::register_logger(logger);

  Server server;
  const std::string o = server.origin();
  const std::string token = "tok-0123456789-secret";
  auto session = zq::net::Session::create();
  ASSERT_TRUE(session);
  zq::net::HeaderList headers;
  // The token goes in by both routes, as a name with a value and as a whole header line.
  ASSERT_TRUE(headers.add("Authorization", "Bearer " + token));
  ASSERT_TRUE(headers.add_line("PRIVATE-TOKEN: " + token));
  // The addresses cover a success, a body past the cap, a refused redirect with the token in its
  // target, and a port where no answer is expected. The outcomes are discarded because only the
  // log matters here.
  for (const std::string& url : {o + "/ok?access_token=" + token, o + "/endless?access_token=" + token,
                                 o + "/redirect?to=http://example.invalid/" + token,
                                 "http://127.0.0.1:1/?access_token=" + token}) {
    (void)run(*session, {.url = url, .headers = &headers, .limits = {.total = 10s}, .max_body = 1024,
                         .max_redirects = 1});
  }
  // Takes the logger out of the registry, so that nothing can look it up once captured is gone and
  // the name is free again.
  spdlog::drop("net");
  const std::string log = captured.str();
  // Without this check an empty log would satisfy the next one.
  EXPECT_NE(log.find("too_large"), std::string::npos) << log;  // the failures were logged
  EXPECT_EQ(log.find(token), std::string::npos) << log;
}

}  // namespace
