#pragma once
// Wall-clock time as the vault stores it.

#include <cstdint>

namespace zq::core {

// Milliseconds since the Unix epoch (system clock, UTC).
std::int64_t now_ms() noexcept;

}  // namespace zq::core
