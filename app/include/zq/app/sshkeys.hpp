#pragma once
// SSH key items: the `ssh_key` body rules (normalize), bringing keys in
// (scan, import, generate), the actions on one key (export, public key,
// flags, sites) and the one ordered selection of keys offered to SSH clients.
//
// Body of an `ssh_key` item: "name", optional "group_id", "agent_enabled",
// "require_confirm", and the fields filled from the key itself:
// "private_key" (unencrypted OpenSSH text, LF), "algorithm", "public_key",
// "fingerprint", "comment". Where a key was last exported is the
// device-local value "exported_path", never part of the body.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <zq/app/cmd_error.hpp>
#include <zq/app/groups.hpp>
#include <zq/core/vault_error.hpp>
#include <zq/ssh/key.hpp>

namespace zq::vault {
class Vault;
}

namespace zq::app {

class App;
class CommandTable;

// The window framework's save dialog; blocks its (blocking-pool) caller until
// the user answers. The answer is a local path, a file URL, or nothing when
// cancelled. The desktop shell registers the GTK one; the headless driver a
// stand-in.
struct SaveRequest {
  std::string title;
  std::string file_name;
  std::optional<std::string> folder;  // starting folder
  std::optional<std::string> parent;  // window label ("main")
};
class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  virtual std::optional<std::string> ask(const SaveRequest& request) = 0;
};

namespace sshkeys {

// need_passphrase / wrong_passphrase / bad_key with the key error's text.
CmdError key_err(const ssh::KeyError& e);

// The user's ~/.ssh: $HOME when it is absolute, else the password database's
// home; io "找不到用户目录" without either. Neither created nor checked.
CmdResult<std::filesystem::path> ssh_dir();

// ASCII letters, digits, "_" and "." kept, everything else "-", then "-"
// trimmed from both ends.
std::string clean_name(std::string_view text);

// "id_<first word of the label, lower-cased, or key>[_<clean name>]".
std::string export_name(std::string_view label, std::string_view name);

// Writes a private key file readable by its owner only: created 0600 or
// truncated, narrowed to 0600 on the open file before anything is written.
// The error is the system's text. Without `follow_links` a link at `path` is
// refused rather than written through.
std::expected<void, std::string> write_private(const std::filesystem::path& path, std::string_view text,
                                              bool follow_links = true);

// The check every `ssh_key` body passes before the item commands store it:
// the key parsed (or, unchanged since `previous`, only decoded), stored as
// canonical OpenSSH text with its public fields, flags defaulted.
CmdResult<void> normalize(nlohmann::json& body, const nlohmann::json* previous);

// ---- Offered keys -----------------------------------------------------------

struct KeyEntry {
  std::string id;
  std::string name;
  std::string fingerprint;
  std::string public_key;
  std::optional<std::string> group_id;
  ssh::PublicKey key;
  bool agent_enabled = true;
  bool require_confirm = true;
  bool from_group = false;
};

struct CurrentGroup {
  std::string id;
  std::string name;
};

struct Offered {
  std::vector<KeyEntry> keys;
  std::optional<CurrentGroup> group;
};

// Every live `ssh_key` item with a readable public key, newest first. The
// caller holds the vault lock.
vault::VaultResult<std::vector<KeyEntry>> load_keys(vault::Vault& vault, const std::vector<groups::Group>& groups);

// Enabled keys of no group or of `current` (those first), each sorted by
// lower-cased name as bytes, one entry per public key.
std::vector<KeyEntry> pick(std::vector<KeyEntry> keys, const std::optional<std::string>& current);

// The one selection the agent, the agent page, the cache and the key-files
// mode use.
CmdResult<Offered> offered(App& app);

struct TrayGroups {
  std::vector<groups::Group> groups;
  std::optional<std::string> current;
};
// The ssh_key groups and the current one for the menu-bar menu; none on any
// error or without groups.
std::optional<TrayGroups> tray_groups(App& app);


}  // namespace sshkeys

// ssh_scan, ssh_import, ssh_generate, ssh_export, ssh_pick_export,
// ssh_exported, ssh_forget_export, ssh_copy_public, ssh_set_flag,
// ssh_open_site.
void add_ssh_key_commands(CommandTable& table);

}  // namespace zq::app
