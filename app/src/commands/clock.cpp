/*
 * Gives the time in milliseconds, preferring a registered WallClock over the core clock.
 */
#include <zq/app/clock.hpp>

#include <zq/app/app.hpp>
#include <zq/core/time.hpp>

namespace zq::app {

std::int64_t now_ms(App& app) {
  if (auto* clock = app.registry().get<WallClock>()) return clock->now_ms();
  return core::now_ms();
}

}  // namespace zq::app
