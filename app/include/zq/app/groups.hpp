#pragma once
// Item groups: the user's folders for repositories, API keys and SSH keys.
//
// A group is an ordinary vault item of type `group` with the body
// {"name": <trimmed display name>, "kind": "repo" | "api_key" | "ssh_key"}.
// Member items name their group in their own top-level `group_id`; this
// module never reads or writes that member.
//
// A group made by ensure() gets a deterministic id (UUID v5 of the account,
// the kind and the trimmed, lower-cased name), so two devices of one account
// that make the same group while apart end up with one group after syncing.
// When that id is already taken (a trashed namesake, or a group renamed
// since), the new group gets a fresh id instead. Renaming keeps the id.
//
// Functions taking a Vault expect the caller to hold the vault lock
// (normally through with_vault).

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <zq/app/cmd_error.hpp>
#include <zq/app/json.hpp>
#include <zq/core/vault_error.hpp>

namespace zq::vault {
class Vault;
}

namespace zq::app {

class CommandTable;

namespace groups {

enum class GroupKind { repo, api_key, ssh_key };

// "repo", "api_key", "ssh_key".
std::string_view kind_text(GroupKind kind) noexcept;
// Exactly one of the three texts (no trimming, no case folding).
std::optional<GroupKind> parse_kind(std::string_view text) noexcept;
// Reader of the `kind` command argument: a JSON text naming a kind, else the
// reader's description of the mismatch.
std::expected<GroupKind, std::string> kind_from_json(const Json& value);

struct Group {
  std::string id;
  std::string name;
  friend bool operator==(const Group&, const Group&) = default;
};

// The most characters (Unicode scalar values) a group name may have.
inline constexpr std::size_t kMaxNameChars = 64;

// The name trimmed of Unicode white space, or bad_request "分组名不能为空" /
// "分组名不能超过 64 个字". Only the group commands apply these rules.
CmdResult<std::string> check_name(std::string_view name);

// Whether both names, trimmed and lower-cased (full Unicode mapping, root
// locale), are the same text.
bool same_name(std::string_view a, std::string_view b);

// The groups of `kind` that are not in the trash, sorted by lower-cased name
// (code point order); equal keys keep the newest-first order of the index.
// Reads only the in-memory summaries. Locked when the vault is locked.
vault::VaultResult<std::vector<Group>> load(vault::Vault& vault, GroupKind kind);

struct LoadedGroup {
  nlohmann::json body;  // the whole stored body object
  GroupKind kind;
};

// The group item `id` (trashed ones too); none when the item exists but is
// not a usable group (another type, a body that is not an object, or a `kind`
// that is not one of the three texts); NotFound when no item has the id.
vault::VaultResult<std::optional<LoadedGroup>> load_group(vault::Vault& vault, std::string_view id);

// The id of the first listed group of `kind` whose name is the same as
// `name`; otherwise a new group with the trimmed name, under the stable id
// when that is free. Applies no name rules: callers pass a non-blank name.
vault::VaultResult<std::string> ensure(vault::Vault& vault, GroupKind kind, std::string_view name);

// The check the generic item commands make on a group body: `kind` must be
// exactly one of the three texts, else bad_request "分组类别无效".
CmdResult<void> validate(const nlohmann::json& body);

}  // namespace groups

// Adds group_list, group_create, group_rename and group_delete.
void add_group_commands(CommandTable& table);

}  // namespace zq::app
