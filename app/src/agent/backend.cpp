// The agent's backend over the vault: which keys a client is offered, and
// signing once the user has agreed.

#include <fstream>
#include <sstream>

#include <zq/app/agent.hpp>
#include <zq/app/app.hpp>
#include <zq/app/clock.hpp>
#include <zq/app/log.hpp>
#include <zq/app/sshkeys.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/vault.hpp>

#include "git_runs.hpp"

namespace zq::app::agent {
namespace {

auto logger() { return log::get("torvanel_lib::ssh_agent"); }

// The offered keys, kept by the hub between changes.
CmdResult<AgentHub::OfferedKeys> offered_keys(App& app) {
  if (auto hub = app.registry().shared<AgentHub>()) return hub->offered_keys();
  auto read = sshkeys::offered(app);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::make_shared<const std::vector<sshkeys::KeyEntry>>(std::move(read->keys));
}

}  // namespace

std::string host_label_in(const std::string& text, const ssh::PublicKey& host_key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string host, alg, blob;
    if (!(fields >> host >> alg >> blob)) continue;
    if (host[0] == '#' || host[0] == '@' || host[0] == '|') continue;
    auto parsed = ssh::parse_public_line(alg + " " + blob);
    if (!parsed || !(parsed->key == host_key)) continue;
    std::string label = host.substr(0, host.find(','));
    std::erase(label, '[');
    std::erase(label, ']');
    return label;
  }
  return ssh::fingerprint(host_key);
}

std::string host_label(const ssh::PublicKey& host_key) {
  auto dir = sshkeys::ssh_dir();
  if (!dir) return ssh::fingerprint(host_key);
  std::ifstream in(*dir / "known_hosts", std::ios::binary);
  if (!in) return ssh::fingerprint(host_key);
  std::stringstream text;
  text << in.rdbuf();
  return host_label_in(text.str(), host_key);
}

std::vector<ssh::agent::Offer> VaultBackend::identities(const ssh::agent::Peer& peer) {
  auto state = vault_state(app_);
  if (!state) return {};
  if (!state->unlocked) {
    auto hub = app_.registry().shared<AgentHub>();
    if (!hub) return {};
    if (auto cache = hub->cached()) {
      std::vector<ssh::agent::Offer> out;
      for (const auto& [key, entry] : cache->keys) out.push_back(ssh::agent::Offer{key, entry.name});
      return out;
    }
    // No locked-state cache: the client waits for the user to unlock.
    auto ticket = hub->prompt_unlock(peer.client());
    if (!ticket) return {};
    const bool unlocked = hub->wait_unlock(*ticket);
    hub->finish(ticket->id);
    if (!unlocked) return {};
  }
  auto offered = offered_keys(app_);
  if (!offered) {
    logger()->warn("SSH Agent 读取私钥失败：{}", offered.error().message);
    return {};
  }
  std::vector<ssh::agent::Offer> out;
  out.reserve((*offered)->size());
  for (const auto& e : **offered) out.push_back(ssh::agent::Offer{e.key, e.name});
  return out;
}

std::expected<ssh::Signature, std::string> VaultBackend::sign(const ssh::agent::Peer& peer, const ssh::PublicKey& key,
                                                              std::span<const std::uint8_t> data, std::uint32_t flags) {
  auto hub = app_.registry().shared<AgentHub>();
  if (!hub) return std::unexpected(std::string(kNotOffered));
  // While the vault is locked the keys come from the locked-state cache.
  struct Candidate {
    std::string id, name, fingerprint;
    bool confirm = true;
    const core::SecretBytes* private_key = nullptr;  // cached keys only
  };
  std::optional<Candidate> found;
  std::shared_ptr<const Cached> cache;
  if (auto state = vault_state(app_); state && !state->unlocked) cache = hub->cached();
  if (cache) {
    for (const auto& [k, c] : cache->keys)
      if (k == key) {
        found = Candidate{c.id, c.name, c.fingerprint, c.confirm, &c.private_key};
        break;
      }
  } else {
    auto offered = hub->offered_keys();
    if (!offered) return std::unexpected(offered.error().message);
    for (const auto& e : **offered)
      if (e.key == key) {
        found = Candidate{e.id, e.name, e.fingerprint, e.require_confirm, nullptr};
        break;
      }
  }
  if (!found) return std::unexpected(std::string(kNotOffered));
  const Candidate* entry = &*found;
  const std::string origin = peer.client().origin();
  // A remembered answer holds for the very file that connected, and only
  // under the label the user saw; nothing is remembered for an unknown file.
  const std::string approval = peer.exe ? peer.exe->key() + "\n" + origin : std::string();
  const std::optional<std::string> host = peer.host_key ? std::optional(host_label(*peer.host_key)) : std::nullopt;
  auto outcome = [&]() -> std::expected<ssh::Signature, std::string> {
    // Only the ssh of our own git runs signs without asking, told by its
    // run's token: anything else git starts for us descends from us too.
    const bool ours = is_our_git_ssh(peer.client());
    if (entry->confirm && !ours && !hub->approved(entry->id, approval)) {
      ConfirmRequest r;
      r.id = hub->next_request_id();
      r.key_id = entry->id;
      r.key_name = entry->name;
      r.fingerprint = entry->fingerprint;
      r.app = peer.client().app();
      r.commands = peer.client().commands();
      r.origin = origin;
      r.host = host;
      r.forwarded = peer.forwarded;
      r.locked = entry->private_key != nullptr;
      r.deadline = now_ms(app_) + hub->timing().confirm.count();
      if (peer.exe) r.exe = peer.exe->path;
      r.approval = approval;
      auto answer = hub->ask(std::move(r));
      if (!answer || *answer == Answer::deny) return std::unexpected(std::string(kDenied));
    }
    core::SecretBytes text;
    if (entry->private_key != nullptr) {
      text = *entry->private_key;
    } else {
      auto read = with_vault(app_.state(), [&](vault::Vault& v) { return v.reveal_field(entry->id, "private_key"); });
      if (!read) return std::unexpected(read.error().message);
      text = std::move(*read);
    }
    // The parsed key lives in wiped buffers and goes away with this scope.
    auto parsed = ssh::from_stored(text.view());
    if (!parsed) return std::unexpected(parsed.error().message());
    auto sig = ssh::sign(*parsed, data, flags);
    if (!sig) return std::unexpected(sig.error().message());
    return std::move(*sig);
  }();
  hub->add_usage(Usage{now_ms(app_), entry->name, peer.client().describe(), host, outcome.has_value()});
  return outcome;
}

}  // namespace zq::app::agent
