#include <zq/app/settings_commands.hpp>

#include <zq/app/app.hpp>
#include <zq/app/clipboard_guard.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/hooks.hpp>
#include <zq/app/platform.hpp>

namespace zq::app {

CmdResult<Settings> update_settings(AppState& state, const std::function<void(Settings&)>& change) {
  Settings changed;
  {
    std::lock_guard lock(state.settings_mutex);
    change(state.settings);
    changed = state.settings;
  }
  // The write (and its fsync) happens outside the settings lock. Writers take
  // turns on the file lock and each writes the record as it is by then, so
  // the file always ends with every change made before the last write began:
  // none is lost, and an older record never lands over a newer one.
  std::lock_guard file(state.settings_file_mutex);
  if (auto saved = settings::save(state.data_dir, settings_snapshot(state)); !saved)
    return std::unexpected(CmdError::make(code::internal, saved.error()));
  return changed;
}

CmdResult<Settings> apply_settings_patch(App& app, const SettingsPatch& patch) {
  auto result = update_settings(app.state(), [&patch](Settings& s) { settings::apply_patch(s, patch); });
  // After the lock is released: a check that became due runs at once.
  if (result && patch.update_auto == true) {
    if (auto* updater = app.registry().get<UpdateHook>()) updater->wake();
  }
  return result;
}

void add_frame_commands(CommandTable& table) {
  table.add_sync("get_settings", {}, [](Ctx& ctx) -> Outcome {
    return Reply(settings::to_json(settings_snapshot(ctx.app.state())));
  });

  // Off the event loop: the save flushes settings.json to disk, and a slow
  // disk must not freeze the windows. Ordered, so patches apply as sent.
  table.add_sync_ordered("update_settings_cmd",
                         {arg::record<SettingsPatch>("patch", settings::patch_from_json)}, [](Ctx& ctx) -> Outcome {
                           auto r = apply_settings_patch(ctx.app, ctx.args.get<SettingsPatch>("patch"));
                           if (!r) return std::unexpected(std::move(r.error()));
                           return Reply(settings::to_json(*r));
                         });

  table.add_sync("copy_text", {arg::text("text")}, [](Ctx& ctx) -> Outcome {
    auto set = ctx.app.require<Clipboard>().set_text(ctx.args.get<std::string>("text"), false);
    if (!set) return std::unexpected(clipboard_error(set.error()));
    return Reply(nullptr);
  });
}

}  // namespace zq::app
