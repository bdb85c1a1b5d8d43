// Hosting listings, the requests: one net::Session per listing, the pages
// fetched one after another, each answer judged by its status.

#include <cstring>
#include <utility>

#include <zq/core/http_client.hpp>
#include <zq/core/secret_bytes.hpp>
#include <zq/gitops/hosting.hpp>

namespace zq::gitops::hosting {
namespace {

constexpr std::string_view kClientFailed = "无法创建 HTTP 客户端";
constexpr std::string_view kInsecure = "只允许 https 地址（明文 http 仅限本机回环地址）";
constexpr std::string_view kTimedOut = "请求超时";
constexpr std::string_view kTooLarge = "仓库列表的回复超过 16 MiB，已放弃";

// A text that may hold the token (Gitee's request address), wiped when dropped.
struct WipedText {
  std::string text;
  WipedText() = default;
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { core::secure_wipe(text.data(), text.size()); }
};

// The query of one page, in the service's order.
void build_query(Host host, unsigned page, std::string_view token, std::string& out) {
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
    net::append_percent_encoded(params[i].second, out);
  }
}

bool add_headers(Host host, std::string_view token, net::HeaderList& headers) {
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
std::string failure_text(const net::NetError& e, std::string_view address, std::string_view token) {
  if (e.kind == net::NetErrorKind::timeout) return std::string(kTimedOut);
  if (e.kind == net::NetErrorKind::too_large) return std::string(kTooLarge);
  if (e.socket_call && e.os_error != 0) return system_text(e.os_error);
  const std::string& d = e.detail;
  const auto path_at = address.find('/', address.find("://") == std::string_view::npos ? 0 : address.find("://") + 3);
  const std::string_view path = path_at == std::string_view::npos ? std::string_view() : address.substr(path_at);
  const bool quotes = (!token.empty() && d.find(token) != std::string::npos) ||
                      (!path.empty() && d.find(path) != std::string::npos);
  if (!d.empty() && !quotes) return d;
  return e.summary;
}

HostingError network(Host host, std::string text) {
  HostingError e;
  e.kind = HostingError::Kind::Network;
  e.host = host;
  e.text = std::move(text);
  return e;
}

// A page of 100 rows is a few hundred KiB; a server sending more than this
// is not a listing, and must not grow the worker's memory without end
// (kTooLarge names this figure).
constexpr std::size_t kMaxBody = 16u << 20;

}  // namespace

bool allowed_address(std::string_view address) { return net::secure_or_loopback(address); }

HostingResult<std::vector<RemoteRepo>> list_repos(Host host, std::optional<std::string_view> base,
                                                  std::string_view token, const Options& options) {
  const std::string address = list_address(host, base, options.endpoint);
  // Checked before anything is sent: the token must not travel in clear.
  if (!allowed_address(address)) return std::unexpected(network(host, std::string(kInsecure)));

  auto session = net::Session::create();
  net::HeaderList headers;
  if (!session || !add_headers(host, token, headers)) return std::unexpected(network(host, std::string(kClientFailed)));

  std::vector<RemoteRepo> rows;
  std::string body;
  for (unsigned page = 1; page <= kMaxPages; ++page) {
    WipedText request;
    request.text = address;
    build_query(host, page, token, request.text);
    body.clear();
    // A 3xx is an answer: the token never follows it.
    const auto done = session->perform({.url = request.text,
                                        .headers = &headers,
                                        .limits = {.connect = options.limits.connect, .total = options.limits.request},
                                        .max_body = kMaxBody},
                                       body);
    if (!done) return std::unexpected(network(host, failure_text(done.error(), address, token)));

    const long status = done->status;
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
