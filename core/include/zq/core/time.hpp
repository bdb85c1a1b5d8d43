#pragma once
// Wall-clock time as the vault stores it.

#include <chrono>
#include <cstdint>

namespace zq::core {

// Milliseconds since the Unix epoch (system clock, UTC); 0 while the clock
// stands before the epoch, so no stored time is ever negative. While a
// ManualClock exists, its time instead.
std::int64_t now_ms() noexcept;

// The same conversion for any point in time: whole milliseconds since the
// epoch, truncated; 0 for a time before the epoch.
std::int64_t ms_since_epoch(std::chrono::system_clock::time_point t) noexcept;

// For tests: holds now_ms() still at a time the test sets and steps, so that
// tests order time stamps without sleeping. Process-wide and read by every
// thread; one at a time per scope (a nested one restores the outer time when
// it goes). Production code never makes one.
class ManualClock {
 public:
  explicit ManualClock(std::int64_t start_ms) noexcept;
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  std::int64_t now() const noexcept;
  void set(std::int64_t ms) noexcept;
  // Moves the time on by `ms` and answers the new time.
  std::int64_t advance(std::int64_t ms) noexcept;

 private:
  std::int64_t outer_;  // the time of an enclosing clock, or -1 for none
};

}  // namespace zq::core
