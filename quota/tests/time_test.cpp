// Provider timestamps: the number rule, the date-time text rule, civil days.

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>
#include <zq/quota/time.hpp>

namespace {

using namespace zq::quota;
using nlohmann::json;

// Milliseconds since 1970: the 19723 days checked below times 86,400,000. Most expected values are
// offsets from it.
constexpr std::int64_t kNewYear2024 = 1'704'067'200'000;  // 2024-01-01T00:00:00Z

TEST(Time, DaysFromCivil) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2024, 1, 1), 19723);
  // The day after a leap day in a century year: 10957 days to 2000-01-01, then 31 + 29.
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(0, 3, 1), -719468);
  EXPECT_EQ(days_from_civil(2024, 2, 31), days_from_civil(2024, 3, 2));  // days run on
}

// The boundary belongs to seconds: 10,000,000,000 is multiplied by 1000, while 10,000,000,001 is
// kept as milliseconds. A result too large for 64 bits clamps to the maximum. Zero, negatives and
// values that are neither number nor text give nothing.
TEST(Time, NumbersAreSecondsUpToTenBillionThenMilliseconds) {
  const struct {
    json value;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {1'704'067'200, kNewYear2024},
      {kNewYear2024, kNewYear2024},
      {10'000'000'000LL, 10'000'000'000'000LL},
      {10'000'000'001LL, 10'000'000'001LL},
      {1.5, 1500},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {0, std::nullopt},
      {-1, std::nullopt},
      {nullptr, std::nullopt},
      {true, std::nullopt},
      {json::array({1}), std::nullopt},
      {json::object(), std::nullopt},
      {"1704067200", kNewYear2024},
  };
  for (const auto& c : cases) {
    // All rows share one EXPECT, so the trace tells which input failed.
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(parse_time(c.value), c.expected);
  }
}

// Offsets are subtracted to reach UTC: 08:00+08:00 is midnight, and 00:00-0130 is 90 minutes
// later, 5,400,000 ms. A missing zone means UTC. Second 60 rolls into the next minute, and day 30
// of February runs on to 1 March, but day 32 is refused. Numeric text must be positive, whereas a
// date before 1970 may give a negative result.
TEST(Time, TextParser) {
  const std::int64_t day = 86'400'000;
  const struct {
    const char* text;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"2024-01-01", kNewYear2024},
      {"2024-01-01T00:00:00Z", kNewYear2024},
      {"2024-01-01 08:00:00+08:00", kNewYear2024},
      {"2024-01-01t08:00+0800", kNewYear2024},
      {"2024-01-01T08:00:00+08", kNewYear2024},
      {"2024-01-01T00:00:00.5Z", kNewYear2024 + 500},
      {"2024-01-01T00:00:00.05z", kNewYear2024 + 50},
      {"2024-01-01T00:00:00.123456Z", kNewYear2024 + 123},
      {"2024-01-01T00:00-0130", kNewYear2024 + 5'400'000},
      {"2024-01-01T00:00", kNewYear2024},
      {"2024-01-01T23:59:60", kNewYear2024 + day},
      {"2024-02-30", kNewYear2024 + (31 + 29) * day},
      {" \t2024-01-01\u3000", kNewYear2024},
      {"0000-01-01", -62'167'219'200'000},
      {"1704067200", kNewYear2024},
      {"1704067200.5e0", kNewYear2024 + 500},
      {"+.5", 500},
      {"2024-01-01T00:0", std::nullopt},
      {"2024-01-01T00:00:00.Z", std::nullopt},
      {"2024-01-01T00:00:00.", std::nullopt},
      {"2024-01-01T24:00", std::nullopt},
      {"2024-01-01T00:60", std::nullopt},
      {"2024-01-01T00:00:61", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-00-01", std::nullopt},
      {"2024-01-32", std::nullopt},
      {"2024/01/01", std::nullopt},
      {"2024-01-01X", std::nullopt},
      {"2024-01-01T00:00Zjunk", std::nullopt},
      {"2024-01-01T00:00+8", std::nullopt},
      {"2024-01-01T00:00+08:0", std::nullopt},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"nan", std::nullopt},
      {"Infinity", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_time_str(c.text), c.expected);
  }
}

TEST(Time, DecimalGrammar) {
  EXPECT_EQ(parse_decimal("5."), 5.0);
  EXPECT_EQ(parse_decimal("-1E+2"), -100.0);
  // Overflow yields an engaged infinity, not a failure, so callers that need a finite number must
  // check for it themselves.
  EXPECT_TRUE(std::isinf(*parse_decimal("1e400")));
  // NaN never equals itself, so EXPECT_EQ could not test this.
  EXPECT_TRUE(std::isnan(*parse_decimal("NaN")));
  // Blanks are refused here, although parse_time_str accepts them around a date.
  for (const char* bad : {"", ".", "e5", "1e", "1.2.3", "0x10", " 1", "1 ", "--1", "in"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_decimal(bad));
  }
}

}  // namespace
