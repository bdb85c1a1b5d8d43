// autostart_get and autostart_set.

#include <zq/app/app.hpp>
#include <zq/app/autostart.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/log.hpp>

namespace zq::app::autostart {

// Shared by autostart_get and by the read-back in autostart_set, so a set whose resulting state
// cannot be read answers with this read error.
CmdError read_error(const std::string& error) {
  return CmdError{std::string(code::internal), "读取开机启动项失败：" + error};
}

CmdResult<bool> autostart_get(App& app) {
  auto on = app.require<LaunchAtLogin>().is_enabled();
  if (!on) return std::unexpected(read_error(on.error()));
  return *on;
}

CmdResult<bool> autostart_set(App& app, bool enabled) {
  LaunchAtLogin& facility = app.require<LaunchAtLogin>();
  auto asked = enabled ? facility.enable() : facility.disable();
  // Read back whatever the request answered: the failure test and the reply both rest on the
  // reported state, not on `enabled`.
  auto on = facility.is_enabled();
  if (!on) return std::unexpected(read_error(on.error()));
  // A failed request whose state is already the one asked for is no failure.
  if (!asked && *on != enabled) {
    // If disable() fails while the item is already off, *on and enabled are both false and the
    // command succeeds; enable() failing in that same state ends here.
    return std::unexpected(CmdError{std::string(code::internal),
                                    std::string(enabled ? "开启" : "关闭") + "开机自启失败：" + asked.error()});
  }
  log::get("torvanel_lib::autostart")->info("开机自启：{}", *on ? "开" : "关");
  return *on;
}

void add_autostart_commands(CommandTable& table) {
  table.add_sync("autostart_get", {}, [](Ctx& ctx) -> Outcome {
    auto r = autostart_get(ctx.app);
    if (!r) return std::unexpected(r.error());
    return Json(*r);
  });
  table.add_sync("autostart_set", {arg::boolean("enabled")}, [](Ctx& ctx) -> Outcome {
    auto r = autostart_set(ctx.app, ctx.args.get<bool>("enabled"));
    if (!r) return std::unexpected(r.error());
    return Json(*r);
  });
}

}  // namespace zq::app::autostart
