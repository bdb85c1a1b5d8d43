#pragma once
// Wall-clock time as the vault stores it.

#include <chrono>
#include <cstdint>

namespace zq::core {

// Milliseconds since the Unix epoch (system clock, UTC); 0 while the clock
// stands before the epoch, so no stored time is ever negative.
std::int64_t now_ms() noexcept;

// The same conversion for any point in time: whole milliseconds since the
// epoch, truncated; 0 for a time before the epoch.
std::int64_t ms_since_epoch(std::chrono::system_clock::time_point t) noexcept;

}  // namespace zq::core
