// The agent's backend over the vault: which keys a client is offered, and
// signing once the user has agreed.

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <zq/app/agent.hpp>
#include <zq/app/app.hpp>
#include <zq/app/clock.hpp>
#include <zq/app/log.hpp>
#include <zq/app/sshkeys.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/vault.hpp>

namespace zq::app::agent {
namespace {

auto logger() { return log::get("torvanel_lib::ssh_agent"); }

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
    // No locked-state cache: the client waits for the user to unlock.
    auto hub = app_.registry().shared<AgentHub>();
    if (!hub) return {};
    auto ticket = hub->prompt_unlock(peer.client);
    if (!ticket) return {};
    const bool unlocked = hub->wait_unlock(*ticket);
    hub->finish(ticket->id);
    if (!unlocked) return {};
  }
  auto offered = sshkeys::offered(app_);
  if (!offered) {
    logger()->warn("SSH Agent 读取私钥失败：{}", offered.error().message);
    return {};
  }
  std::vector<ssh::agent::Offer> out;
  out.reserve(offered->keys.size());
  for (const auto& e : offered->keys) out.push_back(ssh::agent::Offer{e.key, e.name});
  return out;
}

std::expected<ssh::Signature, std::string> VaultBackend::sign(const ssh::agent::Peer& peer, const ssh::PublicKey& key,
                                                              std::span<const std::uint8_t> data, std::uint32_t flags) {
  auto hub = app_.registry().shared<AgentHub>();
  if (!hub) return std::unexpected(std::string(kNotOffered));
  auto offered = sshkeys::offered(app_);
  if (!offered) return std::unexpected(offered.error().message);
  const sshkeys::KeyEntry* entry = nullptr;
  for (const auto& e : offered->keys)
    if (e.key == key) {
      entry = &e;
      break;
    }
  if (entry == nullptr) return std::unexpected(std::string(kNotOffered));

  const std::string origin = peer.client.origin();
  const std::optional<std::string> host = peer.host_key ? std::optional(host_label(*peer.host_key)) : std::nullopt;
  auto outcome = [&]() -> std::expected<ssh::Signature, std::string> {
    // Our own children (git runs) sign without asking; what we open for the
    // user (terminal, editor, browser) is started outside our process tree.
    const bool ours = peer.client.includes_pid(static_cast<std::uint32_t>(::getpid()));
    if (entry->require_confirm && !ours && !hub->approved(entry->id, origin)) {
      ConfirmRequest r;
      r.id = hub->next_request_id();
      r.key_id = entry->id;
      r.key_name = entry->name;
      r.fingerprint = entry->fingerprint;
      r.app = peer.client.app();
      r.commands = peer.client.commands();
      r.origin = origin;
      r.host = host;
      r.forwarded = peer.forwarded;
      r.locked = false;
      r.deadline = now_ms(app_) + hub->timing().confirm.count();
      auto answer = hub->ask(std::move(r));
      if (!answer || *answer == Answer::deny) return std::unexpected(std::string(kDenied));
    }
    auto text = with_vault(app_.state(), [&](vault::Vault& v) { return v.reveal_field(entry->id, "private_key"); });
    if (!text) return std::unexpected(text.error().message);
    // The parsed key lives in wiped buffers and goes away with this scope.
    auto parsed = ssh::from_stored(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!parsed) return std::unexpected(parsed.error().message());
    auto sig = ssh::sign(*parsed, data, flags);
    if (!sig) return std::unexpected(sig.error().message());
    return std::move(*sig);
  }();
  hub->add_usage(Usage{now_ms(app_), entry->name, peer.client.describe(), host, outcome.has_value()});
  return outcome;
}

}  // namespace zq::app::agent
