// The probe's HTTP client on libcurl (blocking easy interface).

#include <zq/quota/http.hpp>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <zq/core/json_read.hpp>
#include <zq/core/secret_bytes.hpp>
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

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The header lines handed to curl; their text (tokens) is wiped before release.
struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    for (curl_slist* item = list; item; item = item->next) core::secure_wipe(item->data, std::strlen(item->data));
    curl_slist_free_all(list);
  }
  bool append(std::string_view name, std::string_view value) {
    core::SecretBytes line;
    line.append(name);
    line.append(std::string_view(": "));
    line.append(value);
    line.push_back(0);
    curl_slist* grown = curl_slist_append(list, reinterpret_cast<const char*>(line.data()));
    if (!grown) return false;
    list = grown;
    return true;
  }
};

std::string system_error_text(long error) {
  char buffer[256];
  return std::string(strerror_r(static_cast<int>(error), buffer, sizeof buffer));
}

}  // namespace

struct Http::State {
  CURL* easy = nullptr;
  Clock::time_point deadline;
  Limits limits;
  std::string extra_root;
  std::optional<std::vector<Trace>> traces;
  std::string body;
  bool body_too_large = false;
  char error_text[CURL_ERROR_SIZE] = {};

  ~State() {
    if (easy) curl_easy_cleanup(easy);
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* state = static_cast<State*>(self);
    const size_t n = size * count;
    if (state->body.size() + n > kMaxBodyBytes) {
      state->body_too_large = true;
      return 0;  // aborts the transfer
    }
    state->body.append(data, n);
    return n;
  }

  // Adds the test root to the TLS context's store, keeping the system roots.
  static CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* self) {
    const auto* state = static_cast<State*>(self);
    BIO* bio = BIO_new_file(state->extra_root.c_str(), "r");
    if (!bio) return CURLE_SSL_CACERT_BADFILE;
    X509* root = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!root) return CURLE_SSL_CACERT_BADFILE;
    X509_STORE_add_cert(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)), root);
    X509_free(root);
    return CURLE_OK;
  }

  // The innermost cause of a failed transfer: the OS error, the certificate
  // check's verdict, else curl's own detail. Never the URL.
  ProbeError failure(CURLcode code) const {
    if (code == CURLE_OPERATION_TIMEDOUT) return ProbeError::network(std::string(kTimedOut));
    long os_error = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
    if (os_error != 0) return ProbeError::network(system_error_text(os_error));
    if (code == CURLE_PEER_FAILED_VERIFICATION) {
      long verdict = 0;
      curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verdict);
      if (verdict != X509_V_OK) return ProbeError::network(X509_verify_cert_error_string(verdict));
    }
    if (error_text[0] != '\0') return ProbeError::network(error_text);
    return ProbeError::network(curl_easy_strerror(code));
  }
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
  global_init();
  auto state = std::make_unique<State>();
  state->easy = curl_easy_init();
  if (!state->easy) return std::unexpected(ProbeError::network(std::string(kClientFailed)));
  state->deadline = Clock::now() + settings.limits.probe;
  state->limits = settings.limits;
  if (trace) state->traces.emplace();

  CURL* easy = state->easy;
  bool ok = curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L) == CURLE_OK &&
            // A redirect could carry a token to another host or to plain http.
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            // Loopback addresses (the stand-ins of the tests) never go through a proxy.
            curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(settings.limits.connect.count())) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(kUserAgent).c_str()) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &State::on_body) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, state.get()) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state->error_text) == CURLE_OK;
  if (ok && settings.extra_root) {
    state->extra_root = settings.extra_root->string();
    ok = curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &State::on_ssl_context) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, state.get()) == CURLE_OK;
  }
  if (!ok) return std::unexpected(ProbeError::network(std::string(kClientFailed)));
  return Http(std::move(state));
}

ProbeResult<Reply> Http::get(std::string_view url, std::span<const Header> headers) {
  State& s = *state_;
  if (!allowed_url(url)) return std::unexpected(ProbeError::network(std::string(kInsecureUrl)));
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(s.deadline - Clock::now());
  if (remaining.count() <= 0) return std::unexpected(ProbeError::network(std::string(kTimedOut)));
  const auto limit = std::min(remaining, s.limits.request);

  HeaderList lines;
  bool ok = lines.append("Accept", "application/json");
  for (const auto& header : headers) ok = ok && lines.append(header.name, header.value);
  const std::string url_text(url);
  ok = ok && curl_easy_setopt(s.easy, CURLOPT_URL, url_text.c_str()) == CURLE_OK &&
       curl_easy_setopt(s.easy, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
       curl_easy_setopt(s.easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long>(1, limit.count()))) == CURLE_OK &&
       curl_easy_setopt(s.easy, CURLOPT_HTTPHEADER, lines.list) == CURLE_OK;
  if (!ok) return std::unexpected(ProbeError::network(std::string(kClientFailed)));

  s.body.clear();
  s.body_too_large = false;
  s.error_text[0] = '\0';
  const auto start = Clock::now();
  const CURLcode code = curl_easy_perform(s.easy);
  curl_easy_setopt(s.easy, CURLOPT_HTTPHEADER, nullptr);  // the list dies with `lines`
  if (s.body_too_large) {
    s.body.clear();
    return std::unexpected(ProbeError::decoding(std::string(kBodyTooLarge)));
  }
  if (code != CURLE_OK) return std::unexpected(s.failure(code));

  long status = 0;
  curl_easy_getinfo(s.easy, CURLINFO_RESPONSE_CODE, &status);
  Reply reply{static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535)), text::lossy_utf8(std::move(s.body))};
  s.body = {};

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
