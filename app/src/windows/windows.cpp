/*
 * Decides where the quick panel appears and what its shortcut does, and registers the two window
 * commands. The geometry and the shortcut decision touch no window: they take plain values and
 * return a result. Everything that acts on real windows goes through a WindowHost looked up in the
 * registry, and is skipped if there is none.
 */
#include <zq/app/windows.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <zq/app/agent.hpp>
#include <zq/app/app.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/vault_access.hpp>

namespace zq::app {

namespace {

// Nearest integer, halves away from zero, saturating; NaN becomes 0.
std::int32_t to_pixel(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  // Limits are tested before the cast, because converting an out-of-range double to an integer is
  // undefined.
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

// Clamps into [lo, hi]; an empty range (hi < lo) gives lo.
double clamp_low(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

PanelPosition panel_position(const std::optional<Rect>& anchor, const WorkArea& monitor) {
  const Rect& wa = monitor.area;
  const double s = monitor.scale;
  const double w = kPanelWidth * s, h = kPanelHeight * s, m = kPanelMargin * s;
  double x = 0, y = 0;
  if (anchor) {
    x = anchor->x + anchor->width / 2 - w / 2;
    // An anchor in the lower half of the work area, such as a bottom bar, puts the panel above it;
    // otherwise it goes below.
    if (anchor->y > wa.y + wa.height / 2) {
      y = anchor->y - h - m;
    } else {
      y = anchor->y + anchor->height + m;
    }
  } else {
    x = wa.x + (wa.width - w) / 2;
    y = wa.y + 0.18 * wa.height;
  }
  // If the panel is larger than the area, the lower bound wins and its top left corner stays
  // visible.
  x = clamp_low(x, wa.x + m, wa.x + wa.width - w - m);
  y = clamp_low(y, wa.y + m, wa.y + wa.height - h - m);
  return {to_pixel(x), to_pixel(y)};
}

PanelAction panel_shortcut_action(PanelShortcut& slot, std::chrono::steady_clock::time_point now,
                                  bool panel_visible, bool main_in_front) {
  std::lock_guard lock(slot.mutex);
  // The slot is emptied on reading, so a double press uses it up and a third quick press starts
  // afresh.
  auto previous = std::exchange(slot.last, std::nullopt);
  if (previous) {
    auto gap = now > *previous ? now - *previous : std::chrono::steady_clock::duration::zero();
    if (gap <= kDoublePress) return PanelAction::open_main;
  }
  slot.last = now;
  // A main window in front is handled before the panel's own visibility.
  if (main_in_front) return PanelAction::hide_main;
  if (panel_visible) return PanelAction::hide_panel;
  return PanelAction::show_panel;
}

void on_global_shortcut(App& app, AppShortcut which, bool pressed) {
  // Only the press acts, otherwise releasing the key would trigger it again.
  if (!pressed) return;
  switch (which) {
    case AppShortcut::panel:
      if (auto* host = app.registry().get<WindowHost>()) host->on_panel_shortcut();
      break;
    case AppShortcut::lock: lock_now_soon(app); break;
    case AppShortcut::none: break;
  }
}

void add_window_commands(CommandTable& table) {
  // Without windows (the headless driver) both commands answer null and do
  // nothing.
  table.add_sync("hide_panel", {}, [](Ctx& ctx) -> Outcome {
    if (auto* host = ctx.app.registry().get<WindowHost>()) host->hide_panel();
    // Reported even without a window, so the agent learns that the unlock was dismissed.
    agent::on_unlock_dismissed(ctx.app);
    return Json(nullptr);
  });
  table.add_sync("open_main_window", {}, [](Ctx& ctx) -> Outcome {
    if (auto* host = ctx.app.registry().get<WindowHost>()) host->show_main();
    return Json(nullptr);
  });
}

}  // namespace zq::app
