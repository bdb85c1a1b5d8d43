/*
 * Checks the Crockford base32 pair, crockford_encode and crockford_decode, against fixed texts and
 * against each other. Encoding is pinned to exact strings first, so the round trips after it
 * cannot pass merely because both directions share a mistake. The remaining tests mark how lenient
 * decoding is: letter case, look-alikes and spare bits are forgiven, foreign characters are not.
 */
#include <zq/core/base32.hpp>

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace zq::core {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Wraps past 255: 33 bytes from 231 end at 7.
std::vector<std::uint8_t> iota_bytes(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(Base32, EncodesMostSignificantBitFirstWithoutFill) {
  // Expected texts: RFC 4648 base32 of the same bytes, re-lettered.
  EXPECT_EQ(crockford_encode({}), "");
  // 0x66 is 01100 110; the last group is filled up with zeros to 11000, giving 12 and 24, which
  // are C and R.
  EXPECT_EQ(crockford_encode(bytes_of("f")), "CR");
  EXPECT_EQ(crockford_encode(bytes_of("fo")), "CSQG");
  EXPECT_EQ(crockford_encode(bytes_of("foobar")), "CSQPYRK1E8");
  EXPECT_EQ(crockford_encode(iota_bytes(16, 0)), "000G40R40M30E209185GR38E1W");
  EXPECT_EQ(crockford_encode(iota_bytes(16, 0xF0)), "Y3RZ5WZMYQVFFY7SZBXZSZFYZW");
  // 20 bytes are 160 bits, exactly 32 characters, so no spare bits arise here.
  EXPECT_EQ(crockford_encode(iota_bytes(20, 0)), "000G40R40M30E209185GR38E1W8124GK");
  EXPECT_EQ(crockford_encode(std::vector<std::uint8_t>(16, 0xFF)), "ZZZZZZZZZZZZZZZZZZZZZZZZZW");
}

TEST(Base32, DecodeRoundTripsAndIsLenient) {
  // 5 and 20 bytes fill whole characters; 1, 2, 16 and 33 leave spare bits in the last one.
  for (std::size_t n : {0u, 1u, 2u, 5u, 16u, 20u, 33u}) {
    const auto v = iota_bytes(n, static_cast<std::uint8_t>(n * 7));
    const auto d = crockford_decode(crockford_encode(v));
    ASSERT_TRUE(d) << n;
    EXPECT_EQ(std::vector<std::uint8_t>(d->begin(), d->end()), v) << n;
  }
  // Either case, and the look-alikes I/i/L/l -> 1, O/o -> 0.
  const auto canonical = crockford_decode("000G40R40M30E209185GR38E1W");
  ASSERT_TRUE(canonical);
  for (const char* text : {"000g40r40m30e209185gr38e1w", "OoOG4OR4OM3OE2O9I85GR38EIW",
                           "000G40R40M30E209l85GR38ELW", "000G40R40M30E209i85GR38EiW"}) {
    const auto d = crockford_decode(text);
    ASSERT_TRUE(d) << text;
    EXPECT_EQ(*d, *canonical) << text;
  }
}

TEST(Base32, DecodeRefusesForeignCharacters) {
  // U belongs neither to the alphabet nor to the look-alikes, and separators or line ends are not
  // skipped.
  for (const char* text : {"U", "u", "AB=", "AB-CD", "AB CD", "\xC3\x80", "AB\n", "*"}) {
    EXPECT_FALSE(crockford_decode(text)) << text;
  }
}

TEST(Base32, DecodeKeepsNonZeroSpareBits) {
  // 2 characters = 10 bits -> 1 byte; the 2 spare bits are not checked here.
  const auto a = crockford_decode("CR");
  const auto b = crockford_decode("CT");  // same first 8 bits, spare bits 10
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}

}  // namespace
}  // namespace zq::core
