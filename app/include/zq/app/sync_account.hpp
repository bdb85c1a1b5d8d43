#pragma once
// The sync account beyond the connection: its devices, the server's
// administration, and switching this device to another account.
//
//   list_devices, revoke_device                    any linked device
//   admin_stats, admin_list_users, admin_update_user, admin_delete_user,
//   admin_list_invites, admin_create_invite, admin_delete_invite
//                                                  the server decides who may
//   sync_switch_account                            an unlinked, unlocked vault
//                                                  becomes an existing account's

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <zq/app/json.hpp>

namespace zq::app {

class CommandTable;

// The reply of sync_switch_account: {"imported","skipped_files","backup_dir"}.
struct SwitchResult {
  std::uint64_t imported = 0;       // items of the old vault written into the new one
  std::uint64_t skipped_files = 0;  // file items left out: content not all on this device
  std::filesystem::path backup_dir;
  Json to_json() const;
};

namespace account_switch {

// `path` with `suffix` appended to its last component (vault.db, "-wal":
// vault.db-wal).
std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix);

// Moves the vault file at `from`, its "-wal" and "-shm" companions and the
// "blobs" folder beside it to `to` (and beside it), by renames within one
// file system. Missing files are skipped; the first failing step ends it.
std::expected<void, std::error_code> move_vault(const std::filesystem::path& from,
                                                const std::filesystem::path& to);

// Deletes the vault file at `path`, its companions and the "blobs" folder
// beside it; every error is ignored.
void remove_vault_files(const std::filesystem::path& path);

// A new, empty backup folder "backups/vault-<ms>" beside the vault file,
// created exclusively: when the name is taken (a switch in the same
// millisecond, a clock set back) the number counts up until one is free.
std::expected<std::filesystem::path, std::error_code> make_backup_dir(const std::filesystem::path& vault_path,
                                                                      std::int64_t now_ms);

}  // namespace account_switch

void add_device_commands(CommandTable& table);
void add_switch_account_command(CommandTable& table);

}  // namespace zq::app
