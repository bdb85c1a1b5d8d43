// Web-app commands: webapp_list, webapp_save, webapp_move, webapp_delete,
// webapp_manager (the list), and webapp_open, webapp_activate, webapp_url,
// webapp_external, webapp_reload, webapp_back, webapp_forward,
// webapp_active, webapp_hide (the window).

#include <zq/app/app.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/json_read.hpp>
#include <zq/app/log.hpp>
#include <zq/app/open.hpp>
#include <zq/app/platform.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/webapps.hpp>
#include <zq/app/windows.hpp>
#include <zq/core/url.hpp>

namespace zq::app {

namespace {

// Shared ending of save, move and delete: the new list as JSON, or the error with its code
// unchanged.
Outcome list_outcome(CmdResult<std::vector<WebAppConfig>> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return Reply(webapp::to_json(*r));
}

// Success only with a vault that exists and is unlocked.
CmdResult<void> require_unlocked(App& app) {
  if (!vault_unlocked(app.state()))
    return std::unexpected(CmdError::make(code::locked, "保险库已锁定，先解锁再打开 Web App"));
  return {};
}

// webapp::open: the entry, its address, then the window. Runs on the
// blocking pool (the window work waits for the main thread).
std::expected<void, std::string> open_app(App& app, const std::string& id) {
  // The entry, its address and the window host are all checked before anything visible happens, so
  // a refused open leaves the panel showing.
  auto config = webapp::find_config(app, id);
  if (!config) return std::unexpected(std::string("这个 Web App 已经不存在了"));
  if (!core::url::parse(config->url)) return std::unexpected(std::string("这个 Web App 的网址不正确，请重新编辑"));
  auto* host = app.registry().get<WebAppHost>();
  if (host == nullptr) return std::unexpected(std::string("无法打开 Web App 窗口：没有窗口"));
  // The panel is optional here: without a WindowHost the Web App still opens.
  if (auto* windows = app.registry().get<WindowHost>()) windows->hide_panel();
  if (auto opened = host->open(*config); !opened) return opened;
  log::get("torvanel_lib::webapp")->info("已打开 Web App：{}", config->name);
  return {};
}

// The vault check comes first, so a locked vault answers "locked" even for an unknown id. The job
// captures locals by reference, which holds because it runs right here, before they go out of
// scope.
Outcome open_body(Ctx& ctx) {
  App& app = ctx.app;
  const std::string id = ctx.args.get<std::string>("id");
  auto job = [&app, &id]() -> CmdResult<void> {
    if (auto unlocked = require_unlocked(app); !unlocked) return unlocked;
    auto opened = open_app(app, id);
    // open_app reports plain text, which gets the webapp code here; the locked error above keeps
    // its own code so the caller can tell them apart.
    if (!opened) return std::unexpected(CmdError::make(code::webapp, opened.error()));
    return {};
  };
  auto done = job();
  if (!done) return std::unexpected(std::move(done.error()));
  return Reply(nullptr);
}

}  // namespace

void add_webapp_commands(CommandTable& table) {
  table.add_sync("webapp_list", {}, [](Ctx& ctx) -> Outcome {
    return Reply(webapp::to_json(settings_snapshot(ctx.app.state()).web_apps));
  });

  // Both write settings.json: off the event loop, in the order sent.
  table.add_sync_ordered(
      "webapp_save",
      {arg::record<std::optional<std::string>>("id", json_read::text_or_null).opt(), arg::text("name"),
       arg::text("url")},
      [](Ctx& ctx) -> Outcome {
        // An omitted id gives a null pointer and an explicit null gives an empty optional. Both
        // reach save as nullopt, which means a new entry.
        const auto* id = ctx.args.opt<std::optional<std::string>>("id");
        return list_outcome(webapp::save(ctx.app, id != nullptr ? *id : std::nullopt,
                                         ctx.args.get<std::string>("name"), ctx.args.get<std::string>("url")));
      });
  // A negative delta moves towards the front, a positive one towards the end; webapp::move clamps
  // it to the list.
  table.add_sync_ordered("webapp_move", {arg::text("id"), arg::i32("delta")}, [](Ctx& ctx) -> Outcome {
    return list_outcome(
        webapp::move(ctx.app, ctx.args.get<std::string>("id"), ctx.args.get<std::int32_t>("delta")));
  });
  // Besides saving the list, removal calls into the window host, so it runs on the blocking pool
  // as opening does.
  table.add_blocking("webapp_delete", {arg::text("id")}, [](Ctx& ctx) -> Outcome {
    App& app = ctx.app;
    const std::string id = ctx.args.get<std::string>("id");
    auto job = [&app, &id] { return webapp::remove(app, id); };
    return list_outcome(job());
  });

  // The main window is shown before the event that sends it to the list. The event goes out even
  // without a WindowHost.
  table.add_sync("webapp_manager", {}, [](Ctx& ctx) -> Outcome {
    if (auto* windows = ctx.app.registry().get<WindowHost>()) windows->show_main();
    ctx.app.emit_to(kMainLabel, "navigate", Json("webapps"));
    return Reply(nullptr);
  });

  // Opening and activating share one body, so both check the lock and look the entry up again by
  // id.
  table.add_blocking("webapp_open", {arg::text("id")}, open_body);
  table.add_blocking("webapp_activate", {arg::text("id")}, open_body);

  // Answers null both without a window host and when the host has no current address.
  table.add_blocking("webapp_url", {}, [](Ctx& ctx) -> Outcome {
    App& app = ctx.app;
    auto job = [&app]() -> std::optional<std::string> {
      auto* host = app.registry().get<WebAppHost>();
      return host != nullptr ? host->current_url() : std::nullopt;
    };
    auto url = job();
    return url ? Reply(Json(*url)) : Reply(nullptr);
  });

  // Prefers the address the window is at now and falls back to the configured address of the
  // active entry.
  table.add_blocking("webapp_external", {}, [](Ctx& ctx) -> Outcome {
    App& app = ctx.app;
    auto job = [&app]() -> CmdResult<void> {
      auto* host = app.registry().get<WebAppHost>();
      std::optional<std::string> target = host != nullptr ? host->current_url() : std::nullopt;
      if (!target && host != nullptr) {
        // The active id is looked up in the settings; if the entry is gone, target stays empty and
        // the command answers not_found.
        if (auto id = host->active())
          if (auto config = webapp::find_config(app, *id)) target = config->url;
      }
      if (!target) return std::unexpected(CmdError::make(code::not_found, "还没有打开 Web App"));
      // The checked opener: only web and mail links, as one argument.
      if (auto opened = open::url(app.require<Opener>(), *target); !opened)
        return std::unexpected(CmdError::make(code::internal, opened.error()));
      return {};
    };
    auto done = job();
    if (!done) return std::unexpected(std::move(done.error()));
    return Reply(nullptr);
  });

  // The navigation commands do nothing without an active child.
  auto nav = [](void (WebAppHost::*step)()) {
    // step is captured by value because nav's parameter is gone by the time the command runs. The
    // command answers null whether or not there was a host to call.
    return [step](Ctx& ctx) -> Outcome {
      if (auto* host = ctx.app.registry().get<WebAppHost>()) (host->*step)();
      return Reply(nullptr);
    };
  };
  table.add_sync("webapp_reload", {}, nav(&WebAppHost::reload));
  table.add_sync("webapp_back", {}, nav(&WebAppHost::back));
  table.add_sync("webapp_forward", {}, nav(&WebAppHost::forward));
  table.add_sync("webapp_hide", {}, nav(&WebAppHost::hide));
  // The id of the active entry, or null without a host or an active entry.
  table.add_sync("webapp_active", {}, [](Ctx& ctx) -> Outcome {
    auto* host = ctx.app.registry().get<WebAppHost>();
    auto id = host != nullptr ? host->active() : std::nullopt;
    return id ? Reply(Json(*id)) : Reply(nullptr);
  });
}

}  // namespace zq::app
