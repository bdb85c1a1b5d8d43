#pragma once
// The repositories an access token can see on GitHub, GitLab or Gitee.
//
// One blocking call lists every page of the account's repositories through
// the service's REST API (one net::Session per call). The token travels
// only in its service's header (GitHub, GitLab) or query parameter (Gitee);
// redirects are never followed, so it never reaches a second host; TLS is
// verified against the system's roots; plain http is refused unless it stays
// on this machine. Error texts never hold the request address.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zq::gitops::hosting {

enum class Host : std::uint8_t { GitHub, GitLab, Gitee };

// "GitHub", "GitLab", "Gitee": the name in error texts.
std::string_view display_name(Host host) noexcept;
// The provider text of an API key, ASCII letters lower-cased, exactly
// "github", "gitlab" or "gitee" (no trimming); anything else gives none.
std::optional<Host> from_provider(std::string_view provider) noexcept;

// The public hosts.
inline constexpr std::string_view kGitHubApiHost = "api.github.com";
inline constexpr std::string_view kGitLabHost = "gitlab.com";
inline constexpr std::string_view kGiteeHost = "gitee.com";

inline constexpr std::string_view kUserAgent = "Torvanel/0.5.0";
inline constexpr std::size_t kPageSize = 100;
inline constexpr unsigned kMaxPages = 30;

struct RemoteRepo {
  std::string name;
  std::string group;  // empty when the answer names no owner
  std::string full_name;
  std::string ssh_url;
  std::string https_url;
  std::optional<std::string> default_branch;
  std::optional<std::string> description;
  bool is_private = false;
  bool fork = false;
  bool archived = false;
  std::optional<std::string> pushed_at;  // as the service wrote it

  friend bool operator==(const RemoteRepo&, const RemoteRepo&) = default;
};

struct HostingError {
  enum class Kind : std::uint8_t {
    Unauthorized,  // 401
    Forbidden,     // 403 or 429: `text` is the service's message or the code
    Status,        // any other status but 200
    Parse,         // a 200 whose body is not a JSON array
    Network,       // no client, or the request failed: `text` says why
  };
  Kind kind = Kind::Network;
  Host host = Host::GitHub;
  std::uint16_t status = 0;  // Status
  std::string text;          // Forbidden, Network

  // "Token 无效或已过期", "Token 没有读取仓库列表的权限，或请求过于频繁：{}",
  // "{} 返回错误 {}", "无法解析 {} 返回的数据", "连不上 {}：{}".
  std::string message() const;
};

template <class T>
using HostingResult = std::expected<T, HostingError>;

// Tests only: a loopback server standing in for the public hosts. It takes
// the place of "https://" + public host in every address built without a
// base (and of Gitee's, which never uses one).
struct Endpoint {
  std::string scheme = "http";
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string origin() const;  // "scheme://host:port"
};

struct Limits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds request{30'000};  // each whole request
};

struct Options {
  std::optional<Endpoint> endpoint;
  Limits limits;
};

// The listing address (without query) for the service and the base address
// as the API key holds it (trimmed here; trailing "/" removed; empty is none).
std::string list_address(Host host, std::optional<std::string_view> base,
                         const std::optional<Endpoint>& endpoint = std::nullopt);

// True for https:// addresses, and for http:// ones whose host is
// 127.0.0.1, ::1 or localhost. Read with libcurl's own URL parser, the one
// the request goes through.
bool allowed_address(std::string_view address);

// One page's body: the rows of the elements that map, in order; none when
// the body is not a JSON array as the strict reader of outside JSON
// (zq/core/json_read.hpp) takes it: no repeated keys, no nesting past its
// cap, exact integers, valid UTF-8. Elements lacking a required member are left
// out. `full_page` is set to whether the array had kPageSize elements or more.
std::optional<std::vector<RemoteRepo>> parse_page(Host host, std::string_view body, bool* full_page = nullptr);

// The words of a refusal (403, 429): the "message" of a JSON object body,
// else the status in decimal. The body is read as strictly as a page.
std::string refusal_text(std::string_view body, long status);

// Every page of the token's repositories (at most kMaxPages), or the first
// error; an error drops the rows of earlier pages. Blocking.
HostingResult<std::vector<RemoteRepo>> list_repos(Host host, std::optional<std::string_view> base,
                                                  std::string_view token, const Options& options = {});

}  // namespace zq::gitops::hosting
