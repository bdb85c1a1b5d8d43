// group_list, group_create, group_rename, group_delete.

#include <zq/app/dispatcher.hpp>
#include <zq/app/groups.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/vault.hpp>

#include "commands/checked_step.hpp"

namespace zq::app {

namespace {

using groups::GroupKind;

// The converter passed here runs groups::kind_from_json on the sent value, so handlers read a
// ready GroupKind instead of a text.
ArgSpec kind_arg() { return arg::record<GroupKind>("kind", groups::kind_from_json); }

// Two layers of result: the outer one carries a vault failure, the inner one a refusal decided by
// the command while it holds the vault. After with_vault_checked the handler has a single error to
// look at for both.
template <class T>
using Checked = vault::VaultResult<CmdResult<T>>;

// Rows come in the order groups::load gives them, sorted by lower-cased name. The kind is not
// repeated in a row, since the caller named it.
Outcome group_list(Ctx& ctx) {
  const GroupKind kind = ctx.args.get<GroupKind>("kind");
  auto listed = with_vault(ctx.app.state(), [&](vault::Vault& v) { return groups::load(v, kind); });
  if (!listed) return std::unexpected(std::move(listed.error()));
  // Starting from an array makes a vault without groups of this kind answer [] and not null.
  Json out = Json::array();
  for (const auto& g : *listed) {
    Json row = Json::object();
    row["id"] = g.id;
    row["name"] = g.name;
    out.push_back(std::move(row));
  }
  return Reply(std::move(out));
}

// Creating is idempotent within a kind: groups::ensure answers the id of a group whose name
// matches apart from case and outer white space. With "Work" stored, creating " work " returns the
// id of "Work".
Outcome group_create(Ctx& ctx) {
  auto name = groups::check_name(ctx.args.get<std::string>("name"));
  if (!name) return std::unexpected(std::move(name.error()));
  const GroupKind kind = ctx.args.get<GroupKind>("kind");
  auto id = with_vault(ctx.app.state(), [&](vault::Vault& v) { return groups::ensure(v, kind, *name); });
  if (!id) return std::unexpected(std::move(id.error()));
  // Also when an existing group was answered and nothing was written.
  notify(ctx.app, kItemsChanged);
  return Reply(Json(*id));
}

// The duplicate check and the write happen under one hold of the vault lock:
// with the lock released in between, two renames racing to the same name
// could both pass the check and leave two groups of that name.
Outcome group_rename(Ctx& ctx) {
  // Trimmed and measured before the vault is taken, so *name is both the text compared with other
  // groups and the text stored.
  auto name = groups::check_name(ctx.args.get<std::string>("name"));
  if (!name) return std::unexpected(std::move(name.error()));
  const std::string& id = ctx.args.get<std::string>("id");
  auto done = detail::with_vault_checked(ctx.app.state(), [&](vault::Vault& v) -> Checked<void> {
    auto group = groups::load_group(v, id);
    if (!group) return std::unexpected(group.error());
    // The explicit CmdResult<void> puts this refusal in the inner layer of Checked; the outer
    // layer takes vault errors only.
    if (!*group) return CmdResult<void>(std::unexpected(CmdError::make(code::not_found, "分组不存在")));
    // Only groups of the same kind are compared, so a repo group and an ssh_key group may share a
    // name.
    auto listed = groups::load(v, (*group)->kind);
    if (!listed) return std::unexpected(listed.error());
    for (const auto& g : *listed) {
      // Skipping the group's own id lets a rename change nothing but case, as from "work" to
      // "Work", which same_name would otherwise report as a conflict.
      if (g.id != id && groups::same_name(g.name, *name))
        return CmdResult<void>(
            std::unexpected(CmdError::make(code::conflict, "已有名为「" + *name + "」的分组")));
    }
    nlohmann::json body = std::move((*group)->body);
    body["name"] = *name;  // every other member, kind included, stays
    auto updated = v.update_item(id, body);
    if (!updated) return std::unexpected(updated.error());
    return CmdResult<void>();
  });
  if (!done) return std::unexpected(std::move(done.error()));
  notify(ctx.app, kItemsChanged);
  return Reply(nullptr);
}

// load_group runs first so that this command deletes groups only: the id of an SSH key, say, gives
// an empty optional and is answered as not found. The check and the deletion share one callback on
// the vault.
Outcome group_delete(Ctx& ctx) {
  const std::string& id = ctx.args.get<std::string>("id");
  auto done = detail::with_vault_checked(ctx.app.state(), [&](vault::Vault& v) -> Checked<void> {
    auto group = groups::load_group(v, id);
    if (!group) return std::unexpected(group.error());
    if (!*group) return CmdResult<void>(std::unexpected(from_vault(vault::VaultError::NotFound())));
    if (auto r = v.delete_item(id); !r) return std::unexpected(r.error());
    return CmdResult<void>();
  });
  if (!done) return std::unexpected(std::move(done.error()));
  notify(ctx.app, kItemsChanged);
  return Reply(nullptr);
}

}  // namespace

// The names here must match those the handlers ask for. Each handler uses get and not opt, so none
// of these arguments may become optional without a change in its handler.
void add_group_commands(CommandTable& table) {
  table.add_blocking("group_list", {kind_arg()}, group_list);
  table.add_blocking("group_create", {kind_arg(), arg::text("name")}, group_create);
  table.add_blocking("group_rename", {arg::text("id"), arg::text("name")}, group_rename);
  table.add_blocking("group_delete", {arg::text("id")}, group_delete);
}

}  // namespace zq::app
