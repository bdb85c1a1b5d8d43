// Hosting listings, the requests: one libcurl easy handle per listing, the
// pages fetched one after another, each answer judged by its status.

#include <curl/curl.h>

#include <cstring>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include <zq/core/secret_bytes.hpp>
#include <zq/gitops/hosting.hpp>

namespace zq::gitops::hosting {
namespace {

constexpr std::string_view kClientFailed = "无法创建 HTTP 客户端";
constexpr std::string_view kInsecure = "只允许 https 地址（明文 http 仅限本机回环地址）";
constexpr std::string_view kTimedOut = "请求超时";

bool global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result == CURLE_OK;
}

struct Easy {
  CURL* handle = curl_easy_init();
  Easy() = default;
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  ~Easy() {
    if (handle) curl_easy_cleanup(handle);
  }
};

struct Url {
  CURLU* handle = curl_url();
  Url() = default;
  Url(const Url&) = delete;
  Url& operator=(const Url&) = delete;
  ~Url() {
    if (handle) curl_url_cleanup(handle);
  }
  std::optional<std::string> part(CURLUPart which) const {
    char* out = nullptr;
    if (curl_url_get(handle, which, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

// Header lines may hold the token: libcurl's copies are wiped before release.
struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    for (curl_slist* node = list; node; node = node->next)
      if (node->data) core::secure_wipe(node->data, std::strlen(node->data));
    curl_slist_free_all(list);
  }
  bool add(std::string_view name, std::string_view value) {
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

// A text that may hold the token (Gitee's request address), wiped when dropped.
struct WipedText {
  std::string text;
  WipedText() = default;
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { core::secure_wipe(text.data(), text.size()); }
};

// Percent-encodes a query value (every byte but unreserved ones).
std::string escaped(CURL* easy, std::string_view value, bool& ok) {
  char* out = curl_easy_escape(easy, value.data(), static_cast<int>(value.size()));
  if (!out) {
    ok = false;
    return {};
  }
  std::string s(out);
  core::secure_wipe(out, s.size());
  curl_free(out);
  return s;
}

// The query of one page, in the service's order.
bool build_query(CURL* easy, Host host, unsigned page, std::string_view token, std::string& out) {
  bool ok = true;
  const std::string p = std::to_string(page);
  std::vector<std::pair<std::string_view, std::string_view>> params;
  switch (host) {
    case Host::GitHub:
      params = {{"per_page", "100"}, {"page", p}, {"sort", "full_name"},
                {"affiliation", "owner,collaborator,organization_member"}};
      break;
    case Host::GitLab:
      params = {{"membership", "true"}, {"per_page", "100"}, {"page", p}, {"order_by", "path"}, {"sort", "asc"}};
      break;
    case Host::Gitee:
      params = {{"access_token", token}, {"per_page", "100"}, {"page", p}, {"sort", "full_name"}};
      break;
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    out += i == 0 ? '?' : '&';
    out += params[i].first;
    out += '=';
    std::string value = escaped(easy, params[i].second, ok);
    out += value;
    core::secure_wipe(value.data(), value.size());
  }
  return ok;
}

bool add_headers(Host host, std::string_view token, HeaderList& headers) {
  switch (host) {
    case Host::GitHub: {
      core::SecretBytes bearer;
      bearer.append(std::string_view("Bearer "));
      bearer.append(token);
      return headers.add("Authorization", bearer.view()) && headers.add("Accept", "application/vnd.github+json") &&
             headers.add("X-GitHub-Api-Version", "2022-11-28");
    }
    case Host::GitLab: return headers.add("PRIVATE-TOKEN", token);
    case Host::Gitee: return true;
  }
  return true;
}

std::string system_text(long error) {
  char buffer[256];
  return std::string(strerror_r(static_cast<int>(error), buffer, sizeof buffer));
}

// Why a request failed, never naming the address (Gitee's carries the token):
// the system's text for a socket failure, else libcurl's detail unless it
// quotes the address or the token, else libcurl's generic text.
std::string failure_text(CURL* easy, CURLcode code, const char* detail, std::string_view address,
                         std::string_view token) {
  if (code == CURLE_OPERATION_TIMEDOUT) return std::string(kTimedOut);
  long os_error = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
  if (os_error != 0 && (code == CURLE_COULDNT_CONNECT || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR))
    return system_text(os_error);
  std::string d(detail);
  while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.pop_back();
  const auto path_at = address.find('/', address.find("://") == std::string_view::npos ? 0 : address.find("://") + 3);
  const std::string_view path = path_at == std::string_view::npos ? std::string_view() : address.substr(path_at);
  const bool quotes = (!token.empty() && d.find(token) != std::string::npos) ||
                      (!path.empty() && d.find(path) != std::string::npos);
  if (!d.empty() && !quotes) return d;
  return curl_easy_strerror(code);
}

HostingError network(Host host, std::string text) {
  HostingError e;
  e.kind = HostingError::Kind::Network;
  e.host = host;
  e.text = std::move(text);
  return e;
}

// The "message" of a JSON object body, else the status in decimal.
std::string refusal_text(std::string_view body, long status) {
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_object()) {
    auto it = parsed.find("message");
    if (it != parsed.end() && it->is_string()) return it->get<std::string>();
  }
  return std::to_string(status);
}

// A page of 100 rows is a few hundred KiB; a server sending more than this
// is not a listing, and must not grow the worker's memory without end.
constexpr std::size_t kMaxBody = 16u << 20;

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * count > kMaxBody) return 0;  // libcurl ends the transfer
  body->append(data, size * count);
  return size * count;
}

}  // namespace

bool allowed_address(std::string_view address) {
  if (!global_init()) return false;
  Url url;
  if (!url.handle) return false;
  const std::string text(address);
  if (curl_url_set(url.handle, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  const auto scheme = url.part(CURLUPART_SCHEME);
  if (!scheme) return false;
  if (*scheme == "https") return true;
  if (*scheme != "http") return false;
  const auto host = url.part(CURLUPART_HOST);
  return host && (*host == "127.0.0.1" || *host == "[::1]" || *host == "localhost");
}

HostingResult<std::vector<RemoteRepo>> list_repos(Host host, std::optional<std::string_view> base,
                                                  std::string_view token, const Options& options) {
  if (!global_init()) return std::unexpected(network(host, std::string(kClientFailed)));
  const std::string address = list_address(host, base, options.endpoint);
  // Checked before anything is sent: the token must not travel in clear.
  if (!allowed_address(address)) return std::unexpected(network(host, std::string(kInsecure)));

  Easy easy;
  if (!easy.handle) return std::unexpected(network(host, std::string(kClientFailed)));
  CURL* h = easy.handle;
  HeaderList headers;
  std::string body;
  char detail[CURL_ERROR_SIZE] = {};

  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_FOLLOWLOCATION, 0L);  // a 3xx is an answer: the token never follows it
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // A loopback stand-in never goes through a proxy; any other address keeps
  // the user's own proxy rules (NO_PROXY included).
  if (address.starts_with("http://")) set(CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.limits.connect.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.limits.request.count()));
  set(CURLOPT_USERAGENT, kUserAgent.data());
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, &body);
  set(CURLOPT_ERRORBUFFER, detail);
  if (rc != CURLE_OK || !add_headers(host, token, headers))
    return std::unexpected(network(host, std::string(kClientFailed)));
  set(CURLOPT_HTTPHEADER, headers.list);

  std::vector<RemoteRepo> rows;
  for (unsigned page = 1; page <= kMaxPages; ++page) {
    WipedText request;
    request.text = address;
    if (!build_query(h, host, page, token, request.text)) return std::unexpected(network(host, std::string(kClientFailed)));
    set(CURLOPT_URL, request.text.c_str());
    if (rc != CURLE_OK) return std::unexpected(network(host, std::string(kClientFailed)));

    body.clear();
    detail[0] = '\0';
    const CURLcode done = curl_easy_perform(h);
    if (done != CURLE_OK) return std::unexpected(network(host, failure_text(h, done, detail, address, token)));

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status == 401) return std::unexpected(HostingError{HostingError::Kind::Unauthorized, host});
    if (status == 403 || status == 429)
      return std::unexpected(HostingError{HostingError::Kind::Forbidden, host, 0, refusal_text(body, status)});
    if (status != 200)
      return std::unexpected(HostingError{HostingError::Kind::Status, host, static_cast<std::uint16_t>(status)});

    bool full = false;
    auto got = parse_page(host, body, &full);
    if (!got) return std::unexpected(HostingError{HostingError::Kind::Parse, host});
    rows.insert(rows.end(), std::make_move_iterator(got->begin()), std::make_move_iterator(got->end()));
    if (!full) break;
  }
  return rows;
}

}  // namespace zq::gitops::hosting
