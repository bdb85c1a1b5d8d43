/*
 * Checks the X server's idle clock against a real pause, or its zero answer without a display.
 */
#include <thread>

#include <gtest/gtest.h>

#include <zq/native/desktop.hpp>

namespace zq::native {
namespace {

TEST(X11Idle, IdleTimeGrowsWithoutInput) {
  X11IdleClock clock;
  if (!clock.has_display()) {
    EXPECT_EQ(clock.idle().count(), 0.0);  // no display: never idle
    GTEST_SKIP() << "no X display";
  }
  double before = clock.idle().count();
  EXPECT_GE(before, 0.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  // Sleeping 1.2 s but asking for 1.0 leaves 0.2 s of tolerance.
  EXPECT_GE(clock.idle().count(), before + 1.0);
}

}  // namespace
}  // namespace zq::native
