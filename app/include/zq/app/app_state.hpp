#pragma once
// AppState: the long-lived state every command body and worker shares — the
// one Vault of the process and the one live Settings record, each behind its
// own lock. Registered in the App's registry before any command can arrive.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

#include <zq/app/settings.hpp>

namespace zq::vault {
class Vault;
}

namespace zq::app {

struct AppState {
  AppState(std::filesystem::path vault_path, std::filesystem::path data_dir, Settings settings);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // The vault database: the data folder joined with "vault.db".
  std::filesystem::path vault_path;
  // The folder of settings.json (the configuration folder).
  std::filesystem::path data_dir;

  // The open vault, or none when no vault exists on this device yet (a normal
  // state). Guarded by vault_mutex: take it only around vault steps, never
  // across network transfers, and never call notify while holding it.
  std::mutex vault_mutex;
  std::unique_ptr<vault::Vault> vault;

  // Set while a create_vault call runs. One creation at a time: a second
  // call (a double click) would otherwise add a second account to the same
  // file, or remove the first call's vault when its own keychain write fails.
  std::atomic<bool> vault_creation{false};
  // Set, together with vault_creation, while sync_login_new_device builds
  // the vault from an account: a create_vault meanwhile finds the slot taken.
  std::atomic<bool> vault_joining{false};
  // Set while sync_switch_account replaces the vault (under the vault lock).
  std::atomic<bool> account_switching{false};
  // Set by sync_cancel_login: the running sync_login_new_device or
  // sync_switch_account stops at its next step. Cleared when either starts.
  std::atomic<bool> join_cancelled{false};

  // The live settings record, guarded by settings_mutex (independent of the
  // vault lock; never hold both).
  std::mutex settings_mutex;
  Settings settings;
  // Held around each write of settings.json, which may wait for the disk.
  // Taken without settings_mutex held; the writer then copies the record
  // under settings_mutex only for the moment of the copy, so readers of the
  // settings never wait for a slow disk.
  std::mutex settings_file_mutex;
};

// Copies the live settings record under its lock.
Settings settings_snapshot(AppState& state);

}  // namespace zq::app
