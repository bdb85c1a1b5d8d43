// The change notifier and lock_now. Hooks of subsystems that are not
// registered yet are skipped; every step is a quick, non-blocking call.

#include <zq/app/hooks.hpp>
#include <zq/app/vault_access.hpp>

namespace zq::app {

void notify(App& app, std::string_view event) {
  StateRegistry& reg = app.registry();
  const bool vault_changed = event == kVaultChanged;
  const bool items_changed = event == kItemsChanged;

  app.emit(event, nullptr);

  if (auto* tray = reg.get<TrayHook>()) tray->refresh();

  if (auto* sync = reg.get<SyncHook>()) {
    if (items_changed)
      sync->changed();
    else
      sync->now();
  }

  if (auto* repo = reg.get<RepoHook>(); repo != nullptr && vault_changed) repo->poke();

  if (auto* secret = reg.get<SecretHook>()) secret->poke();

  // Each read of the vault state below takes the vault lock on its own and
  // releases it before the hook runs.
  if (auto* file = reg.get<FileHook>()) {
    if (vault_changed && !vault_unlocked(app.state()))
      file->on_lock();
    else
      file->poke();
  }

  if (auto* agent = reg.get<AgentHook>()) {
    if (vault_changed) agent->vault_changed(vault_unlocked(app.state()));
    agent->refresh_cache_soon();
    app.emit(kAgentChanged, nullptr);
  }

  if (auto* files = reg.get<FilesHook>()) files->poke();

  if (auto* quota = reg.get<QuotaHook>(); quota != nullptr && (vault_changed || items_changed)) {
    if (vault_unlocked(app.state()))
      quota->wake();
    else
      quota->clear_for_lock();
  }
}

}  // namespace zq::app
