/*
 * Checks small core helpers: the SecretBytes buffer, secure_equal, the hex conversions and now_ms.
 * The buffer tests follow content through growth, shrinking, copying and moving, where stale or
 * shared bytes would show. The others pin exact results, refusals and the unit of the clock.
 */
#include <zq/core/hex.hpp>
#include <zq/core/secret_bytes.hpp>
#include <zq/core/time.hpp>

#include <gtest/gtest.h>

#include <chrono>

namespace zq::core {
namespace {

TEST(SecretBytes, GrowsKeepingContentAndZeroFillsNewBytes) {
  SecretBytes b = SecretBytes::from_string("abc");
  // Enough pushes to outgrow a small buffer repeatedly; the cast wraps, so the last byte, for 999,
  // is 231.
  for (int i = 0; i < 1000; ++i) b.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(b.size(), 1003u);
  EXPECT_EQ(b.view().substr(0, 3), "abc");
  EXPECT_EQ(b[3 + 999], static_cast<std::uint8_t>(999));
  b.resize(2);
  b.resize(5);  // bytes past the old size come back as zeros, not as old data
  // The explicit length 5 is needed, since a view made from the literal alone would stop at the
  // first zero byte.
  EXPECT_EQ(b.view(), std::string_view("ab\0\0\0", 5));
  b.clear();
  EXPECT_TRUE(b.empty());
  b.append(std::string_view("xy"));
  EXPECT_EQ(b.view(), "xy");
}

TEST(SecretBytes, CopiesAreDeepAndMovesEmptyTheSource) {
  SecretBytes a = SecretBytes::from_string("secret");
  SecretBytes copy = a;
  copy[0] = 'S';
  EXPECT_EQ(a.view(), "secret");
  EXPECT_EQ(copy.view(), "Secret");
  EXPECT_FALSE(a == copy);
  // Assigns over a buffer that already holds other content, unlike the copy construction above.
  copy = a;
  EXPECT_TRUE(a == copy);

  SecretBytes moved = std::move(a);
  EXPECT_EQ(moved.view(), "secret");
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): documented state
  // A moved-from buffer can be assigned to and used again.
  a = std::move(moved);
  EXPECT_EQ(a.view(), "secret");
}

TEST(SecureEqual, ComparesContentAndLength) {
  const std::uint8_t x[] = {1, 2, 3};
  const std::uint8_t y[] = {1, 2, 4};
  EXPECT_TRUE(secure_equal(x, x));
  EXPECT_FALSE(secure_equal(x, y));
  // The shorter span is a prefix of the longer, so only the length can tell them apart.
  EXPECT_FALSE(secure_equal(std::span(x, 2), std::span(x, 3)));
  EXPECT_TRUE(secure_equal({}, {}));
}

TEST(Hex, RoundTripsAndRefusesBadText) {
  const std::vector<std::uint8_t> v = {0x00, 0x7F, 0xAB, 0xFF};
  EXPECT_EQ(to_hex(v), "007fabff");
  EXPECT_EQ(from_hex("007FabFF"), v);
  // White space between digits is skipped and either letter case is read, while to_hex writes
  // lower case without gaps.
  EXPECT_EQ(from_hex("00 7f\nab ff"), v);
  // Empty text is a valid empty result, distinct from the refusals below: an odd digit count, a
  // letter outside hex, and a dash.
  EXPECT_EQ(from_hex(""), std::vector<std::uint8_t>{});
  EXPECT_FALSE(from_hex("abc"));
  EXPECT_FALSE(from_hex("zz"));
  EXPECT_FALSE(from_hex("00-11"));
}

TEST(Time, NowMsIsUnixMilliseconds) {
  const auto sys = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const auto ours = now_ms();
  // The two clocks are read one after the other, so a second of difference is allowed.
  EXPECT_LE(std::abs(ours - sys), 1000);
  EXPECT_GT(ours, 1'600'000'000'000);  // after 2020, i.e. milliseconds, not seconds
}

}  // namespace
}  // namespace zq::core
