// Repository records and group folders: reading `git_repo` items with their
// device-local values, the legacy group migration, the root and clone
// folders, the HTTPS credential of a remote, and the probe of one folder.

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/groups.hpp>
#include <zq/app/repos.hpp>
#include <zq/app/white_space.hpp>
#include <zq/core/http_client.hpp>
#include <zq/core/secret_bytes.hpp>
#include <zq/core/text_case.hpp>
#include <zq/core/unicode.hpp>
#include <zq/core/vault.hpp>
#include <zq/gitops/url.hpp>

namespace zq::app::repos {
namespace {

// A body member that is a string not blank after trimming, trimmed.
std::optional<std::string> trimmed_text(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  std::string_view t = trim_white_space(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> non_empty(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}

// A text that could add a field or a line to git's credential answer
// ("key=value" lines): "=", white space or a control character.
bool unfit_for_credential(std::string_view s) {
  for (unsigned char c : s)
    if (c == '=' || c < 0x20 || c == 0x7f) return true;
  return core::has_white_space(s);
}

// The host of a credential scope "scheme://host[:port]", without the port.
std::string scope_host(std::string_view scope) {
  auto start = scope.find("://");
  std::string_view host = start == std::string_view::npos ? scope : scope.substr(start + 3);
  const auto colon = host.rfind(':');
  if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) host = host.substr(0, colon);
  return std::string(host);
}

// The service of an API key: the provider's ASCII-lower-cased text exactly.
enum class Service { github, gitlab, gitee, other };
Service service_of(std::string_view provider) {
  std::string s(provider);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (s == "github") return Service::github;
  if (s == "gitlab") return Service::gitlab;
  if (s == "gitee") return Service::gitee;
  return Service::other;
}

}  // namespace

vault::VaultResult<std::vector<RepoGroup>> load_groups(vault::Vault& vault) {
  auto listed = groups::load(vault, groups::GroupKind::repo);
  if (!listed) return std::unexpected(listed.error());
  std::vector<RepoGroup> out;
  out.reserve(listed->size());
  for (auto& g : *listed) {
    auto dir = vault.device_local(g.id, kCloneDir);
    if (!dir) return std::unexpected(dir.error());
    out.push_back(RepoGroup{std::move(g.id), std::move(g.name), non_empty(std::move(*dir))});
  }
  return out;
}

vault::VaultResult<std::vector<Repo>> load_repos(vault::Vault& vault) {
  auto group_list = load_groups(vault);
  if (!group_list) return std::unexpected(group_list.error());
  auto summaries = vault.list(vault::ItemType::GitRepo);
  if (!summaries) return std::unexpected(summaries.error());

  struct Keyed {
    std::optional<std::string> group_key;
    std::string name_key;
    Repo repo;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(summaries->size());
  for (auto& s : *summaries) {
    auto item = vault.get_item(s.id);
    if (!item) return std::unexpected(item.error());
    const auto& body = item->data;
    Repo r;
    r.id = s.id;
    r.name = s.title;
    r.tags = s.tags;
    r.updated_at = s.updated_at;
    const auto group_id = trimmed_text(body, "group_id");
    r.url = trimmed_text(body, "url").value_or(std::string());
    r.default_branch = trimmed_text(body, "default_branch");
    r.auth_ref = trimmed_text(body, "auth_ref");
    r.notes = trimmed_text(body, "notes");
    if (group_id) {
      auto g = std::find_if(group_list->begin(), group_list->end(),
                            [&](const RepoGroup& x) { return x.id == *group_id; });
      if (g != group_list->end()) r.group = *g;
    }
    auto local = vault.device_local(r.id, kLocalPath);
    if (!local) return std::unexpected(local.error());
    auto auto_pull = vault.device_local(r.id, kAutoPull);
    if (!auto_pull) return std::unexpected(auto_pull.error());
    auto hidden = vault.device_local(r.id, kHidden);
    if (!hidden) return std::unexpected(hidden.error());
    r.local_path = non_empty(std::move(*local));
    r.auto_pull = *auto_pull != std::optional<std::string>("0");
    r.hidden = *hidden == std::optional<std::string>("1");

    Keyed k;
    if (r.group) k.group_key = core::to_lower(r.group->name);
    k.name_key = core::to_lower(r.name);
    k.repo = std::move(r);
    keyed.push_back(std::move(k));
  }
  // None sorts before every group name (optional's ordering).
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.group_key != b.group_key) return a.group_key < b.group_key;
    return a.name_key < b.name_key;
  });
  std::vector<Repo> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.repo));
  return out;
}

vault::VaultResult<bool> migrate_legacy_groups(vault::Vault& vault) {
  auto summaries = vault.list(vault::ItemType::GitRepo);
  if (!summaries) return std::unexpected(summaries.error());
  bool changed = false;
  for (const auto& s : *summaries) {
    auto item = vault.get_item(s.id);
    if (!item) return std::unexpected(item.error());
    if (!item->data.is_object() || !item->data.contains("group")) continue;
    nlohmann::json body = item->data;
    const nlohmann::json legacy = body["group"];
    body.erase("group");
    const bool legacy_usable = legacy.is_string() && !trim_white_space(legacy.get_ref<const std::string&>()).empty();
    if (legacy_usable && !trimmed_text(body, "group_id")) {
      auto id = groups::ensure(vault, groups::GroupKind::repo,
                               trim_white_space(legacy.get_ref<const std::string&>()));
      if (!id) return std::unexpected(id.error());
      body["group_id"] = *id;
    }
    auto saved = vault.update_item(s.id, body);
    if (!saved) return std::unexpected(saved.error());
    changed = true;
  }
  return changed;
}

fs::path home() {
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') return fs::path(h);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return fs::path(found->pw_dir);
  return fs::path("/");
}

fs::path expand(std::string_view typed) {
  std::string_view t = trim_white_space(typed);
  if (t.empty()) return {};
  if (t[0] == '~' && (t.size() == 1 || t[1] == '/' || t[1] == '\\')) {
    std::string_view rest = t.substr(1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    return home() / fs::path(std::string(rest));
  }
  return fs::path(std::string(t));
}

fs::path effective_root(App& app) {
  std::optional<std::string> root;
  {
    AppState& st = app.state();
    std::lock_guard lock(st.settings_mutex);
    root = st.settings.repo_root;
  }
  if (root && !trim_white_space(*root).empty()) return expand(*root);
  return home() / "code";
}

std::optional<fs::path> clone_target(const fs::path& root, const Repo& repo) {
  if (repo.local_path) return fs::path(*repo.local_path);
  // The group's own folder, else the root with the group's name as folders.
  const bool own_dir = repo.group && repo.group->clone_dir;
  const fs::path base = own_dir ? fs::path(*repo.group->clone_dir) : root;
  const std::string_view group = repo.group && !own_dir ? std::string_view(repo.group->name) : std::string_view();
  auto target = gitops::url::target_path(base, group, repo.name);
  if (!target) return std::nullopt;
  // Record and group names come from sync, imports and hosting listings: no
  // folder below the chosen one may be a ".git", which would make its parent
  // a repository configured by whoever wrote the clone's tree.
  for (const auto& part : target->lexically_relative(base))
    if (gitops::url::names_git_dir(part.native())) return std::nullopt;
  return target;
}

std::optional<gitops::Credential> credential_for(vault::Vault& vault, std::string_view url,
                                                 const std::optional<std::string>& auth_ref) {
  auto scope = gitops::url::credential_scope(url);
  if (!scope || !auth_ref) return std::nullopt;
  // A token never travels in clear: https only, plain http to this machine alone.
  if (!scope->starts_with("https://") && !net::names_loopback(*scope)) return std::nullopt;
  auto item = vault.get_item(*auth_ref);
  if (!item || item->type != vault::ItemType::ApiKey || item->deleted) return std::nullopt;

  // The key's secret is copied into a wiped buffer at once; the decrypted
  // body's own copy is wiped before it goes.
  struct WipeKey {
    nlohmann::json& body;
    ~WipeKey() {
      if (!body.is_object()) return;
      if (auto k = body.find("key"); k != body.end() && k->is_string()) {
        auto& s = k->get_ref<std::string&>();
        core::secure_wipe(s.data(), s.size());
      }
    }
  } wipe{item->data};

  auto provider = trimmed_text(item->data, "provider");
  if (!provider) return std::nullopt;
  const Service service = service_of(*provider);
  std::string username;
  std::string service_host;
  switch (service) {
    case Service::github: username = "x-access-token", service_host = "github.com"; break;
    case Service::gitlab: username = "oauth2", service_host = "gitlab.com"; break;
    default: return std::nullopt;
  }

  // A synced record may name any host: the token goes only to the service
  // it belongs to.
  const std::string remote_host = scope_host(*scope);
  bool host_ok = remote_host == service_host;
  if (!host_ok) {
    if (auto base = trimmed_text(item->data, "base_url")) {
      auto base_scope = gitops::url::credential_scope(*base);
      host_ok = base_scope && !remote_host.empty() && scope_host(*base_scope) == remote_host;
    }
  }
  if (!host_ok) return std::nullopt;
  if (unfit_for_credential(*scope) || unfit_for_credential(username)) return std::nullopt;

  if (!item->data.is_object()) return std::nullopt;
  auto k = item->data.find("key");
  if (k == item->data.end() || !k->is_string()) return std::nullopt;
  std::string_view key = trim_white_space(k->get_ref<const std::string&>());
  if (key.empty() || unfit_for_credential(key)) return std::nullopt;
  return gitops::Credential{*scope, std::move(username), core::SecretBytes::from_string(key)};
}

Probe probe(const fs::path& folder) {
  Probe p;
  p.state = gitops::ops::local_state(folder);
  if (p.state != LocalState::ok) return p;
  auto st = gitops::ops::status(folder);
  if (st)
    p.status = std::move(*st);
  else
    p.error = st.error().message();
  return p;
}

}  // namespace zq::app::repos
