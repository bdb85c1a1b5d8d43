// The commands that watch and steer file transfers and the local cache:
// pause and resume, the snapshot, cache figures, clearing the cache and the
// offline mark.

#include <zq/app/file_hub.hpp>

#include <zq/app/dispatcher.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/vault.hpp>

namespace zq::app {

namespace {

Outcome file_transfer_pause_cmd(Ctx& ctx) {
  files::file_transfer_pause(ctx.app, ctx.args.get<bool>("paused"));
  return Reply(nullptr);
}

Outcome file_transfer_cmd(Ctx& ctx) { return Reply(files::file_transfer(ctx.app).to_json()); }

// The stored figures come from the vault and the limit from the settings, each read under its own
// guard and one after the other, so the two locks are never nested here.
Outcome file_cache_info(Ctx& ctx) {
  auto usage = with_vault(ctx.app.state(), [](vault::Vault& v) { return v.cache_usage(); });
  if (!usage) return std::unexpected(std::move(usage.error()));
  files::CacheInfo info;
  info.cached_bytes = usage->cached_bytes;
  info.pending_bytes = usage->pending_bytes;
  info.derived_bytes = usage->derived_bytes;
  {
    std::lock_guard lock(ctx.app.state().settings_mutex);
    // The setting counts mebibytes: 500 becomes 500 << 20 = 524288000 bytes. Widening to 64 bits
    // first keeps the shift from overflowing a narrower type.
    info.limit_bytes = static_cast<std::uint64_t>(ctx.app.state().settings.file_cache_mb) << 20;
  }
  return Reply(info.to_json());
}

// The list of items to spare is taken from the hub before the vault is entered, and stays empty
// when no hub is registered. The reply is what evict_cache returned, and the change event goes out
// only on success.
Outcome file_cache_clear(Ctx& ctx) {
  std::vector<std::string> keep;
  if (auto* hub = ctx.app.registry().get<files::FileHub>()) keep = hub->keep();
  auto clear = [keep](vault::Vault& v) { return v.evict_cache(0, keep); };
  auto freed = with_vault(ctx.app.state(), clear);
  if (!freed) return std::unexpected(std::move(freed.error()));
  ctx.app.emit(files::kFilesChanged, nullptr);
  return Reply(*freed);
}

Outcome file_set_offline(Ctx& ctx) {
  std::string id = ctx.args.get<std::string>("id");
  std::optional<std::string> value;
  // file_detail reports the mark by its presence alone, so "1" is just a value that is there, and
  // an empty optional stands for no mark.
  if (ctx.args.get<bool>("offline")) value = "1";
  auto mark = [id, value](vault::Vault& v) { return v.set_device_local(id, "offline", value); };
  auto set = with_vault(ctx.app.state(), mark);
  if (!set) return std::unexpected(std::move(set.error()));
  // The next pass fetches the original of a newly marked file.
  if (auto* hub = ctx.app.registry().get<files::FileHub>()) hub->poke();
  ctx.app.emit(files::kFilesChanged, nullptr);
  return Reply(nullptr);
}

}  // namespace

// The handlers that enter the vault are registered as blocking, because its lock can be held for a
// while.
void add_file_transfer_commands(CommandTable& table) {
  table.add_sync("file_transfer_pause", {arg::boolean("paused")}, file_transfer_pause_cmd);
  table.add_sync("file_transfer", {}, file_transfer_cmd);
  table.add_blocking("file_cache_info", {}, file_cache_info);
  table.add_blocking("file_cache_clear", {}, file_cache_clear);
  table.add_blocking("file_set_offline", {arg::text("id"), arg::boolean("offline")}, file_set_offline);
}

}  // namespace zq::app
