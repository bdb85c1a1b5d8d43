// The menu-bar menu and tooltip from the state of the other subsystems, and
// the actions of its entries.

#include <boost/asio/post.hpp>

#include <zq/app/agent.hpp>
#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/log.hpp>
#include <zq/app/quota.hpp>
#include <zq/app/repos.hpp>
#include <zq/app/secrets.hpp>
#include <zq/app/sync.hpp>
#include <zq/app/tray.hpp>
#include <zq/app/updater.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/windows.hpp>

namespace zq::app::tray {

namespace {

// The id of a group entry is this prefix followed by the group's id. The bare prefix stands for
// "no current group", so on_menu() can tell both cases apart by length alone.
constexpr std::string_view kGroupPrefix = "sshgrp:";
constexpr const char* kSep = " · ";

Row item(std::string id, std::string text, bool enabled) {
  return Row{Row::Kind::item, std::move(id), std::move(text), enabled, false, {}};
}

Row separator() { return Row{Row::Kind::separator, {}, {}, true, false, {}}; }

// The window is shown first, then the event is sent to it. Without a WindowHost the event still
// goes out.
void show_main_and(App& app, std::string_view event, const Json& payload) {
  if (auto* host = app.registry().get<WindowHost>()) host->show_main();
  app.emit_to(kMainLabel, event, payload);
}

}  // namespace

// Takes one snapshot from which build_menu() and tooltip() work without touching the App again. A
// subsystem that is not registered is skipped, and its fields keep their initial values.
Inputs gather(App& app) {
  Inputs in;
  StateRegistry& reg = app.registry();
  in.unlocked = vault_unlocked(app.state());
  if (auto* repos = reg.get<repos::RepoHub>()) {
    in.repo_hub = true;
    in.updates = repos->updates();
    in.busy = repos->busy();
  }
  // The counts of secrets and quotas and the sync credentials are read only from an unlocked
  // vault, so a locked one gives nothing away through the menu.
  if (in.unlocked) {
    if (auto* secrets = reg.get<secrets::SecretHub>()) in.attention = secrets->attention();
    if (auto* quota = reg.get<quota::QuotaHub>()) in.low = quota->low_count();
    in.connected = credentials(app).has_value();
  }
  if (auto* updates = reg.get<updater::UpdateHub>()) in.update = updates->tray_item();
  in.groups = sshkeys::tray_groups(app);
  return in;
}

// Returns nothing when gather() got no group information, and build_menu() then leaves out the
// submenu.
std::optional<Row> ssh_group_menu(const Inputs& in) {
  if (!in.groups) return std::nullopt;
  const auto& groups = in.groups->groups;
  const auto& current = in.groups->current;
  std::string title = "私钥组：只用公用";
  // The title starts as the "shared keys only" text and is replaced only if the current id is
  // found in the list.
  for (const auto& g : groups)
    if (current && g.id == *current) title = "私钥组：" + g.name;
  Row menu{Row::Kind::submenu, {}, title, true, false, {}};
  // The first entry carries the bare prefix as its id and is ticked exactly when no group is
  // current.
  menu.rows.push_back(Row{Row::Kind::check, std::string(kGroupPrefix), "只用公用", true, !current.has_value(), {}});
  for (const auto& g : groups)
    menu.rows.push_back(Row{Row::Kind::check, std::string(kGroupPrefix) + g.id, g.name, true,
                            current && *current == g.id, {}});
  return menu;
}

// Depends on nothing but its input. The ids given here are the strings on_menu() compares, so an
// id changed here must change there too.
std::vector<Row> build_menu(const Inputs& in) {
  std::vector<Row> rows;
  const bool u = in.unlocked;
  if (in.update) {
    rows.push_back(item("update", in.update->text, in.update->enabled));
    rows.push_back(separator());
  }
  rows.push_back(item("lock", "锁定", u));
  rows.push_back(item("sync", "立即同步", u && in.connected));
  // With 3 updates the text is "全部 Pull（3 个有更新）", with 0 the plain form. The busy flag counts only
  // if there is a RepoHub to have set it.
  rows.push_back(item("pull_all",
                      in.updates > 0 ? "全部 Pull（" + std::to_string(in.updates) + " 个有更新）" : "全部 Pull",
                      u && !(in.repo_hub && in.busy)));
  if (in.attention > 0) rows.push_back(item("secrets", std::to_string(in.attention) + " 个密档待处理…", true));
  if (in.low > 0) rows.push_back(item("quota", std::to_string(in.low) + " 个订阅余量不足…", true));
  if (u) {
    if (auto groups = ssh_group_menu(in)) rows.push_back(std::move(*groups));
  }
  rows.push_back(item("add_file", "添加文件…", u));
  rows.push_back(separator());
  rows.push_back(item("open_main", "打开主窗口", true));
  rows.push_back(item("webapps", "Web Apps…", true));
  rows.push_back(item("settings", "设置", true));
  rows.push_back(item("about", "关于 Torvanel", true));
  rows.push_back(separator());
  rows.push_back(item("quit", "退出", true));
  return rows;
}

// Parts with a zero count are left out. Unlocked, with 2 repositories to update, 1 secret waiting
// and no low quota, the parts after the name are " · 已解锁 · 2 个仓库有更新 · 1 个密档待处理".
std::string tooltip(const Inputs& in) {
  // The std::string is needed: two C strings cannot be joined with +.
  if (!in.unlocked) return std::string("Torvanel") + kSep + "已锁定";
  std::string out = std::string("Torvanel") + kSep + "已解锁";
  if (in.repo_hub && in.updates > 0) out += kSep + std::to_string(in.updates) + " 个仓库有更新";
  if (in.attention > 0) out += kSep + std::to_string(in.attention) + " 个密档待处理";
  if (in.low > 0) out += kSep + std::to_string(in.low) + " 个订阅余量不足";
  return out;
}

void toggle_panel(App& app) {
  auto* host = app.registry().get<WindowHost>();
  if (host == nullptr) return;
  if (host->is_visible(kPanelLabel)) {
    host->hide_panel();
  } else {
    host->show_panel();
  }
}

// Runs the action for a menu id; an id that no branch knows does nothing. `quit` is used by the
// "quit" entry alone and may be empty.
void on_menu(App& app, std::string_view id, std::function<void()> quit) {
  // Posted work runs after on_menu() has returned. It may keep a reference to the App, which must
  // outlive it, but has to own everything else it uses.
  auto blocking = [&app](std::function<void()> work) {
    boost::asio::post(app.runtime().blocking_executor(), std::move(work));
  };
  if (id == "lock") {
    lock_now_soon(app);
  } else if (id == "sync") {
    if (auto* sync = app.registry().get<SyncHandle>()) sync->now();
  } else if (id == "quit") {
    // Locking comes before the quit callback, so the vault is closed before the program begins to
    // end. Both run in one task, which keeps that order.
    blocking([&app, quit = std::move(quit)] {
      lock_now(app);
      if (quit) quit();
    });
  } else if (id == "pull_all") {
    if (app.registry().get<repos::RepoHub>() != nullptr) repos::pull_all_in_background(app);
  } else if (id == "update") {
    if (auto* updates = app.registry().get<updater::UpdateHub>()) updates->install_from_tray();
  } else if (id == "open_main") {
    if (auto* host = app.registry().get<WindowHost>()) host->show_main();
  } else if (id == "settings" || id == "about" || id == "quota" || id == "webapps") {
    // For these entries the menu id is also the page name sent to the window, so renaming one
    // changes the navigation target.
    show_main_and(app, "navigate", Json(std::string(id)));
  } else if (id == "secrets") {
    // The secrets entry leads to the "repos" page, so its id cannot serve as the page name.
    show_main_and(app, "navigate", Json("repos"));
  } else if (id == "add_file") {
    show_main_and(app, "files-add", nullptr);
  } else if (id.starts_with(kGroupPrefix)) {
    std::optional<std::string> group;
    // "sshgrp:work" gives the group "work"; "sshgrp:" alone leaves `group` empty, which clears the
    // choice. The text is copied because `id` is only a view and the task outlives it.
    if (id.size() > kGroupPrefix.size()) group = std::string(id.substr(kGroupPrefix.size()));
    // Saving the setting may wait for the disk: off the event loop.
    blocking([&app, group = std::move(group)] {
      if (auto r = agent::set_current_group(app, group); !r)
        log::get("torvanel_lib::tray")->warn("切换私钥组失败：{}", r.error().message);
    });
  }
}

}  // namespace zq::app::tray
