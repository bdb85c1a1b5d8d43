#include <zq/core/time.hpp>

#include <atomic>

namespace zq::core {

namespace {
// The manual clock's time; negative while none exists. A single value rather
// than a pointer to a clock keeps now_ms() at one relaxed load and leaves no
// window in which a reader could see a clock being destroyed.
std::atomic<std::int64_t> g_manual_ms{-1};

std::int64_t not_negative(std::int64_t ms) noexcept { return ms > 0 ? ms : 0; }
}  // namespace

std::int64_t ms_since_epoch(std::chrono::system_clock::time_point t) noexcept {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // A clock set before 1970 would otherwise give negative times, which sort
  // and compare as older than everything the vault already holds.
  return ms > 0 ? static_cast<std::int64_t>(ms) : 0;
}

std::int64_t now_ms() noexcept {
  const std::int64_t manual = g_manual_ms.load(std::memory_order_relaxed);
  if (manual >= 0) return manual;
  return ms_since_epoch(std::chrono::system_clock::now());
}

ManualClock::ManualClock(std::int64_t start_ms) noexcept
    : outer_(g_manual_ms.exchange(not_negative(start_ms), std::memory_order_relaxed)) {}

ManualClock::~ManualClock() { g_manual_ms.store(outer_, std::memory_order_relaxed); }

std::int64_t ManualClock::now() const noexcept { return g_manual_ms.load(std::memory_order_relaxed); }

void ManualClock::set(std::int64_t ms) noexcept { g_manual_ms.store(not_negative(ms), std::memory_order_relaxed); }

std::int64_t ManualClock::advance(std::int64_t ms) noexcept {
  // Clamped like set(): a step back past the epoch must not switch the
  // manual clock off by leaving a negative value.
  std::int64_t before = g_manual_ms.load(std::memory_order_relaxed);
  std::int64_t after = 0;
  do after = not_negative(before + ms);
  while (!g_manual_ms.compare_exchange_weak(before, after, std::memory_order_relaxed));
  return after;
}

}  // namespace zq::core
