#include <zq/gitops/repo_config.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace zq::gitops::repo_config {
namespace {

using namespace std::string_view_literals;

bool is_helper(std::string_view key) { return key.starts_with("credential.") && key.ends_with(".helper"); }

// The value given in place of a repository's when the user has none.
std::string_view harmless(std::string_view key) {
  if (key == "core.sshcommand") return "ssh";
  if (key.ends_with(".required")) return "false";
  return "";  // no ask-pass program, no filter
}

}  // namespace

bool from_repository(std::string_view scope) { return scope == "local" || scope == "worktree"; }

std::vector<Entry> parse(std::string_view text) {
  std::vector<Entry> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t scope_end = text.find('\0', at);
    if (scope_end == std::string_view::npos) break;
    const std::size_t end = text.find('\0', scope_end + 1);
    if (end == std::string_view::npos) break;
    const std::string_view item = text.substr(scope_end + 1, end - scope_end - 1);
    const std::size_t nl = item.find('\n');
    Entry e{std::string(text.substr(at, scope_end - at)), std::string(item.substr(0, nl)), {}};
    if (nl != std::string_view::npos)
      e.value = std::string(item.substr(nl + 1));
    else
      e.no_value = true;
    out.push_back(std::move(e));
    at = end + 1;
  }
  return out;
}

Pins pinned(const std::vector<Entry>& entries) {
  Pins out;
  std::vector<std::string>& args = out.args;
  auto pin = [&](std::string_view key, std::string_view value) {
    // "-c" splits at the first "=": such a key cannot be given back.
    if (key.find('=') != std::string_view::npos || key.empty()) return;
    args.emplace_back("-c");
    args.push_back(std::string(key) + "=" + std::string(value));
  };

  bool repo_helpers = false;
  bool repo_proxy = false;
  std::vector<std::string> done;
  for (const Entry& e : entries) {
    if (is_helper(e.key)) {
      repo_helpers |= from_repository(e.scope);
      continue;
    }
    if (e.key == "core.gitproxy") {
      repo_proxy |= from_repository(e.scope);
      continue;
    }
    if (std::find(done.begin(), done.end(), e.key) != done.end()) continue;
    done.push_back(e.key);
    // Single-valued: git takes the last value it reads, the command line last of all.
    const Entry* last = nullptr;
    const Entry* users = nullptr;
    for (const Entry& f : entries) {
      if (f.key != e.key) continue;
      last = &f;
      if (!from_repository(f.scope)) users = &f;
    }
    if (from_repository(last->scope)) pin(e.key, users != nullptr ? std::string_view(users->value) : harmless(e.key));
  }
  if (repo_helpers) {
    // An empty helper clears the list gathered so far; then the user's own again.
    pin("credential.helper", "");
    for (const Entry& e : entries)
      if (is_helper(e.key) && !from_repository(e.scope)) pin(e.key, e.value);
  }
  out.git_protocol = !repo_proxy;
  return out;
}

namespace {

// A key as git lists it: section and variable lower-cased, the subsection
// (between the first and the last dot) as written.
struct Parts {
  std::string_view section, sub, var;
  bool has_sub = false;
};

Parts split(std::string_view key) {
  const std::size_t first = key.find('.');
  if (first == std::string_view::npos) return {key, {}, {}, false};
  const std::size_t last = key.rfind('.');
  if (first == last) return {key.substr(0, first), {}, key.substr(last + 1), false};
  return {key.substr(0, first), key.substr(first + 1, last - first - 1), key.substr(last + 1), true};
}

template <std::size_t N>
bool among(std::string_view v, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Git's default where an empty value would not mean it (a number, a value
// other than false, an enumeration that refuses ""); keys git may read during
// fetch or pull. Any other key the repository sets gets "" when the user has
// no value: unset for a text, false for a boolean.
constexpr std::pair<std::string_view, std::string_view> kDefaults[] = {
    {"http.sslverify", "true"},           {"http.postbuffer", "1048576"},
    {"http.maxrequests", "5"},            {"http.minsessions", "1"},
    {"http.lowspeedlimit", "0"},          {"http.lowspeedtime", "0"},
    {"http.followredirects", "initial"},  {"core.sshcommand", "ssh"},
    {"core.compression", "-1"},           {"core.bigfilethreshold", "512m"},
    {"core.deltabasecachelimit", "96m"},  {"core.abbrev", "auto"},
    {"core.checkstat", "default"},        {"index.version", "3"},
    {"gc.auto", "6700"},                  {"gc.autopacklimit", "50"},
    {"maintenance.auto", "true"},         {"fetch.unpacklimit", "100"},
    {"transfer.unpacklimit", "100"},      {"fetch.parallel", "1"},
    {"submodule.fetchjobs", "1"},         {"fetch.output", "full"},
    {"fetch.negotiationalgorithm", "default"}, {"fetch.showforcedupdates", "true"},
    {"checkout.workers", "1"},            {"diff.renamelimit", "1000"},
    {"merge.renamelimit", "7000"},        {"merge.stat", "true"},
    {"protocol.version", "2"},            {"ssh.variant", "auto"},
    {"pull.twohead", "ort"},              {"pull.octopus", "octopus"},
};

std::optional<std::string_view> git_default(std::string_view key) {
  for (const auto& [k, v] : kDefaults)
    if (k == key) return v;
  const Parts p = split(key);
  if (p.section == "filter" && p.var == "required") return "false"sv;
  return std::nullopt;
}

// File settings of the TLS layer: an empty value is not git's default (it
// names no file), so only the user's own value can stand in for the
// repository's.
constexpr std::array kUsersOnly = {"sslcainfo"sv,      "sslcapath"sv,  "sslcert"sv,    "sslkey"sv,
                                   "sslbackend"sv,     "pinnedpubkey"sv, "sslcipherlist"sv,
                                   "proxysslcainfo"sv, "proxysslcert"sv, "proxysslkey"sv};

// Lists that an empty value clears (git's documentation says so for each).
constexpr std::array kClearable = {"extraheader"sv, "curloptresolve"sv};

// Keys git offers no way to override from the command line: additive lists
// an empty value would add to (insteadOf rewrites addresses, the longest
// match wins), settings git reads from the repository's own file only, and
// a remote helper an empty name would still start.
bool never_overridable(std::string_view key) {
  const Parts p = split(key);
  if (p.section == "url" && p.has_sub) return p.var == "insteadof" || p.var == "pushinsteadof";
  if (p.section == "remote" && p.has_sub) return p.var == "vcs";
  return key == "core.worktree";
}

struct Listing {
  const std::vector<Entry>& entries;

  // The user's values of `key` (every scope but the repository's), in order.
  std::vector<const Entry*> users(std::string_view key) const {
    std::vector<const Entry*> out;
    for (const Entry& e : entries)
      if (e.key == key && !from_repository(e.scope)) out.push_back(&e);
    return out;
  }
  const Entry* users_last(std::string_view key) const {
    auto all = users(key);
    return all.empty() ? nullptr : all.back();
  }
};

}  // namespace

bool kept(std::string_view key) {
  const Parts p = split(key);
  if (p.section == "core" && !p.has_sub) {
    static constexpr std::array vars = {
        // Read from the repository's own file when git starts; written by init.
        "repositoryformatversion"sv,
        // Written by init after probing the file system: how the index
        // compares files, whether reflogs are kept, the layout (bare or not).
        "filemode"sv, "bare"sv, "logallrefupdates"sv, "ignorecase"sv, "precomposeunicode"sv, "symlinks"sv,
        // The shape of the work tree a pull writes: a sparse checkout stays
        // sparse, line endings stay as this work tree was checked out.
        "sparsecheckout"sv, "sparsecheckoutcone"sv, "autocrlf"sv, "eol"sv};
    return among(p.var, vars);
  }
  // Object format, worktree config, partial clone: read from the repository's
  // own file when git starts, so the command line could not change them.
  if (p.section == "extensions") return !p.has_sub;
  if (p.section == "remote" && p.has_sub) {
    static constexpr std::array vars = {
        // The remote's addresses; a credential is judged apart, on the
        // address the run really uses.
        "url"sv, "pushurl"sv,
        // Which refs fetch brings and how: refspecs, tags, pruning, mirrors,
        // and the remotes a fetch of all leaves out.
        "fetch"sv, "push"sv, "tagopt"sv, "prune"sv, "prunetags"sv, "mirror"sv, "skipdefaultupdate"sv,
        "skipfetchall"sv,
        // A partial clone fetches the objects it lacks from this remote.
        "promisor"sv, "partialclonefilter"sv};
    return among(p.var, vars);
  }
  // Branch tracking: the remote and branch a pull takes.
  if (p.section == "branch" && p.has_sub) return p.var == "remote" || p.var == "merge";
  // The identity of the reflog entries a pull writes.
  if (p.section == "user" && !p.has_sub) return p.var == "name" || p.var == "email";
  // Includes: what they bring in is listed and judged key by key.
  if (p.section == "include" && !p.has_sub) return p.var == "path";
  if (p.section == "includeif" && p.has_sub) return p.var == "path";
  return false;
}

std::expected<Pins, std::string> vetted(const std::vector<Entry>& entries, const NetworkRun& run) {
  Pins out;
  const Listing listing{entries};
  auto pin = [&](std::string_view key, std::string_view value, bool no_value = false) {
    out.args.emplace_back("-c");
    out.args.push_back(no_value ? std::string(key) : std::string(key) + "=" + std::string(value));
  };
  auto pin_entry = [&](std::string_view key, const Entry& e) { pin(key, e.value, e.no_value); };
  // "-c" splits at the first "=", and an empty key is no key.
  auto expressible = [](std::string_view key) { return !key.empty() && key.find('=') == std::string_view::npos; };

  bool repo_helpers = false;
  std::vector<std::string_view> done;
  for (const Entry& e : entries) {
    if (!from_repository(e.scope)) continue;
    const std::string_view key = e.key;
    if (std::find(done.begin(), done.end(), key) != done.end()) continue;
    done.push_back(key);
    if (kept(key)) continue;
    const Parts p = split(key);
    if (is_helper(key)) {
      // Cleared below by one empty helper, which applies to every address.
      repo_helpers = true;
      continue;
    }
    if (key == "core.gitproxy") {
      // First match wins and cannot be cleared: git:// is refused instead.
      out.git_protocol = false;
      continue;
    }
    if (never_overridable(key) || !expressible(key)) return std::unexpected(std::string(key));

    const bool per_url = p.section == "http" && p.has_sub;
    const std::string generic = per_url ? "http." + std::string(p.var) : std::string();
    if (p.section == "http" && among(p.var, kClearable)) {
      pin(key, "");
      auto own = listing.users(key);
      if (own.empty() && per_url) own = listing.users(generic);
      for (const Entry* u : own) pin_entry(key, *u);
      continue;
    }
    // Single-valued: git takes the last value it reads, the command line last
    // of all; a later value of the user's own (given with "-c") wins anyway.
    const Entry* last = nullptr;
    for (const Entry& f : entries)
      if (f.key == key) last = &f;
    if (!from_repository(last->scope)) continue;

    const Entry* own = listing.users_last(key);
    const bool proxy_key = (p.section == "http" && p.var == "proxy") || (p.section == "remote" && p.has_sub && p.var == "proxy");
    if (own == nullptr && per_url) own = listing.users_last(generic);
    if (own == nullptr && p.section == "remote" && p.has_sub && (p.var == "proxy" || p.var == "proxyauthmethod"))
      own = listing.users_last("http." + std::string(p.var));
    if (own != nullptr) {
      pin_entry(key, *own);
    } else if (proxy_key) {
      pin(key, run.env_proxy);  // "" turns proxies off, the environment's too
    } else if (auto d = git_default(per_url ? std::string_view(generic) : key)) {
      pin(key, *d);
    } else if (p.section == "http" && among(p.var, kUsersOnly)) {
      return std::unexpected(std::string(key));
    } else {
      pin(key, "");
    }
  }
  if (repo_helpers) {
    // An empty helper clears the list gathered so far; then the user's own again.
    pin("credential.helper", "");
    for (const Entry& e : entries)
      if (is_helper(e.key) && !from_repository(e.scope) && expressible(e.key)) pin_entry(e.key, e);
  }
  if (run.verify_tls) {
    pin("http.sslverify", "true");
    std::vector<std::string_view> seen;
    for (const Entry& e : entries) {
      const Parts p = split(e.key);
      if (p.section != "http" || !p.has_sub || p.var != "sslverify") continue;
      if (std::find(seen.begin(), seen.end(), e.key) != seen.end()) continue;
      seen.push_back(e.key);
      if (!expressible(e.key)) return std::unexpected(e.key);
      pin(e.key, "true");
    }
  }
  return out;
}

}  // namespace zq::gitops::repo_config
