// The windows on a real X display with openbox: sizes, panel properties and
// placement, the panel shortcut, close behaviour and the preview route.
#include <signal.h>

#include <fstream>
#include <sstream>

#include "desktop_fixture.hpp"

namespace zq::shell::test {
namespace {

using namespace std::chrono_literals;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

Geometry geometry(GtkWidget* w) {
  Geometry g;
  GdkWindow* gw = gtk_widget_get_window(w);
  if (gw == nullptr) return g;
  gdk_window_get_origin(gw, &g.x, &g.y);
  g.width = gdk_window_get_width(gw);
  g.height = gdk_window_get_height(gw);
  return g;
}

bool mapped(GtkWidget* w) { return gtk_widget_get_mapped(w); }

// The window manager places and sizes a window a little after it is mapped;
// waits until the window has the size (and the position, when given).
bool settles(GtkWidget* w, int width, int height, std::optional<std::pair<int, int>> at = std::nullopt) {
  return run_until(
      [&] {
        Geometry g = geometry(w);
        return g.width == width && g.height == height && (!at || (g.x == at->first && g.y == at->second));
      },
      std::chrono::seconds(10));
}

std::string xprop(GtkWidget* w, const std::string& atoms) { return sh("xprop -id " + std::to_string(xid(w)) + " " + atoms); }

// Polls xprop until its output contains `want` (properties the window
// manager writes once it manages the window).
std::string xprop_until(GtkWidget* w, const std::string& atoms, const std::string& want) {
  std::string out;
  run_until([&] { return (out = xprop(w, atoms)).find(want) != std::string::npos; }, std::chrono::seconds(10));
  return out;
}

// Kills every WebKit web process started by this test process (directly or
// under a sandbox launcher) and says how many there were.
int kill_our_web_processes() {
  auto parent_of = [](const std::string& pid) -> std::string {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    return ppid;
  };
  const std::string self = std::to_string(getpid());
  int killed = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path() / "exe", error).filename() != "WebKitWebProcess") continue;
    for (std::string up = parent_of(pid); !up.empty() && up != "0" && up != "1"; up = parent_of(up))
      if (up == self) {
        killed += kill(std::stoi(pid), SIGKILL) == 0 ? 1 : 0;
        break;
      }
  }
  return killed;
}

using Windows = DesktopTest;

TEST_F(Windows, MainAndPanelAreBuiltHiddenWithTheirSizes) {
  GtkWidget* main = shell_->window("main");
  GtkWidget* panel = shell_->window("panel");
  ASSERT_NE(main, nullptr);
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(shell_->is_visible("main"));
  EXPECT_FALSE(shell_->is_visible("panel"));
  EXPECT_FALSE(shell_->is_visible("confirm"));  // not built until first use
  EXPECT_EQ(shell_->window("confirm"), nullptr);
  // Developer tools only in debug builds.
  const bool devtools = webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(shell_->web_view("main")));
#ifdef NDEBUG
  EXPECT_FALSE(devtools);
#else
  EXPECT_TRUE(devtools);
#endif

  shell_->show_main();
  ASSERT_TRUE(run_until([&] { return mapped(main); }));
  EXPECT_TRUE(settles(main, 1180, 760)) << geometry(main).width << "x" << geometry(main).height;
  std::string hints = xprop(main, "WM_NORMAL_HINTS _NET_WM_NAME");
  EXPECT_NE(hints.find("minimum size: 960 by 600"), std::string::npos) << hints;
  EXPECT_NE(hints.find("_NET_WM_NAME(UTF8_STRING) = \"Torvanel\""), std::string::npos) << hints;

  // Closing the main window only hides it.
  sh("wmctrl -i -c " + std::to_string(xid(main)));
  ASSERT_TRUE(run_until([&] { return !shell_->is_visible("main"); }, 5s));
  EXPECT_NE(shell_->window("main"), nullptr);
}

TEST_F(Windows, PanelIsAFloatingUndecoratedWindowPlacedAtTheFallbackPosition) {
  GtkWidget* panel = shell_->window("panel");
  shell_->show_main();
  ASSERT_TRUE(run_until([&] { return mapped(shell_->window("main")); }));
  shell_->show_panel();
  ASSERT_TRUE(run_until([&] { return mapped(panel); }));
  // Never together with the main window.
  EXPECT_TRUE(run_until([&] { return !shell_->is_visible("main"); }));

  std::string props = xprop_until(panel, "_NET_WM_STATE _NET_WM_DESKTOP _MOTIF_WM_HINTS WM_NORMAL_HINTS",
                                  "_NET_WM_STATE_ABOVE");
  for (const char* want : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"})
    EXPECT_NE(props.find(want), std::string::npos) << want << "\n" << props;
  // On every workspace: window managers that lack the sticky state (openbox)
  // say so with the desktop number "all" (0xFFFFFFFF).
  EXPECT_TRUE(props.find("_NET_WM_STATE_STICKY") != std::string::npos ||
              props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295") != std::string::npos)
      << props;
  // Motif hints: flags 0x2 (decorations), decorations 0.
  EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << props;
  EXPECT_NE(props.find("minimum size: 380 by 560"), std::string::npos) << props;
  EXPECT_NE(props.find("maximum size: 380 by 560"), std::string::npos) << props;

  // No tray anchor: centred, 18 % down the work area of the 1920 × 1080 screen.
  GdkRectangle wa;
  gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &wa);
  const int x = wa.x + (wa.width - 380) / 2, y = wa.y + static_cast<int>(std::lround(0.18 * wa.height));
  EXPECT_TRUE(settles(panel, 380, 560, std::pair{x, y}))
      << geometry(panel).x << "," << geometry(panel).y << " " << geometry(panel).width << "x" << geometry(panel).height;
}

TEST_F(Windows, PanelGoesUnderTheTrayIconAndHidesWhenItLosesTheFocus) {
  app_->registry().get<app::TrayAnchor>()->set(app::Rect{1800, 0, 24, 24});
  GtkWidget* panel = shell_->window("panel");
  shell_->show_panel();
  ASSERT_TRUE(run_until([&] { return mapped(panel); }));
  ASSERT_TRUE(run_until([&] { return gtk_window_is_active(GTK_WINDOW(panel)); }, 10s));
  // Pushed left to stay 8 px inside; 8 px below the icon.
  EXPECT_TRUE(settles(panel, 380, 560, std::pair{1920 - 380 - 8, 24 + 8}))
      << geometry(panel).x << "," << geometry(panel).y;

  // Another window takes the focus: the panel goes away, the window stays alive.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(other);
  gtk_window_present(GTK_WINDOW(other));
  EXPECT_TRUE(run_until([&] { return !shell_->is_visible("panel"); }, 5s));
  EXPECT_EQ(shell_->window("panel"), panel);
  gtk_widget_destroy(other);
}

TEST_F(Windows, PanelShortcutTogglesAndADoublePressOpensMain) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  shell_->set_clock([&] { return now; });

  shell_->on_panel_shortcut();  // single press: the panel
  ASSERT_TRUE(run_until([&] { return shell_->is_visible("panel"); }));
  now += 1s;
  shell_->on_panel_shortcut();  // single press again: hidden
  ASSERT_TRUE(run_until([&] { return !shell_->is_visible("panel"); }));

  now += 1s;
  shell_->on_panel_shortcut();
  now += 400ms;  // the second press within 400 ms: the main window
  shell_->on_panel_shortcut();
  ASSERT_TRUE(run_until([&] { return mapped(shell_->window("main")); }));
  EXPECT_FALSE(shell_->is_visible("panel"));

  // Main in front: a press puts it away.
  ASSERT_TRUE(run_until([&] { return gtk_window_is_active(GTK_WINDOW(shell_->window("main"))); }, 5s));
  now += 1s;
  shell_->on_panel_shortcut();
  EXPECT_TRUE(run_until([&] { return !shell_->is_visible("main"); }));
  EXPECT_FALSE(shell_->is_visible("panel"));
}

TEST_F(Windows, ConfirmIsBuiltOnFirstUseAndClosingOnlyHidesIt) {
  shell_->show_confirm();
  GtkWidget* confirm = shell_->window("confirm");
  ASSERT_NE(confirm, nullptr);
  ASSERT_TRUE(run_until([&] { return mapped(confirm); }));
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(confirm))), "SSH 签名确认 · Torvanel");
  EXPECT_TRUE(settles(confirm, 440, 420)) << geometry(confirm).width << "x" << geometry(confirm).height;
  std::string state = xprop_until(confirm, "_NET_WM_STATE _NET_WM_ALLOWED_ACTIONS _MOTIF_WM_HINTS",
                                  "_NET_WM_STATE_ABOVE");
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  // It asks to be moved and closed only (Motif functions: move 0x4, close
  // 0x20): no minimising, maximising or resizing. openbox keeps its own
  // minimise action whatever a window asks, so only the maximise and resize
  // refusals show in its allowed actions.
  EXPECT_NE(state.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x1, 0x24, 0x0"), std::string::npos) << state;
  EXPECT_EQ(state.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << state;
  EXPECT_EQ(state.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << state;

  sh("wmctrl -i -c " + std::to_string(xid(confirm)));
  ASSERT_TRUE(run_until([&] { return !shell_->is_visible("confirm"); }, 5s));
  EXPECT_EQ(shell_->window("confirm"), confirm);
}

TEST_F(Windows, PreviewRouteCarriesTheIdEncodedAndASecondShowKeepsTheWindow) {
  shell_->show_preview("a&b=c#d/é");
  WebKitWebView* view = shell_->web_view("preview");
  ASSERT_NE(view, nullptr);
  wait_page(view);
  EXPECT_EQ(js(view, "return location.hash"), "\"#/preview?id=a%26b%3Dc%23d%2F%C3%A9\"");
  EXPECT_EQ(js(view, "return decodeURIComponent(location.hash.split('id=')[1])"), "\"a&b=c#d/é\"");
  GtkWidget* window = shell_->window("preview");
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(window))), "预览 · Torvanel");
  ASSERT_TRUE(run_until([&] { return mapped(window); }));
  EXPECT_TRUE(settles(window, 980, 740)) << geometry(window).width << "x" << geometry(window).height;
  EXPECT_NE(xprop(window, "WM_NORMAL_HINTS").find("minimum size: 520 by 400"), std::string::npos);

  ASSERT_EQ(js(view, kEventTap), "true");
  shell_->show_preview("second");
  ASSERT_TRUE(run_until([&] { return js(view, "return window.__got.length") == "1"; }));
  EXPECT_EQ(js(view, "return window.__got"), R"([["preview-open",{"id":"second"}]])");
  EXPECT_EQ(shell_->window("preview"), window);

  // Closing destroys it; the next show builds it again.
  shell_->close_preview();
  EXPECT_TRUE(run_until([&] { return shell_->window("preview") == nullptr; }));
}

// WebKit brings back a lost page only in a view on screen; the hidden main
// window and panel load theirs again themselves.
TEST_F(Windows, HiddenWindowsLoadTheirPagesAgainWhenTheirWebProcessDies) {
  WebKitWebView* main = shell_->web_view("main");
  WebKitWebView* panel = shell_->web_view("panel");
  wait_page(main);
  wait_page(panel);
  ASSERT_EQ(js(main, "window.zqMark = 1; return window.zqMark"), "1");
  ASSERT_GT(kill_our_web_processes(), 0);
  ASSERT_TRUE(run_until([&] { return web_process_ended_ == WEBKIT_WEB_PROCESS_CRASHED; }, 30s));
  wait_page(main);  // it waits for the view's own page again, not its lost address
  wait_page(panel);
  EXPECT_EQ(webkit_web_view_get_uri(main), Shell::page_url("#/main"));
  EXPECT_EQ(webkit_web_view_get_uri(panel), Shell::page_url("#/panel"));
  EXPECT_EQ(js(main, "return typeof window.zqMark"), "\"undefined\"");  // a fresh page
  EXPECT_FALSE(shell_->is_visible("main"));  // and still hidden
}

TEST_F(Windows, PagesFollowTheDesktopsDarkPreference) {
  WebKitWebView* main = shell_->web_view("main");
  // Shown: a hidden page evaluates its media queries only when drawn again.
  shell_->show_main();
  ASSERT_TRUE(run_until([&] { return mapped(shell_->window("main")); }));
  wait_page(main);
  const char* dark = "return matchMedia('(prefers-color-scheme: dark)').matches";
  ASSERT_EQ(js(main, dark), "false");
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  // An open page follows at once; so does the front end's root class.
  EXPECT_TRUE(run_until([&] { return js(main, dark) == "true"; }, 5s)) << js(main, dark);
  EXPECT_TRUE(run_until([&] { return js(main, "return document.documentElement.classList.contains('dark')") == "true"; },
                        5s));
  // A window built while the desktop prefers dark starts dark.
  shell_->show_preview("x");
  WebKitWebView* preview = shell_->web_view("preview");
  wait_page(preview);
  EXPECT_EQ(js(preview, dark), "true");
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  EXPECT_TRUE(run_until([&] { return js(main, dark) == "false"; }, 5s));
}

}  // namespace
}  // namespace zq::shell::test
