#pragma once
// What the change notifier and lock_now reach in other subsystems.
//
// Each worker hub (sync, repositories, secret files, files, SSH agent, SSH key
// files, quota, updater) and the desktop shell (menu-bar icon, web-app
// window) registers, next to its own type, the one hook interface below that
// it implements: `registry.put<SyncHook>(hub)`. The notifier looks the hooks
// up by these types and skips those not registered yet. Every call must
// return quickly (a non-blocking send on the hub's wake channel).

namespace zq::app {

// Menu-bar icon and its menu.
struct TrayHook {
  virtual ~TrayHook() = default;
  virtual void refresh() = 0;
};

// Sync worker.
struct SyncHook {
  virtual ~SyncHook() = default;
  virtual void changed() = 0;  // debounced sync cycle
  virtual void now() = 0;      // sync cycle at once
};

// Repository worker.
struct RepoHook {
  virtual ~RepoHook() = default;
  virtual void poke() = 0;
  // Account switch, local-data wipe: drop the live state of every repository.
  virtual void forget() {}
};

// Tracked secret-file worker.
struct SecretHook {
  virtual ~SecretHook() = default;
  virtual void poke() = 0;
  // Account switch: drop the checker's remembered state.
  virtual void forget() {}
};

// Encrypted-file worker.
struct FileHook {
  virtual ~FileHook() = default;
  virtual void poke() = 0;
  // The vault is gone or locked: end the verification window of sensitive
  // files, forget the previewed file and close the preview window.
  virtual void on_lock() = 0;
  // Account switch: drop the transfer state of the old account.
  virtual void forget() {}
};

// SSH agent.
struct AgentHook {
  virtual ~AgentHook() = default;
  virtual void vault_changed(bool unlocked) = 0;
  virtual void refresh_cache_soon() = 0;
  // Account switch: drop what the agent holds of the old account.
  virtual void forget() {}
};

// SSH key-file worker.
struct FilesHook {
  virtual ~FilesHook() = default;
  virtual void poke() = 0;
};

// Quota worker.
struct QuotaHook {
  virtual ~QuotaHook() = default;
  // Vault absent or locked: clear every entry under the hub's entry lock,
  // make the next background pass interactive and refresh the tray.
  virtual void clear_for_lock() = 0;
  virtual void wake() = 0;
  // Account switch: drop every entry and snapshot of the old account.
  virtual void forget() {}
};

// Web-app window of the desktop shell.
struct WebAppHook {
  virtual ~WebAppHook() = default;
  virtual void hide() = 0;
};

// Updater.
struct UpdateHook {
  virtual ~UpdateHook() = default;
  virtual void wake() = 0;
};

}  // namespace zq::app
