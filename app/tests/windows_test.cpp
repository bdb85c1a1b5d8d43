#include <zq/app/windows.hpp>

#include <zq/app/vault_access.hpp>

#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace zq::app::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(PanelPosition, Table) {
  const WorkArea screen{{0, 0, 1920, 1080}, 1.0};
  const WorkArea hidpi{{0, 50, 2880, 1750}, 2.0};
  struct Case {
    const char* what;
    std::optional<Rect> anchor;
    WorkArea monitor;
    PanelPosition want;
  };
  const Case cases[] = {
      // Centred, 18 % down: x = (1920-380)/2, y = 0.18*1080 = 194.4.
      {"no anchor", std::nullopt, screen, {770, 194}},
      // Scale 2: W=760, x = (2880-760)/2; y = 50 + 315.
      {"no anchor hidpi", std::nullopt, hidpi, {1060, 365}},
      // Icon at the top: centred under it, 8 px below its bottom edge.
      {"icon in top half", Rect{1000, 0, 24, 24}, screen, {822, 32}},
      // Lower half: above the icon, 8 px away (1050-560-8).
      {"icon in bottom half", Rect{1000, 1050, 24, 24}, screen, {822, 482}},
      // Right edge: ends 8 px inside (1920-380-8).
      {"icon at right edge", Rect{1900, 0, 20, 20}, screen, {1532, 28}},
      {"icon at left edge", Rect{0, 0, 20, 20}, screen, {8, 28}},
      // Scale 2: margin 16, W 760; under the icon at 2000: x = 2010-380.
      {"icon hidpi", Rect{2000, 50, 20, 40}, hidpi, {1630, 106}},
      // A work area smaller than the panel: the top-left margin, not a crash.
      {"tiny work area", std::nullopt, WorkArea{{100, 100, 200, 200}, 1.0}, {108, 108}},
      // Halves round away from zero: 500.5 - 190 = 310.5.
      {"half rounds up", Rect{500.5, 0, 0, 0}, screen, {311, 8}},
  };
  for (const Case& c : cases) EXPECT_EQ(panel_position(c.anchor, c.monitor), c.want) << c.what;
}

TEST(PanelPosition, NotANumberBecomesZeroAndHugeValuesSaturate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  PanelPosition p = panel_position(Rect{nan, nan, 0, 0}, WorkArea{{nan, nan, nan, nan}, 1.0});
  EXPECT_EQ(p, (PanelPosition{0, 0}));
  p = panel_position(std::nullopt, WorkArea{{1e12, -1e12, 1e13, 1e13}, 1.0});
  EXPECT_EQ(p.x, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(p.y, std::numeric_limits<std::int32_t>::max());
}

TEST(PanelShortcutRule, SinglePressesToggleAndTheSecondWithin400msOpensMain) {
  PanelShortcut slot;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);

  EXPECT_EQ(panel_shortcut_action(slot, t0, false, false), PanelAction::show_panel);
  // Exactly 400 ms later: still a double press, whatever the first press did.
  EXPECT_EQ(panel_shortcut_action(slot, t0 + milliseconds(400), true, false), PanelAction::open_main);
  // A third quick press starts over.
  EXPECT_EQ(panel_shortcut_action(slot, t0 + milliseconds(450), false, true), PanelAction::hide_main);
  // 400 ms + 1 ns is no longer a double press.
  EXPECT_EQ(panel_shortcut_action(slot, t0 + milliseconds(850) + nanoseconds(1), true, false),
            PanelAction::hide_panel);
  // Main in front wins over a visible panel.
  EXPECT_EQ(panel_shortcut_action(slot, t0 + milliseconds(5000), true, true), PanelAction::hide_main);
}

TEST(PanelShortcutRule, AClockThatGoesBackCountsAsNoGap) {
  PanelShortcut slot;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  panel_shortcut_action(slot, t0, false, false);
  EXPECT_EQ(panel_shortcut_action(slot, t0 - milliseconds(5), false, false), PanelAction::open_main);
}

struct RecordingHost : WindowHost {
  std::vector<std::string> calls;
  void show_main() override { calls.emplace_back("show_main"); }
  void hide_main_window() override {}
  void hide_panel() override { calls.emplace_back("hide_panel"); }
  void show_panel() override {}
  bool is_visible(const char*) override { return false; }
  void on_panel_shortcut() override { calls.emplace_back("on_panel_shortcut"); }
  void show_confirm() override {}
  void hide_confirm() override {}
  void show_preview(const std::string&) override {}
  void close_preview() override {}
  void activate_app() override {}
};

TEST(WindowCommands, ReachTheHostAndAnswerNullAlsoWithoutWindows) {
  AppFixture f;
  Dispatcher d{f.app, build_command_table()};
  // No host registered (the headless driver): null, nothing else.
  EXPECT_EQ(f.call(d, "hide_panel", Json::object()).json, "null");
  auto host = std::make_shared<RecordingHost>();
  f.app.registry().put<WindowHost>(host);
  EXPECT_EQ(f.call(d, "hide_panel", Json::object()).json, "null");
  EXPECT_EQ(f.call(d, "open_main_window", Json::object()).json, "null");
  EXPECT_EQ(host->calls, (std::vector<std::string>{"hide_panel", "show_main"}));
}

TEST(GlobalShortcut, PressesActAndReleasesDoNot) {
  AppFixture f;
  auto host = std::make_shared<RecordingHost>();
  f.app.registry().put<WindowHost>(host);
  f.create_vault();
  f.unlock();

  on_global_shortcut(f.app, AppShortcut::panel, false);
  on_global_shortcut(f.app, AppShortcut::lock, false);
  on_global_shortcut(f.app, AppShortcut::none, true);
  on_global_shortcut(f.app, AppShortcut::panel, true);
  EXPECT_EQ(host->calls, (std::vector<std::string>{"on_panel_shortcut"}));
  EXPECT_TRUE(vault_unlocked(*f.state));

  // The lock runs on the blocking pool; the caller does not wait for it.
  on_global_shortcut(f.app, AppShortcut::lock, true);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (vault_unlocked(*f.state) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(milliseconds(5));
  EXPECT_FALSE(vault_unlocked(*f.state));
  until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (f.events->names().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(f.events->names(), (std::vector<std::string>{"vault-changed"}));
}

}  // namespace
}  // namespace zq::app::test
