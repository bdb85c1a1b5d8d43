#include <zq/gitops/repo_config.hpp>

#include <algorithm>

namespace zq::gitops::repo_config {
namespace {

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
    if (nl != std::string_view::npos) e.value = std::string(item.substr(nl + 1));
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

}  // namespace zq::gitops::repo_config
