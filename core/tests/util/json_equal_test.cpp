/*
 * Checks zq::json_equal, which compares JSON by value but keeps integers and floats apart, both
 * for two values and for pointers where null means that no value exists. A table covers the value
 * form, and a second test covers absence.
 */
#include <zq/core/json_equal.hpp>

#include <gtest/gtest.h>

using nlohmann::json;

TEST(JsonEqual, KindsAndNumbers) {
  struct Case {
    json a, b;
    bool equal;
  };
  // The -1 row pairs two numbers with the same 64-bit pattern, so a comparison that merely casts
  // signed to unsigned would call them equal. The nested rows show that the integer and float rule
  // also holds inside arrays and objects, while the order of object keys does not count.
  const Case cases[] = {
      {json::parse("1"), json::parse("1.0"), false},  // integer never equals float
      {json::parse("1"), json(std::int64_t{1}), true},  // unsigned vs signed storage
      {json(std::int64_t{-1}), json(std::uint64_t{18446744073709551615ull}), false},
      {json::parse("1.5"), json::parse("15e-1"), true},
      {json::parse("0.0"), json::parse("-0.0"), true},
      {json::parse("\"a\""), json::parse("\"a\""), true},
      {json::parse("\"a\""), json::parse("\"A\""), false},
      {json::parse("null"), json::parse("false"), false},
      {json::parse("true"), json::parse("true"), true},
      {json::parse("[1,2]"), json::parse("[1,2]"), true},
      {json::parse("[1,2]"), json::parse("[2,1]"), false},
      {json::parse("[1]"), json::parse("[1.0]"), false},
      {json::parse(R"({"a":1,"b":[1]})"), json::parse(R"({"b":[1],"a":1})"), true},
      {json::parse(R"({"a":{"x":1}})"), json::parse(R"({"a":{"x":1.0}})"), false},
      {json::parse(R"({"a":1})"), json::parse(R"({"a":1,"b":1})"), false},
      {json::parse(R"({"a":1})"), json::parse(R"({"b":1})"), false},
      {json::parse("{}"), json::parse("[]"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zq::json_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
    // Swapped, because a check that walks only the left object's keys would miss the extra "b" in
    // {"a":1,"b":1} one way round.
    EXPECT_EQ(zq::json_equal(c.b, c.a), c.equal) << c.b.dump() << " vs " << c.a.dump();
  }
}

TEST(JsonEqual, AbsentValues) {
  const json one = 1;
  // Two absent values are equal; one absent value differs from a present one on either side.
  EXPECT_TRUE(zq::json_equal(nullptr, nullptr));
  EXPECT_FALSE(zq::json_equal(&one, nullptr));
  EXPECT_FALSE(zq::json_equal(nullptr, &one));
  const json null_value = nullptr;
  EXPECT_FALSE(zq::json_equal(&null_value, nullptr));  // a null member is not an absent one
}
