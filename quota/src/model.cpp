/*
 * Answers questions about quota windows from one table indexed by label: how they sort, how far
 * ahead a reset time is believable and what a label is called in JSON. Minutes has no row, so the
 * label methods handle it before they index. The finishing pass works in place on a whole list: it
 * clears implausible reset times, then sorts by the same label data.
 */
#include <zq/quota/model.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace zq::quota {
namespace {

// Rows are found by casting Name to an index and back, so their order must match the enum. Groups
// 1 to 4 have length 0 and sort behind the timed windows of group 0.
struct LabelRow {
  std::string_view json_name;
  std::uint64_t group;
  std::uint64_t length_ms;
  std::uint64_t horizon_ms;
};

constexpr std::uint64_t kMinute = 60'000;
constexpr std::uint64_t kLongHorizon = 34'560'060'000;  // 400 days + 60 s

// Indexed by WindowLabel::Name (Minutes is computed from its count).
constexpr std::array<LabelRow, 11> kLabels{{
    {"five_hour", 0, 18'000'000, 18'060'000},
    {"daily", 0, 86'400'000, 86'460'000},
    {"weekly", 0, 604'800'000, 604'860'000},
    {"monthly", 0, 2'678'400'000, 2'678'460'000},
    {"plan", 1, 0, kLongHorizon},
    {"opus", 0, 604'800'001, 604'860'000},  // directly behind weekly
    {"mcp", 0, 2'592'000'000, 2'592'060'000},
    {"credits", 2, 0, kLongHorizon},
    {"extra", 3, 0, kLongHorizon},
    {"balance", 4, 0, kLongHorizon},
    {"booster", 2, 0, kLongHorizon},
}};

const LabelRow& row_of(WindowLabel::Name name) { return kLabels[static_cast<std::size_t>(name)]; }

}  // namespace

std::uint64_t WindowLabel::sort_group() const noexcept {
  return name == Name::Minutes ? 0 : row_of(name).group;
}

std::uint64_t WindowLabel::sort_length() const noexcept {
  return name == Name::Minutes ? minutes * kMinute : row_of(name).length_ms;
}

std::uint64_t WindowLabel::horizon() const noexcept {
  return name == Name::Minutes ? minutes * kMinute + kMinute : row_of(name).horizon_ms;
}

std::string WindowLabel::json_text() const {
  if (name == Name::Minutes) return "{\"minutes\":" + std::to_string(minutes) + "}";
  return "\"" + std::string(row_of(name).json_name) + "\"";
}

std::optional<WindowLabel::Name> label_name_from_json(std::string_view text) {
  for (std::size_t i = 0; i < kLabels.size(); ++i) {
    if (kLabels[i].json_name == text) return static_cast<WindowLabel::Name>(i);
  }
  return std::nullopt;
}

std::string_view label_json_name(WindowLabel::Name name) {
  return name == WindowLabel::Name::Minutes ? "minutes" : row_of(name).json_name;
}

// 43200 minutes is 30 days, yet the Monthly row it maps to sorts and limits resets by 31 days.
// 44640 minutes stays a plain Minutes label.
WindowLabel label_from_minutes(std::uint32_t minutes) noexcept {
  switch (minutes) {
    case 300: return WindowLabel::of(WindowLabel::Name::FiveHour);
    case 1440: return WindowLabel::of(WindowLabel::Name::Daily);
    case 10080: return WindowLabel::of(WindowLabel::Name::Weekly);
    case 43200: return WindowLabel::of(WindowLabel::Name::Monthly);
    default: return WindowLabel::of_minutes(minutes);
  }
}

std::optional<double> Window::remaining_percent() const noexcept {
  if (!used_percent) return std::nullopt;
  const double left = 100.0 - *used_percent;
  // Catches NaN, which clamp would pass through, and infinities; both count as nothing left.
  // Finite overshoot is clamped: 130 used gives 0, -5 used gives 100.
  if (!std::isfinite(left)) return 0.0;
  return std::clamp(left, 0.0, 100.0);
}

Window Window::money(WindowLabel label, std::string_view currency, double amount) {
  return Window{label, MoneyKind{amount, std::string(currency)}, std::nullopt, std::nullopt};
}

void finish(std::vector<Window>& windows, std::int64_t now_ms) {
  // Reset times outside [now − 60 s, now + horizon] are provider glitches
  // (stale caches, unit mix-ups); showing them would mislead.
  for (auto& window : windows) {
    if (!window.resets_at) continue;
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const std::int64_t earliest = now_ms < kMin + 60'000 ? kMin : now_ms - 60'000;
    // Horizons stay below 2^48, so only the upper end can overflow.
    const auto horizon = static_cast<std::int64_t>(window.label.horizon());
    const std::int64_t latest = now_ms > kMax - horizon ? kMax : now_ms + horizon;
    // Both bounds are inclusive, and only the reset time is dropped; the window stays. For
    // five_hour at now = 1'000'000'000, resets from 999'940'000 to 1'018'060'000 survive.
    if (*window.resets_at < earliest || *window.resets_at > latest) window.resets_at.reset();
  }
  if (windows.size() < 2) return;
  // Stability matters for equal keys: credits and booster are both (2, 0) and keep their incoming
  // order. Weekly, opus and five_hour come out as five_hour, weekly, opus.
  std::stable_sort(windows.begin(), windows.end(), [](const Window& a, const Window& b) {
    const auto ka = std::pair{a.label.sort_group(), a.label.sort_length()};
    const auto kb = std::pair{b.label.sort_group(), b.label.sort_length()};
    return ka < kb;
  });
}

}  // namespace zq::quota
