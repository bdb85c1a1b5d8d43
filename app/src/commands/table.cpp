// The command table: every command the front end can call, in one place.
// Each subsystem adds its commands here once it is built; a command not yet
// built is simply absent and answered like an unknown name.

#include <zq/app/apikeys.hpp>
#include <zq/app/autostart.hpp>
#include <zq/app/about.hpp>
#include <zq/app/agent.hpp>
#include <zq/app/biometric_commands.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/file_hub.hpp>
#include <zq/app/file_view.hpp>
#include <zq/app/files.hpp>
#include <zq/app/groups.hpp>
#include <zq/app/item_commands.hpp>
#include <zq/app/notes.hpp>
#include <zq/app/password_commands.hpp>
#include <zq/app/repo_sources.hpp>
#include <zq/app/repos.hpp>
#include <zq/app/quota.hpp>
#include <zq/app/secret_key_commands.hpp>
#include <zq/app/secrets.hpp>
#include <zq/app/settings_commands.hpp>
#include <zq/app/shortcuts.hpp>
#include <zq/app/sshkeys.hpp>
#include <zq/app/sync.hpp>
#include <zq/app/sync_account.hpp>
#include <zq/app/updater.hpp>
#include <zq/app/vault_commands.hpp>
#include <zq/app/webapps.hpp>
#include <zq/app/windows.hpp>

namespace zq::app {

// Passes one empty table by reference through a registration function per group of commands, then
// returns it by value. A registration such as add_vault_commands ties each command name to its
// argument specs and its handler, so a group whose call is dropped here has none of its commands
// in the result. Nothing runs yet: the handlers get their App and decoded arguments through Ctx
// when a command is called.
CommandTable build_command_table() {
  CommandTable table;
  add_frame_commands(table);
  // status only reads, yet it is registered as blocking like the rest of this group, because it
  // waits for the vault lock and that wait must stay off the event loop.
  add_vault_commands(table);
  add_biometric_commands(table);
  add_secret_key_commands(table);
  notes::add_note_commands(table);
  add_item_commands(table);
  // Also registers copy_field and reveal_field, which work on items outside the trash too.
  add_trash_commands(table);
  add_group_commands(table);
  add_ssh_key_commands(table);
  add_agent_commands(table);
  add_ssh_agent_commands(table);
  add_provider_commands(table);
  add_apikey_commands(table);
  quota::add_quota_commands(table);
  add_window_commands(table);
  add_repo_commands(table);
  add_repo_discovery_commands(table);
  add_repo_local_commands(table);
  add_secret_commands(table);
  add_sync_commands(table);
  add_device_commands(table);
  add_switch_account_command(table);
  add_password_commands(table);
  add_file_import_commands(table);
  add_file_transfer_commands(table);
  add_file_view_commands(table);
  add_webapp_commands(table);
  shortcuts::add_shortcut_commands(table);
  autostart::add_autostart_commands(table);
  updater::add_update_commands(table);
  about::add_about_commands(table);
  return table;
}

}  // namespace zq::app
