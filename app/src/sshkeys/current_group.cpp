// Choosing the current SSH key group (the menu-bar menu's key-group entries).

#include <zq/app/app.hpp>
#include <zq/app/hooks.hpp>
#include <zq/app/settings_commands.hpp>
#include <zq/app/sshkeys.hpp>
#include <zq/app/vault_access.hpp>

namespace zq::app::sshkeys {

// Saves the chosen group id (nullopt for none) and, only once that has worked, tells the parts
// that depend on it. Hooks are optional, so a missing one is skipped; the agent cache is refreshed
// only with ssh_agent_persist on.
CmdResult<void> set_current_group(App& app, const std::optional<std::string>& group) {
  auto saved = update_settings(app.state(), [&](Settings& s) { s.ssh_key_group = group; });
  if (!saved) return std::unexpected(saved.error());
  StateRegistry& reg = app.registry();
  if (auto* tray = reg.get<TrayHook>()) tray->refresh();
  if (auto* files = reg.get<FilesHook>()) files->poke();
  if (auto* agent = reg.get<AgentHook>(); agent != nullptr && saved->ssh_agent_persist) agent->refresh_cache_soon();
  app.emit(kAgentChanged, nullptr);
  return {};
}

}  // namespace zq::app::sshkeys
