// The probe's HTTP client on net::Session (blocking).

#include <zq/quota/http.hpp>

#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

#include <zq/core/http_client.hpp>
#include <zq/core/json_read.hpp>
#include <zq/quota/redact.hpp>

#include "text.hpp"

namespace zq::quota::http {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace json_read = core::json_read;

constexpr std::string_view kClientFailed = "无法创建 HTTP 客户端";
constexpr std::string_view kInsecureUrl = "只允许 https 地址（明文 http 仅限本机回环地址）";
// In a reply the last of two equal keys wins, as with most JSON readers.
constexpr json_read::Options kReplyJson{.duplicates = json_read::Duplicates::allow};

constexpr std::string_view kNotJson = "不是 JSON：";

std::string system_error_text(long error) {
  char buffer[256];
  return std::string(strerror_r(static_cast<int>(error), buffer, sizeof buffer));
}

// The innermost cause of a failed transfer: the OS error, the certificate
// check's verdict, else libcurl's own detail. Never the URL.
ProbeError failure(const net::NetError& e) {
  if (e.kind == net::NetErrorKind::timeout) return ProbeError::network(std::string(kTimedOut));
  if (e.os_error != 0) return ProbeError::network(system_error_text(e.os_error));
  if (e.tls_verdict != X509_V_OK) return ProbeError::network(X509_verify_cert_error_string(e.tls_verdict));
  return ProbeError::network(e.detail);
}

}  // namespace

struct Http::State {
  net::Session session;  // one connection cache for the whole probe
  Clock::time_point deadline;
  Limits limits;
  std::optional<std::vector<Trace>> traces;
};

bool allowed_url(std::string_view url) noexcept {
  if (url.starts_with("https://")) return true;
  if (!url.starts_with("http://")) return false;
  std::string_view authority = url.substr(7);
  authority = authority.substr(0, std::min(authority.find_first_of("/?#"), authority.size()));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (host.starts_with("[")) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
    host = host.substr(0, close + 1);
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

Http::Http(std::unique_ptr<State> state) : state_(std::move(state)) {}
Http::Http(Http&&) noexcept = default;
Http& Http::operator=(Http&&) noexcept = default;
Http::~Http() = default;

ProbeResult<Http> Http::create(bool trace, const ClientSettings& settings) {
  // The test root is added beside the system's roots.
  net::SessionOptions options;
  if (settings.extra_root) options.root_ca = *settings.extra_root;
  auto session = net::Session::create(options);
  if (!session) return std::unexpected(ProbeError::network(std::string(kClientFailed)));
  auto state = std::make_unique<State>(State{std::move(*session), Clock::now() + settings.limits.probe,
                                             settings.limits, std::nullopt});
  if (trace) state->traces.emplace();
  return Http(std::move(state));
}

ProbeResult<Reply> Http::get(std::string_view url, std::span<const Header> headers) {
  State& s = *state_;
  if (!allowed_url(url)) return std::unexpected(ProbeError::network(std::string(kInsecureUrl)));
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(s.deadline - Clock::now());
  if (remaining.count() <= 0) return std::unexpected(ProbeError::network(std::string(kTimedOut)));
  const auto limit = std::min(remaining, s.limits.request);

  net::HeaderList lines;
  bool ok = lines.add("Accept", "application/json");
  for (const auto& header : headers) ok = ok && lines.add(header.name, header.value);
  if (!ok) return std::unexpected(ProbeError::network(std::string(kClientFailed)));

  std::string body;
  const auto start = Clock::now();
  // A redirect could carry a token to another host or to plain http: a 3xx
  // is the answer.
  const auto done = s.session.perform({.url = url,
                                       .headers = &lines,
                                       .limits = {.connect = s.limits.connect,
                                                  .total = std::max(limit, std::chrono::milliseconds(1))},
                                       .max_body = kMaxBodyBytes},
                                      body);
  if (!done) {
    if (done.error().kind == net::NetErrorKind::too_large)
      return std::unexpected(ProbeError::decoding(std::string(kBodyTooLarge)));
    // Cut by the probe's own deadline: the probe's time is spent, even if
    // libcurl's millisecond timer ended the request a moment early, so no
    // later request goes out with a sliver of time it cannot use.
    if (done.error().kind == net::NetErrorKind::timeout && limit == remaining)
      s.deadline = std::min(s.deadline, Clock::now());
    return std::unexpected(failure(done.error()));
  }

  Reply reply{done->status, text::lossy_utf8(std::move(body))};
  const std::string url_text(url);

  if (s.traces) {
    Trace trace;
    trace.url = url_text.substr(0, url_text.find('?'));
    trace.status = reply.status;
    trace.elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    if (auto parsed = json_read::parse(reply.text, kReplyJson)) {
      trace.body = redact::redact_json(*parsed);
    } else {
      trace.body = redact::redact_text(reply.text);
    }
    s.traces->push_back(std::move(trace));
  }
  return reply;
}

std::vector<Trace> Http::take_traces() {
  if (!state_->traces) return {};
  return std::exchange(*state_->traces, {});
}

ProbeResult<json> Reply::json(std::string_view refusal) && {
  if (status >= 200 && status <= 299) {
    if (auto parsed = json_read::parse(text, kReplyJson)) return std::move(*parsed);
    return std::unexpected(ProbeError::decoding(std::string(kNotJson) + redact::snippet(text)));
  }
  if (status == 401 || status == 403) return std::unexpected(ProbeError::rejected(std::string(refusal)));

  // The provider's own message: the first of these members that is a string.
  std::string message;
  if (const auto parsed = json_read::parse(text, kReplyJson)) {
    const auto pick = [&]() -> const std::string* {
      if (!parsed->is_object()) return nullptr;
      if (const auto error = parsed->find("error"); error != parsed->end() && error->is_object()) {
        const auto nested = error->find("message");
        if (nested != error->end() && nested->is_string()) return &nested->get_ref<const std::string&>();
      }
      for (const char* name : {"message", "msg", "error", "detail", "error_description"}) {
        const auto it = parsed->find(name);
        if (it != parsed->end() && it->is_string()) return &it->get_ref<const std::string&>();
      }
      return nullptr;
    }();
    message = redact::snippet(pick ? std::string_view(*pick) : std::string_view(text));
  } else {
    message = redact::snippet(text);
  }
  return std::unexpected(ProbeError::upstream(status, std::move(message)));
}

}  // namespace zq::quota::http
