// list_devices, revoke_device, admin_stats, admin_list_users,
// admin_update_user, admin_delete_user, admin_list_invites,
// admin_create_invite, admin_delete_invite.
//
// Each is one request through with_client: the server's records go to the
// front end in their wire form, nothing is kept or checked here. Whether the
// caller may administer the server is the server's decision alone.

#include <zq/app/sync_account.hpp>

#include <zq/app/dispatcher.hpp>
#include <zq/app/sync.hpp>
#include <zq/proto/admin.hpp>

namespace zq::app {

namespace {

// One client call answering a record or list: its wire JSON as the reply.
template <class Op>
Outcome answer_record(App& app, Op& op) {
  auto r = with_client(app, op);
  if (!r) return std::unexpected(std::move(r.error()));
  return Reply::encoded(proto::write(*r));
}

// One client call whose reply body is ignored: null.
template <class Op>
Outcome answer_null(App& app, Op& op) {
  auto r = with_client(app, op);
  if (!r) return std::unexpected(std::move(r.error()));
  return Reply(nullptr);
}

Outcome list_devices(Ctx& ctx) {
  auto op = [](const sync::Client& c) { return c.devices(); };
  return answer_record(ctx.app, op);
}

Outcome revoke_device(Ctx& ctx) {
  const std::string& id = ctx.args.get<std::string>("id");
  auto op = [&id](const sync::Client& c) { return c.revoke_device(id); };
  return answer_null(ctx.app, op);
}

Outcome admin_stats(Ctx& ctx) {
  auto op = [](const sync::Client& c) { return c.stats(); };
  return answer_record(ctx.app, op);
}

Outcome admin_list_users(Ctx& ctx) {
  auto op = [](const sync::Client& c) { return c.users(); };
  return answer_record(ctx.app, op);
}

Outcome admin_update_user(Ctx& ctx) {
  const std::string& id = ctx.args.get<std::string>("id");
  proto::UpdateUserRequest request;
  if (const bool* d = ctx.args.opt<bool>("disabled")) request.disabled = *d;
  if (const std::int64_t* q = ctx.args.opt<std::int64_t>("quotaBytes")) request.quota_bytes = *q;
  auto op = [&id, &request](const sync::Client& c) { return c.update_user(id, request); };
  return answer_null(ctx.app, op);
}

Outcome admin_delete_user(Ctx& ctx) {
  const std::string& id = ctx.args.get<std::string>("id");
  auto op = [&id](const sync::Client& c) { return c.delete_user(id); };
  return answer_null(ctx.app, op);
}

Outcome admin_list_invites(Ctx& ctx) {
  auto op = [](const sync::Client& c) { return c.invites(); };
  return answer_record(ctx.app, op);
}

Outcome admin_create_invite(Ctx& ctx) {
  std::optional<std::string> note;
  if (const std::string* n = ctx.args.opt<std::string>("note")) note = *n;
  auto op = [&note](const sync::Client& c) { return c.create_invite(note); };
  return answer_record(ctx.app, op);
}

Outcome admin_delete_invite(Ctx& ctx) {
  const std::string& id = ctx.args.get<std::string>("id");
  auto op = [&id](const sync::Client& c) { return c.delete_invite(id); };
  return answer_null(ctx.app, op);
}

}  // namespace

void add_device_commands(CommandTable& table) {
  table.add_blocking("list_devices", {}, list_devices);
  table.add_blocking("revoke_device", {arg::text("id")}, revoke_device);
  table.add_blocking("admin_stats", {}, admin_stats);
  table.add_blocking("admin_list_users", {}, admin_list_users);
  table.add_blocking("admin_update_user", {arg::text("id"), arg::boolean("disabled").opt(), arg::i64("quotaBytes").opt()},
                     admin_update_user);
  table.add_blocking("admin_delete_user", {arg::text("id")}, admin_delete_user);
  table.add_blocking("admin_list_invites", {}, admin_list_invites);
  table.add_blocking("admin_create_invite", {arg::text("note").opt()}, admin_create_invite);
  table.add_blocking("admin_delete_invite", {arg::text("id")}, admin_delete_invite);
}

}  // namespace zq::app
