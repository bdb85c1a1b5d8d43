#pragma once
// The about page: what this installation is (`app_info`), its folders
// (`app_open_dir`), what a reset would throw away (`reset_preview`), and the
// two destructive commands, `reset_all_data` and `delete_account`, which end
// in one local-data wipe. Afterwards the application runs on with no vault.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include <zq/app/cmd_error.hpp>
#include <zq/app/json.hpp>

namespace zq::sync {
struct SyncError;
}

namespace zq::app {

class App;
class CommandTable;
struct AppState;

namespace about {

// The application's version, "0.5.0" in this release.
std::string_view app_version();
// The 7-character source revision the build was configured from.
std::string_view app_commit();

// How the wipe moves a file or folder aside and deletes a tree; tests
// register one that refuses (root may move and delete anything). Registered
// under this type; rename() and remove_all() for a function left empty.
struct VaultMover {
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> move;
  std::function<std::error_code(const std::filesystem::path& tree)> remove;
};

// Takes the vault out of the state and deletes its files: folders
// ".wipe-*" an earlier wipe left are deleted, then the vault file is moved
// into a fresh such folder beside it, then "-wal", "-shm" and the blobs,
// then the folder goes. A vault file that cannot be moved leaves everything
// in place and the vault reopened (locked): the error `internal`
// "无法删除 {path}：{error}". Once it has moved the vault is gone; what
// could not be deleted after that is the value, `internal`
// "无法删除 {path}：{error}" for the first such path.
CmdResult<std::optional<CmdError>> remove_vault(App& app);

// The local-data wipe for `account`: vault files, the account's keychain
// entries, the account's settings, the SSH key files, every worker's state.
// Once the vault is gone every step runs; the answer is then the first
// failure in that order (leftover vault files, keychain, settings).
CmdResult<void> wipe_local(App& app, std::string account);

// The server's refusal of the account deletion, for the user.
CmdError delete_error(const sync::SyncError& e);

Json app_info(App& app);

// app_info, app_open_dir, reset_preview, reset_all_data, delete_account.
void add_about_commands(CommandTable& table);

}  // namespace about
}  // namespace zq::app
