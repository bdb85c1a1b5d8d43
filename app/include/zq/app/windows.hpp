#pragma once
// The application's windows as the rest of the program sees them.
//
// The GTK shell (app/shell) implements WindowHost and registers it; the
// headless driver has no windows and registers none, so the window commands
// then do nothing. The two decisions of the quick panel — where it goes and
// what a press of the panel shortcut does — are computed here from plain
// values, so that they can be tested without a display.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace zq::app {

class App;
class CommandTable;

// Window labels.
inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kPanelLabel = "panel";
inline constexpr const char* kConfirmLabel = "confirm";
inline constexpr const char* kPreviewLabel = "preview";
inline constexpr const char* kWebAppLabel = "webapp";

// What the window commands and other subsystems ask of the windows. Every
// operation may be called from any thread; window work is posted to the main
// thread. A missing window is not an error: the operation does nothing.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Hides the panel, then unminimises, shows and focuses the main window.
  virtual void show_main() = 0;
  virtual void hide_main_window() = 0;
  virtual void hide_panel() = 0;
  virtual void show_panel() = 0;
  virtual bool is_visible(const char* label) = 0;
  // Whether the window exists and has the keyboard focus.
  virtual bool has_focus(const char* label) {
    (void)label;
    return false;
  }
  virtual void on_panel_shortcut() = 0;
  virtual void show_confirm() = 0;
  virtual void hide_confirm() = 0;
  virtual void show_preview(const std::string& file_id) = 0;
  virtual void close_preview() = 0;
  virtual void activate_app() = 0;
};

// A rectangle in physical screen pixels (origin at the primary screen's
// top-left corner, y downwards).
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// The menu-bar icon's rectangle at its last left click; written by the icon,
// read by the panel placement. Never cleared.
struct TrayAnchor {
  std::mutex mutex;
  std::optional<Rect> rect;

  std::optional<Rect> get() {
    std::lock_guard lock(mutex);
    return rect;
  }
  void set(Rect r) {
    std::lock_guard lock(mutex);
    rect = r;
  }
};

// The time of the last panel-shortcut press that did not complete a double
// press.
struct PanelShortcut {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> last;
};

// A monitor's work area in physical pixels and its scale factor.
struct WorkArea {
  Rect area;
  double scale = 1.0;
};

struct PanelPosition {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const PanelPosition&, const PanelPosition&) = default;
};

// Logical size of the quick panel and its margin to the work area's edges.
inline constexpr double kPanelWidth = 380, kPanelHeight = 560, kPanelMargin = 8;

// Where the panel's top-left corner goes: centred under the icon (or above
// it when the icon is in the lower half of the work area), or without an
// icon centred horizontally at 18 % of the work area's height; then kept
// inside the work area with the margin. A work area too small for the panel
// and both margins puts the panel at the top-left margin.
PanelPosition panel_position(const std::optional<Rect>& anchor, const WorkArea& monitor);

enum class PanelAction { open_main, hide_main, hide_panel, show_panel };

// Presses closer together than this (inclusive) are a double press.
inline constexpr std::chrono::nanoseconds kDoublePress{400'000'000};

// The decision for one press of the panel shortcut at `now`. A press at most
// 400 ms after the stored one opens the main window and empties the slot;
// any other press is stored and toggles: hide the main window when it is in
// front, else hide the panel when it is visible, else show the panel.
PanelAction panel_shortcut_action(PanelShortcut& slot, std::chrono::steady_clock::time_point now,
                                  bool panel_visible, bool main_in_front);

// Which application shortcut a hot key is, as the desktop shell's shortcut
// settings tell (the panel shortcut is compared first).
enum class AppShortcut { panel, lock, none };

// The global-shortcut handler. Releases do nothing; a press of the panel
// shortcut goes to the panel-shortcut rule (on_panel_shortcut), one of the
// lock shortcut locks the vault without making the caller wait for the
// vault lock.
void on_global_shortcut(App& app, AppShortcut which, bool pressed);

// Adds hide_panel and open_main_window.
void add_window_commands(CommandTable& table);

}  // namespace zq::app
