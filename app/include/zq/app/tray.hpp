#pragma once
// The menu-bar icon's menu and tooltip as plain values, the inputs they are
// built from, and what choosing a menu entry does. The desktop shell shows
// them (app/shell: tray.hpp); nothing here touches the desktop.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zq/app/sshkeys.hpp>

namespace zq::app {

class App;

namespace tray {

// The updater's entry: its text and whether it can be chosen.
struct UpdateItem {
  std::string text;
  bool enabled = true;
};

// Everything a build reads, each read under its own lock only.
struct Inputs {
  bool unlocked = false;
  bool repo_hub = false;    // a repository hub is registered
  std::size_t updates = 0;  // repositories with commits to pull
  bool busy = false;        // a foreground repository batch runs
  std::size_t attention = 0;  // secret files that need the user (unlocked only)
  std::size_t low = 0;        // subscriptions low on quota (unlocked only)
  bool connected = false;     // linked to a sync server (unlocked only)
  std::optional<UpdateItem> update;
  std::optional<sshkeys::TrayGroups> groups;
};

// Reads the inputs. Takes the vault lock and the settings lock in turn: never
// call it holding either, nor on the event loop.
Inputs gather(App& app);

struct Row {
  enum class Kind { item, separator, check, submenu };
  Kind kind = Kind::item;
  std::string id;  // empty for separators and the submenu
  std::string text;
  bool enabled = true;
  bool checked = false;    // check entries
  std::vector<Row> rows;   // the submenu's entries
};

// The menu's rows in order; the key-group submenu when unlocked with groups.
std::vector<Row> build_menu(const Inputs& in);
std::optional<Row> ssh_group_menu(const Inputs& in);
// "Torvanel · 已锁定", or "Torvanel · 已解锁" with the non-zero counts.
std::string tooltip(const Inputs& in);

// What a click on the icon does: hides the panel when it is shown, else
// shows it (under the icon when TrayAnchor knows where that is).
void toggle_panel(App& app);

// What a chosen entry does. Runs on the event loop: nothing here waits for
// the vault lock. `quit` ends the application once the vault is locked; it
// is called from a blocking-pool thread.
void on_menu(App& app, std::string_view id, std::function<void()> quit);

}  // namespace tray
}  // namespace zq::app
