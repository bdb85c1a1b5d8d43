#pragma once
// The quota snapshot: the one result record of a quota probe, its usage
// windows, the clean-up every fresh snapshot goes through (`finish`) and its
// compact JSON form, which is stored on this device and read back strictly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zq::quota {

// Which window a usage figure belongs to. `Minutes` carries its length in
// `minutes`; the other names ignore it.
struct WindowLabel {
  enum class Name : std::uint8_t {
    FiveHour, Daily, Weekly, Monthly, Plan, Opus, Mcp, Credits, Extra, Balance, Booster, Minutes,
  };
  Name name = Name::Plan;
  std::uint32_t minutes = 0;

  static constexpr WindowLabel of(Name n) noexcept { return {n, 0}; }
  static constexpr WindowLabel of_minutes(std::uint32_t n) noexcept { return {Name::Minutes, n}; }

  // Display-order key used by `finish`: (group, length in ms).
  std::uint64_t sort_group() const noexcept;
  std::uint64_t sort_length() const noexcept;
  // How far ahead a reset time may plausibly lie, in ms.
  std::uint64_t horizon() const noexcept;
  // The compact JSON text: "\"five_hour\"" or "{\"minutes\":300}". Also the key
  // under which the quota worker remembers that a window was reported low.
  std::string json_text() const;

  friend bool operator==(const WindowLabel& a, const WindowLabel& b) noexcept {
    return a.name == b.name && (a.name != Name::Minutes || a.minutes == b.minutes);
  }
};

// The label for a window length: 300 five_hour, 1440 daily, 10080 weekly,
// 43200 monthly, any other N minutes(N).
WindowLabel label_from_minutes(std::uint32_t minutes) noexcept;

// How a window's usage is expressed.
struct PercentKind {
  friend bool operator==(const PercentKind&, const PercentKind&) = default;
};
struct CountKind {
  double used = 0;
  double limit = 0;
  friend bool operator==(const CountKind&, const CountKind&) = default;
};
struct MoneyKind {
  double amount = 0;
  std::string currency;
  friend bool operator==(const MoneyKind&, const MoneyKind&) = default;
};
using WindowKind = std::variant<PercentKind, CountKind, MoneyKind>;

struct Window {
  WindowLabel label;
  WindowKind kind;
  std::optional<double> used_percent;  // nominally 0..100, not clamped on storage
  std::optional<std::int64_t> resets_at;

  // 100 − used, clamped to 0..100; 0 when that is not finite; absent without `used_percent`.
  std::optional<double> remaining_percent() const noexcept;
  // A money window with the amount and currency, no percentage, no reset time.
  static Window money(WindowLabel label, std::string_view currency, double amount);

  friend bool operator==(const Window&, const Window&) = default;
};

struct Snapshot {
  std::optional<std::string> plan;
  std::vector<Window> windows;
  std::int64_t fetched_at = 0;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Cleans a freshly fetched window list: drops reset times before now − 60 s or
// beyond now + the label's horizon, then sorts stably by (group, length).
void finish(std::vector<Window>& windows, std::int64_t now_ms);

// Compact JSON: keys in declaration order, non-finite floats as null, floats
// written so that they read back to the same value.
std::string to_json(const Snapshot& snapshot);
std::string to_json(const Window& window);

// The strict reader of the stored form: keys in any order, unknown keys
// skipped, a key given twice rejects; records may also be arrays of their
// fields. Nothing on any violation.
std::optional<Snapshot> snapshot_from_json(std::string_view text);

}  // namespace zq::quota
