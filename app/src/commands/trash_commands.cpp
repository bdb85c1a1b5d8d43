// delete_item, restore_item, purge_item, copy_field, reveal_field: one vault
// step each on the item named by `id`.

#include <zq/app/clipboard_guard.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/item_commands.hpp>
#include <zq/app/platform.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/vault.hpp>

namespace zq::app {

namespace {

using TrashStep = vault::VaultResult<void> (vault::Vault::*)(std::string_view);

// A trash body: the vault step, then items-changed on success only.
SyncBody trash_body(TrashStep step) {
  return [step](Ctx& ctx) -> Outcome {
    const auto& id = ctx.args.get<std::string>("id");
    auto done = with_vault(ctx.app.state(), [&](vault::Vault& v) { return (v.*step)(id); });
    if (!done) return std::unexpected(std::move(done.error()));
    notify(ctx.app, kItemsChanged);
    return Reply(nullptr);
  };
}

// The text of the field, in a buffer wiped when released. Items in the trash
// count too; a missing or non-text member is not_found.
CmdResult<core::SecretBytes> read_field(Ctx& ctx) {
  const auto& id = ctx.args.get<std::string>("id");
  const auto& field = ctx.args.get<std::string>("field");
  return with_vault(ctx.app.state(), [&](vault::Vault& v) { return v.reveal_field(id, field); });
}

Outcome copy_field(Ctx& ctx) {
  auto value = read_field(ctx);
  if (!value) return std::unexpected(std::move(value.error()));
  std::string text(value->view());  // copy_secret wipes it on every path
  value->clear();
  if (auto copied = copy_secret(ctx.app, text); !copied) return std::unexpected(std::move(copied.error()));
  return Reply(nullptr);
}

Outcome reveal_field(Ctx& ctx) {
  auto value = read_field(ctx);
  if (!value) return std::unexpected(std::move(value.error()));
  Json reply(std::string(value->view()));
  value->clear();
  return Reply(std::move(reply));
}

}  // namespace

void add_trash_commands(CommandTable& table) {
  table.add_blocking("delete_item", {arg::text("id")}, trash_body(&vault::Vault::delete_item));
  table.add_blocking("restore_item", {arg::text("id")}, trash_body(&vault::Vault::restore_item));
  table.add_blocking("purge_item", {arg::text("id")}, trash_body(&vault::Vault::purge_item));
  table.add_blocking("copy_field", {arg::text("id"), arg::text("field")}, copy_field);
  table.add_blocking("reveal_field", {arg::text("id"), arg::text("field")}, reveal_field);
}

}  // namespace zq::app
