#pragma once
// Web apps: the user's short list of web sites (settings key `web_apps`)
// and the commands that manage it and open its entries in the web-app
// window.
//
// The list is plain settings: not encrypted, not synchronised, usable while
// the vault is locked. Opening an entry needs an unlocked vault. The window
// itself (one GTK window with a live child web view per opened entry) is
// the desktop shell's: it implements WebAppHost and registers it; without
// one (the headless driver) the window commands find nothing open.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zq/app/cmd_error.hpp>
#include <zq/app/hooks.hpp>
#include <zq/app/settings.hpp>

namespace zq::app {

class App;
class CommandTable;

// The web-app window as the commands see it. Calls may come from any
// thread; the implementation does its window work on the main thread and,
// where an answer is needed, waits for it there.
class WebAppHost : public WebAppHook {
 public:
  // Shows `app` in the window, creating the window and the entry's child as
  // needed, and brings the window to the front. The error is the user's
  // text ("无法打开 Web App 窗口：…", "无法载入网页：…", "无法显示网页：…").
  virtual std::expected<void, std::string> open(const WebAppConfig& app) = 0;
  // After an edit was saved: a live child of the entry goes to the new
  // address when `url_changed`; a window that shows the entry takes its name.
  virtual void edited(const WebAppConfig& app, bool url_changed) = 0;
  // After a delete was saved: ends the entry's child; when the entry was
  // shown, switches to `first` (the first remaining entry) or hides.
  virtual void removed(const std::string& id, const std::optional<WebAppConfig>& first) = 0;
  // The id of the entry shown, if any.
  virtual std::optional<std::string> active() = 0;
  // The active child's current address (it may differ from the stored one).
  virtual std::optional<std::string> current_url() = 0;
  virtual void back() = 0;
  virtual void forward() = 0;
  virtual void reload() = 0;
  // Hides the window, ends every child and wipes the web apps' browsing
  // data (cookies, storage, cache), whether the window exists or not. Our
  // own pages' storage is never touched.
  virtual void reset() = 0;
};

namespace webapp {

inline constexpr std::size_t kMaxApps = 12;
inline constexpr std::size_t kMaxNameChars = 40;
inline constexpr std::size_t kMaxUrlBytes = 2000;

// The checks of a typed address, in order, and its stored form (the WHATWG
// serialisation); the error is `webapp_invalid` with the user's text.
CmdResult<std::string> normalise_address(std::string_view url);

// The entry's name: the trimmed `name`, or the host without a leading
// "www."; at most 40 characters either way.
std::string choose_name(std::string_view name, std::string_view normalised_url);

// The list operations behind the commands. Each one copies, changes and
// saves the list under one list lock (so overlapping changes never lose
// one), then tells the window, then sends "webapps-changed". They answer the
// whole list after the change.
CmdResult<std::vector<WebAppConfig>> save(App& app, const std::optional<std::string>& id, std::string_view name,
                                          std::string_view url);
CmdResult<std::vector<WebAppConfig>> move(App& app, const std::string& id, std::int32_t delta);
CmdResult<std::vector<WebAppConfig>> remove(App& app, const std::string& id);

// The entry with exactly this id, read under the settings lock.
std::optional<WebAppConfig> find_config(App& app, std::string_view id);

// The web apps' reset for the local wipe: through the registered window
// host; nothing without one.
void reset(App& app);

Json to_json(const std::vector<WebAppConfig>& list);

}  // namespace webapp

// Adds webapp_list, webapp_save, webapp_move, webapp_delete, webapp_manager,
// webapp_open, webapp_activate, webapp_url, webapp_external, webapp_reload,
// webapp_back, webapp_forward, webapp_active and webapp_hide.
void add_webapp_commands(CommandTable& table);

}  // namespace zq::app
