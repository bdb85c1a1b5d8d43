// The one selection of SSH keys offered to clients: the current key group's
// keys first, then the ungrouped ones, each sorted by lower-cased name, one
// entry per public key.

#include <algorithm>

#include <zq/app/app_state.hpp>
#include <zq/app/sshkeys.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/text_case.hpp>
#include <zq/core/vault.hpp>

namespace zq::app::sshkeys {
namespace {

// Decides which stored keys are offered. offered copies the group setting, then loads groups and
// keys in one with_vault call and hands them to pick, which filters, sorts and removes duplicates
// without the vault. load_keys builds the entries and wipes the private key text on the way.
// tray_groups checks the same setting against the group list; in both, an id that matches no group
// counts as no choice. A flag that is missing or no boolean counts as on.
bool flag_or_true(const nlohmann::json& body, const char* name) {
  auto it = body.find(name);
  return it == body.end() || !it->is_boolean() || it->get<bool>();
}

// Returns a copy, and both callers take it before with_vault, so the settings mutex is not held
// during vault work.
std::optional<std::string> current_setting(AppState& state) {
  std::lock_guard lock(state.settings_mutex);
  return state.settings.ssh_key_group;
}

}  // namespace

vault::VaultResult<std::vector<KeyEntry>> load_keys(vault::Vault& vault, const std::vector<groups::Group>& groups) {
  auto rows = vault.list(vault::ItemType::SshKey);
  if (!rows) return std::unexpected(rows.error());
  std::vector<KeyEntry> out;
  for (const auto& row : *rows) {
    auto item = vault.get_item(row.id);
    if (!item) return std::unexpected(item.error());
    nlohmann::json& body = item->data;
    if (!body.is_object()) continue;
    if (auto k = body.find("private_key"); k != body.end() && k->is_string()) {
      auto& s = k->get_ref<std::string&>();
      core::secure_wipe(s.data(), s.size());
    }
    auto pk = body.find("public_key");
    const std::string public_key = pk != body.end() && pk->is_string() ? pk->get<std::string>() : std::string();
    auto parsed = ssh::parse_public_line(public_key);
    if (!parsed) continue;  // no usable public key: never offered
    KeyEntry e{row.id, row.title, {}, public_key, std::nullopt, std::move(parsed->key)};
    if (auto fp = body.find("fingerprint"); fp != body.end() && fp->is_string()) e.fingerprint = fp->get<std::string>();
    // A group id not in groups is dropped, which makes the key ungrouped; otherwise pick would
    // hide it whatever group is current.
    if (row.group_id &&
        std::any_of(groups.begin(), groups.end(), [&](const groups::Group& g) { return g.id == *row.group_id; }))
      e.group_id = row.group_id;
    e.agent_enabled = flag_or_true(body, "agent_enabled");
    e.require_confirm = flag_or_true(body, "require_confirm");
    out.push_back(std::move(e));
  }
  return out;
}

// Ungrouped keys stay whatever current is; grouped ones only when their group is the current one.
std::vector<KeyEntry> pick(std::vector<KeyEntry> keys, const std::optional<std::string>& current) {
  std::vector<std::pair<std::string, KeyEntry>> kept;  // (lower-cased name, entry)
  for (auto& e : keys) {
    if (!e.agent_enabled) continue;
    if (e.group_id) {
      if (!current || *current != *e.group_id) continue;
      e.from_group = true;
    }
    std::string lower = core::to_lower(e.name);
    kept.emplace_back(std::move(lower), std::move(e));
  }
  // Group keys must come first, because the loop below keeps the first of equal keys. If the group
  // holds a key as "Zeta" and the same key is ungrouped as "alpha", "Zeta" stays.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    if (a.second.from_group != b.second.from_group) return a.second.from_group;
    return a.first < b.first;  // bytes of UTF-8, unsigned: code point order
  });
  std::vector<KeyEntry> out;
  for (auto& [lower, e] : kept) {
    if (std::any_of(out.begin(), out.end(), [&](const KeyEntry& o) { return o.key == e.key; })) continue;
    out.push_back(std::move(e));
  }
  return out;
}

// Groups and keys are read in one with_vault call, so they match each other. With an unknown group
// id, out.group stays empty and only ungrouped keys are picked.
CmdResult<Offered> offered(App& app) {
  const auto setting = current_setting(app.state());
  return with_vault(app.state(), [&](vault::Vault& v) -> vault::VaultResult<Offered> {
    auto groups = groups::load(v, groups::GroupKind::ssh_key);
    if (!groups) return std::unexpected(groups.error());
    auto keys = load_keys(v, *groups);
    if (!keys) return std::unexpected(keys.error());
    Offered out;
    if (setting) {
      for (const auto& g : *groups)
        if (g.id == *setting) {
          out.group = CurrentGroup{g.id, g.name};
          break;
        }
    }
    out.keys = pick(std::move(*keys), out.group ? std::optional<std::string>(out.group->id) : std::nullopt);
    return out;
  });
}

// A vault error and an empty group list both give nullopt, so the caller cannot tell them apart.
std::optional<TrayGroups> tray_groups(App& app) {
  const auto setting = current_setting(app.state());
  auto groups = with_vault(app.state(), [](vault::Vault& v) { return groups::load(v, groups::GroupKind::ssh_key); });
  if (!groups || groups->empty()) return std::nullopt;
  TrayGroups out{std::move(*groups), std::nullopt};
  if (setting && std::any_of(out.groups.begin(), out.groups.end(), [&](const groups::Group& g) { return g.id == *setting; }))
    out.current = setting;
  return out;
}

}  // namespace zq::app::sshkeys
