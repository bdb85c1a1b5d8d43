#include <zq/proto/b64.hpp>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zq::proto {
namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(B64, EncodesWithPadding) {
  const struct {
    std::string_view plain, text;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(b64::encode(bytes_of(c.plain)), c.text) << c.plain;
    const auto back = b64::decode(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, bytes_of(c.plain)) << c.text;
  }
}

TEST(B64, UsesStandardAlphabet) {
  const Bytes high = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(b64::encode(high), "+/+/");
  const auto back = b64::decode("+/+/");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, high);
}

TEST(B64, EmptyTextIsZeroBytesNotFailure) {
  const auto empty = b64::decode("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(B64, RoundTripsEveryLengthAndByte) {
  Bytes data;
  for (int len = 0; len <= 300; ++len) {
    const std::string text = b64::encode(data);
    EXPECT_EQ(text.size(), (data.size() + 2) / 3 * 4);
    const auto back = b64::decode(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, data);
    data.push_back(static_cast<std::uint8_t>(len * 37 + 11));
  }
}

TEST(B64, RefusesEveryNonCanonicalText) {
  const std::string_view bad[] = {
      "Zg",          // two symbols without their pads
      "Zm8",         // three symbols without their pad
      "Zg=",         // one pad short
      "Zm8==",       // one pad too many
      "Z===",        // a single symbol in the last group
      "Z",           // a single symbol
      "====",        // pads only
      "Zg==Zg==",    // pad in the middle
      "Zm=v",        // symbol after a pad
      "Zh==",        // nonzero leftover bits (two symbols)
      "Zm9=",        // nonzero leftover bits (three symbols)
      "-_-_",        // URL-safe alphabet
      "Zm9v\n",      // trailing line feed
      "Zm9v\nYmFy",  // wrapped into lines
      " Zm9v",       // leading space
      "Zm 9v",       // inner space
      "Zm9v\t",      // tab
      "Zm9v\r\n",    // CR LF
      "Zm9v=",       // extra pad after a full group
      "Zm9\xc3\xa9",  // non-ASCII
      std::string_view("Zm\0v", 4),  // NUL
  };
  for (std::string_view text : bad) {
    EXPECT_FALSE(b64::decode(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace zq::proto
