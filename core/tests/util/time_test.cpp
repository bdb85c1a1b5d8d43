// The vault's clock: milliseconds since the epoch, never negative.

#include <gtest/gtest.h>

#include <zq/core/time.hpp>

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::system_clock;

TEST(Time, MillisecondsSinceTheEpochAreTruncatedAndNeverNegative) {
  const system_clock::time_point epoch{};
  const struct {
    const char* what;
    system_clock::time_point t;
    std::int64_t expected;
  } cases[] = {
      {"the epoch", epoch, 0},
      {"a fraction of a millisecond after", epoch + nanoseconds(999'999), 0},
      {"a later time", epoch + milliseconds(1'700'000'000'123) + nanoseconds(999'999), 1'700'000'000'123},
      {"just before the epoch", epoch - nanoseconds(1), 0},
      {"long before the epoch", epoch - milliseconds(86'400'000), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(zq::core::ms_since_epoch(c.t), c.expected);
  }
}

TEST(Time, AManualClockHoldsNowStillUntilSteppedAndRestoresTheOuterTime) {
  const std::int64_t before = zq::core::now_ms();
  {
    zq::core::ManualClock outer(1'000);
    EXPECT_EQ(zq::core::now_ms(), 1'000);
    EXPECT_EQ(outer.advance(5), 1'005);
    EXPECT_EQ(zq::core::now_ms(), 1'005);
    {
      zq::core::ManualClock inner(50);
      EXPECT_EQ(zq::core::now_ms(), 50);
      // Neither a set nor a step goes below the epoch: the clock stays manual.
      inner.set(-7);
      EXPECT_EQ(zq::core::now_ms(), 0);
      EXPECT_EQ(inner.advance(-3), 0);
      EXPECT_EQ(zq::core::now_ms(), 0);
    }
    EXPECT_EQ(zq::core::now_ms(), 1'005);
  }
  // Gone: the system clock again, which is long past the manual times above.
  EXPECT_GE(zq::core::now_ms(), before);
}

}  // namespace
