#pragma once
// The front end's general access to items of any type: listing, search,
// reading (secrets withheld), creating and updating (with the body rules of
// each type), trash, and copying or revealing one secret field.
//
// Item bodies are JSON objects held with their members in key order.
// Rules by type: the member that names the item (`filename` for files,
// `title` for notes, `name` otherwise) must be non-blank text; a git
// repository also needs a non-blank `url`, a group a valid `kind`. API keys
// get `provider` / `variant` filled in from the key's prefix. The members in
// secret_fields() never leave get_item; update_item keeps them when the
// edited body leaves them out.

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include <zq/app/cmd_error.hpp>
#include <zq/core/item.hpp>

namespace zq::app {

class CommandTable;

namespace commands {

// The body rules of `type`: bad_request "data 必须是对象", "名称不能为空",
// "远程地址不能为空", or the group check's refusal. Reads the body only.
CmdResult<void> validate(vault::ItemType type, const nlohmann::json& body);

// For an API-key body without a non-empty `provider` text: detects the
// provider (and variant) from `key`, exactly as stored, and sets them; an
// existing non-empty `variant` text is kept. Nothing for other types.
void fill_provider(vault::ItemType type, nlohmann::json& body);

// The secret members of a type's bodies, in their fixed order.
std::span<const std::string_view> secret_fields(vault::ItemType type) noexcept;

}  // namespace commands

// list_items, search_items, list_trash, get_item, create_item, update_item.
void add_item_commands(CommandTable& table);

// delete_item, restore_item, purge_item, copy_field, reveal_field.
void add_trash_commands(CommandTable& table);

// api_key_providers, detect_provider: the provider catalogue and key
// recognition; static data, no vault needed.
void add_provider_commands(CommandTable& table);

}  // namespace zq::app
