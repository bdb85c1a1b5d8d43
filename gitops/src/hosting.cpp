// Hosting listings, the pure half: service names, error texts, listing
// addresses and the mapping of one page's JSON to rows. The requests are
// hosting_client.cpp's.

#include <zq/gitops/hosting.hpp>

#include <nlohmann/json.hpp>

#include <zq/core/json_read.hpp>
#include <zq/core/unicode.hpp>

namespace zq::gitops::hosting {
namespace {

using nlohmann::json;

constexpr std::string_view kGitHubEnterpriseSuffix = "/api/v3";
constexpr std::string_view kGitLabApiSuffix = "/api/v4";

// A member that is a string, else none.
std::optional<std::string> text(const json& o, const char* key) {
  // A missing member, a JSON null and a value of another type all give none, so one odd field
  // cannot make the conversion throw.
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A string member of a nested object ("owner" → "login"), else the empty text.
std::string nested_text(const json& o, const char* outer, const char* inner) {
  auto it = o.find(outer);
  if (it == o.end() || !it->is_object()) return {};
  return text(*it, inner).value_or(std::string());
}

// Only a JSON true counts; a missing member, null, or the text "true" gives false.
bool flag(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> non_empty(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}

// Name, full name and both clone addresses are required, and without one of them the element
// yields no row. The other members are optional and fall back to none, empty or false.
std::optional<RemoteRepo> github_row(const json& e) {
  auto name = text(e, "name");
  auto full_name = text(e, "full_name");
  auto ssh_url = text(e, "ssh_url");
  auto https_url = text(e, "clone_url");
  if (!name || !full_name || !ssh_url || !https_url) return std::nullopt;
  RemoteRepo r;
  r.name = std::move(*name);
  r.group = nested_text(e, "owner", "login");
  r.full_name = std::move(*full_name);
  r.ssh_url = std::move(*ssh_url);
  r.https_url = std::move(*https_url);
  r.default_branch = text(e, "default_branch");
  r.description = text(e, "description");  // an empty text stays
  r.is_private = flag(e, "private");
  r.fork = flag(e, "fork");
  r.archived = flag(e, "archived");
  r.pushed_at = text(e, "pushed_at");
  return r;
}

std::optional<RemoteRepo> gitlab_row(const json& e) {
  auto name = text(e, "path");
  auto full_name = text(e, "path_with_namespace");
  auto ssh_url = text(e, "ssh_url_to_repo");
  auto https_url = text(e, "http_url_to_repo");
  if (!name || !full_name || !ssh_url || !https_url) return std::nullopt;
  RemoteRepo r;
  r.name = std::move(*name);
  r.group = nested_text(e, "namespace", "full_path");
  r.full_name = std::move(*full_name);
  r.ssh_url = std::move(*ssh_url);
  r.https_url = std::move(*https_url);
  r.default_branch = text(e, "default_branch");
  // Unlike in the GitHub row, an empty description becomes none here.
  r.description = non_empty(text(e, "description"));
  const auto visibility = text(e, "visibility");
  // Anything other than "public" counts as private, "internal" included. With no visibility in the
  // answer the row is not marked private.
  r.is_private = visibility && *visibility != "public";
  const auto forked = e.find("forked_from_project");
  // A fork is recognised by the parent object being there; its content is not read, and an
  // explicit null means no fork.
  r.fork = forked != e.end() && !forked->is_null();
  r.archived = flag(e, "archived");
  r.pushed_at = text(e, "last_activity_at");
  return r;
}

std::optional<RemoteRepo> gitee_row(const json& e) {
  auto name = text(e, "path");
  auto full_name = text(e, "full_name");
  auto ssh_url = text(e, "ssh_url");
  if (!name || !full_name || !ssh_url) return std::nullopt;
  RemoteRepo r;
  r.name = std::move(*name);
  r.group = nested_text(e, "namespace", "path");
  // The HTTPS address is built from the full name instead of being read, so "team/app" ends up as
  // "/team/app.git" on the host. This must come before full_name is moved from on the next line.
  r.https_url = "https://" + std::string(kGiteeHost) + "/" + *full_name + ".git";
  r.full_name = std::move(*full_name);
  r.ssh_url = std::move(*ssh_url);
  r.default_branch = text(e, "default_branch");
  r.description = non_empty(text(e, "description"));
  r.is_private = flag(e, "private");
  r.fork = flag(e, "fork");
  r.archived = false;
  r.pushed_at = text(e, "pushed_at");
  return r;
}

// The base as the key holds it: trimmed, every trailing "/" removed.
std::optional<std::string> normalized_base(std::optional<std::string_view> base) {
  if (!base) return std::nullopt;
  std::string_view b = core::trim_white_space(*base);
  while (!b.empty() && b.back() == '/') b.remove_suffix(1);
  // A base of only blanks or slashes counts as not given, so the caller falls back to the public
  // service.
  if (b.empty()) return std::nullopt;
  return std::string(b);
}

// An endpoint, when given, replaces the scheme, host and port of the public service; the callers
// append the same path either way.
std::string public_root(std::string_view host, const std::optional<Endpoint>& endpoint) {
  if (endpoint) return endpoint->origin();
  return "https://" + std::string(host);
}

}  // namespace

std::string_view display_name(Host host) noexcept {
  switch (host) {
    case Host::GitHub: return "GitHub";
    case Host::GitLab: return "GitLab";
    case Host::Gitee: return "Gitee";
  }
  // Reached only with a value outside the enumeration.
  return "GitHub";
}

std::optional<Host> from_provider(std::string_view provider) noexcept {
  // Letter case is ignored for ASCII, so "GitHub" and "github" match alike. Blanks are not
  // trimmed, and an unknown name gives none instead of a default.
  std::string lower(provider);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "github") return Host::GitHub;
  if (lower == "gitlab") return Host::GitLab;
  if (lower == "gitee") return Host::Gitee;
  return std::nullopt;
}

std::string HostingError::message() const {
  const std::string service(display_name(host));
  switch (kind) {
    case Kind::Unauthorized: return "Token 无效或已过期";
    // Here, as for Network, text supplies the detail after the colon; the other named kinds ignore
    // it.
    case Kind::Forbidden: return "Token 没有读取仓库列表的权限，或请求过于频繁：" + text;
    case Kind::Status: return service + " 返回错误 " + std::to_string(status);
    case Kind::Parse: return "无法解析 " + service + " 返回的数据";
    case Kind::Network: return "连不上 " + service + "：" + text;
  }
  return text;
}

// The port is written even when it is the scheme's default, so https on 443 still ends in ":443".
std::string Endpoint::origin() const { return scheme + "://" + host + ":" + std::to_string(port); }

// A usable base takes precedence over the endpoint, which only stands in for the public host. For
// Gitee the base has no effect. The result has no query part; paging is not added here.
std::string list_address(Host host, std::optional<std::string_view> base, const std::optional<Endpoint>& endpoint) {
  const auto b = normalized_base(base);
  switch (host) {
    case Host::GitHub: {
      std::string root;
      if (!b) {
        root = public_root(kGitHubApiHost, endpoint);
      } else if (b->find(kGitHubApiHost) != std::string::npos || b->ends_with(kGitHubEnterpriseSuffix)) {
        root = *b;
      } else {
        // Any other base is taken as the root of a self-hosted server, so "/api/v3" is added: a
        // base of "host/" is normalized to "host" and yields "host/api/v3/user/repos".
        root = *b + std::string(kGitHubEnterpriseSuffix);
      }
      return root + "/user/repos";
    }
    case Host::GitLab: {
      std::string root = b ? *b : public_root(kGitLabHost, endpoint);
      // The suffix is removed before it is added again, so "host" and "host/api/v4/" both lead to
      // "host/api/v4/projects" and it never appears twice.
      if (root.ends_with(kGitLabApiSuffix)) root.resize(root.size() - kGitLabApiSuffix.size());
      return root + std::string(kGitLabApiSuffix) + "/projects";
    }
    case Host::Gitee: return public_root(kGiteeHost, endpoint) + "/api/v5/user/repos";
  }
  return {};
}

// None means the body was not a JSON array; an empty array gives an empty list, which is a valid
// page. On none, full_page is left as it was, so look at it only after a result.
std::optional<std::vector<RemoteRepo>> parse_page(Host host, std::string_view body, bool* full_page) {
  auto parsed = core::json_read::parse(body);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  const json& page = *parsed;
  // Counts the elements received, not the rows kept. Otherwise a full page with one unusable
  // element would look like the last one, and the listing could end early.
  if (full_page != nullptr) *full_page = page.size() >= kPageSize;
  std::vector<RemoteRepo> rows;
  rows.reserve(page.size());
  for (const auto& e : page) {
    // An element that is no object, or lacks a required member, is skipped and the rest of the
    // page is still used.
    if (!e.is_object()) continue;
    std::optional<RemoteRepo> row;
    switch (host) {
      case Host::GitHub: row = github_row(e); break;
      case Host::GitLab: row = gitlab_row(e); break;
      case Host::Gitee: row = gitee_row(e); break;
    }
    if (row) rows.push_back(std::move(*row));
  }
  return rows;
}

// Prefers the service's own "message" text. A body that is not a JSON object, or has no such
// string, gives the status number instead, so 403 with an HTML page becomes "403".
std::string refusal_text(std::string_view body, long status) {
  if (auto parsed = core::json_read::parse(body); parsed && parsed->is_object()) {
    auto it = parsed->find("message");
    if (it != parsed->end() && it->is_string()) return it->get<std::string>();
  }
  return std::to_string(status);
}

}  // namespace zq::gitops::hosting
