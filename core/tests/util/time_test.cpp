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

}  // namespace
