// The reader of outside JSON: what it refuses (and as what), exact integers,
// repeated keys with their paths, the depth cap, and the offsets it hands on.

#include <zq/core/json_read.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zq::core::json_read {
namespace {

using Kind = Error::Kind;

// Balanced brackets, so nested(2) is "[[]]" and depth is the sole reason such a text can be
// refused.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The name becomes the suffix of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct Case {
  std::string name;
  std::string text;
  std::optional<Kind> refused;  // nothing: reads
};

// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes, which for
// some cases are invalid UTF-8 or 100000 brackets long.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Texts : public ::testing::TestWithParam<Case> {};

// Both parsers run on the same text with default options and must agree on the outcome and the
// kind of error. The ASSERTs come before error() is read, since a result that holds a value has no
// error to read.
TEST_P(Texts, ReadOrRefusedAsExpected) {
  const Case& c = GetParam();
  const auto plain = parse(c.text);
  const auto ordered = parse_ordered(c.text);
  if (!c.refused) {
    EXPECT_TRUE(plain.has_value()) << plain.error().detail;
    EXPECT_TRUE(ordered.has_value());
    return;
  }
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().kind, *c.refused) << plain.error().detail;
  ASSERT_FALSE(ordered.has_value());
  EXPECT_EQ(ordered.error().kind, *c.refused);
}

// Several rows guard a boundary between kinds. The unclosed run of 100000 brackets must be
// too_deep, not syntax, so the cap has to act before the end of the text is reached. In
// duplicate_after_nested_value the inner "a" is no repeat, but the outer one is, so an object's
// keys must be remembered while a nested object is read. objects_count_too puts one object inside
// kMaxDepth arrays, one level over the cap.
INSTANTIATE_TEST_SUITE_P(
    Rules, Texts,
    ::testing::Values(
        Case{"white_space_around", " \t\r\n{ \"a\" : [ 1 , 2 ] } \n", std::nullopt},
        Case{"byte_order_mark_skipped", "\xEF\xBB\xBF{}", std::nullopt},
        Case{"escaped_pair", R"("\ud83d\ude00")", std::nullopt},
        Case{"four_byte_utf8", "\"\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"", std::nullopt},
        Case{"same_key_in_sibling_objects", R"({"a":{"b":1},"c":{"b":2}})", std::nullopt},
        Case{"empty", "", Kind::syntax},
        Case{"only_space", "  ", Kind::syntax},
        Case{"unclosed", R"({"a":1)", Kind::syntax},
        Case{"trailing_comma", "[1,]", Kind::syntax},
        Case{"comment", "[1/*x*/]", Kind::syntax},
        Case{"single_quotes", "{'a':1}", Kind::syntax},
        Case{"nan", "NaN", Kind::syntax},
        Case{"float_overflow", "1e400", Kind::syntax},
        Case{"leading_zero", "01", Kind::trailing},  // 0, then a stray 1
        Case{"form_feed_is_not_space", "\f1", Kind::syntax},
        Case{"raw_control_char", "\"a\tb\"", Kind::syntax},
        Case{"invalid_byte", "\"\xFF\"", Kind::syntax},
        Case{"non_ascii_outside_string", "\xC3\xA9", Kind::syntax},
        Case{"overlong_slash", "\"\xC0\xAF\"", Kind::syntax},
        Case{"overlong_three_bytes", "\"\xE0\x80\xAF\"", Kind::syntax},
        Case{"overlong_four_bytes", "\"\xF0\x80\x80\xAF\"", Kind::syntax},
        Case{"encoded_surrogate", "\"\xED\xA0\x80\"", Kind::syntax},
        Case{"beyond_u10ffff", "\"\xF4\x90\x80\x80\"", Kind::syntax},
        Case{"truncated_sequence", "\"\xE2\x82\"", Kind::syntax},
        Case{"lone_high_surrogate", R"("\ud800")", Kind::syntax},
        Case{"lone_low_surrogate", R"("\udc00")", Kind::syntax},
        Case{"bad_utf8_in_key", "{\"\xFF\":1}", Kind::syntax},
        Case{"duplicate_at_top", R"({"a":1,"a":1})", Kind::duplicate_key},
        Case{"duplicate_at_depth", R"({"a":[{"b":{"c":1,"d":2,"c":3}}]})", Kind::duplicate_key},
        Case{"duplicate_after_nested_value", R"({"a":{"a":1},"a":2})", Kind::duplicate_key},
        Case{"above_u64", "18446744073709551616", Kind::wide_integer},
        Case{"below_i64", "-9223372036854775809", Kind::wide_integer},
        Case{"wide_in_array", "[1,123456789012345678901234567890]", Kind::wide_integer},
        Case{"depth_at_cap", nested(kMaxDepth), std::nullopt},
        Case{"depth_over_cap", nested(kMaxDepth + 1), Kind::too_deep},
        Case{"objects_count_too", std::string(kMaxDepth, '[') + "{\"a\":[]}" + std::string(kMaxDepth, ']'),
             Kind::too_deep},
        Case{"far_too_deep", std::string(100000, '['), Kind::too_deep},
        Case{"trailing_text", "{} x", Kind::trailing},
        Case{"second_value", "{}{}", Kind::trailing},
        Case{"trailing_after_number", "1 2", Kind::trailing}),
    [](const auto& info) { return info.param.name; });

TEST(JsonRead, IntegersAreExactAtTheEdges) {
  struct Edge {
    std::string text;
    nlohmann::json::value_t type;
    std::string dumped;
  };
  // The stored type follows the way the number is written: without a minus sign it is unsigned
  // even where it would fit a signed integer, with one it is signed, and a fraction or exponent
  // makes it a float. The edges are 2^63-1, 2^63, 2^64-1 and -2^63; a detour through a double
  // would round the first up to the second.
  const Edge edges[] = {
      {"9223372036854775807", nlohmann::json::value_t::number_unsigned, "9223372036854775807"},
      {"9223372036854775808", nlohmann::json::value_t::number_unsigned, "9223372036854775808"},
      {"18446744073709551615", nlohmann::json::value_t::number_unsigned, "18446744073709551615"},
      {"-9223372036854775808", nlohmann::json::value_t::number_integer, "-9223372036854775808"},
      {"-0", nlohmann::json::value_t::number_integer, "0"},
      {"1.0", nlohmann::json::value_t::number_float, "1.0"},
      {"1e3", nlohmann::json::value_t::number_float, "1000.0"},
      {"-1E2", nlohmann::json::value_t::number_float, "-100.0"},
  };
  for (const auto& e : edges) {
    const auto v = parse(e.text);
    ASSERT_TRUE(v.has_value()) << e.text;
    EXPECT_EQ(v->type(), e.type) << e.text;
    EXPECT_EQ(v->dump(), e.dumped);
  }
}

// A repeated key overwrites the value but does not move the member: "b" starts as 1 in first place
// and ends as 3, still in first place.
TEST(JsonRead, AllowedDuplicatesKeepTheLastAtTheFirstPlace) {
  const std::string text = R"({"b":1,"a":2,"b":3})";
  const auto ordered = parse_ordered(text, {.duplicates = Duplicates::allow});
  ASSERT_TRUE(ordered.has_value());
  EXPECT_EQ(ordered->dump(), R"({"b":3,"a":2})");
  // The plain form sorts its keys, so only the surviving value can be seen here, not the position.
  const auto plain = parse(text, {.duplicates = Duplicates::allow});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->dump(), R"({"a":2,"b":3})");
}

// A path lists the steps from the root to the object that holds the repeat, with an empty string
// for each array passed through. The innermost repeat lies in array, "x", "k", array, hence {"",
// "x", "k", ""}; array positions are not recorded.
TEST(JsonRead, NotedDuplicatesCarryTheirPath) {
  std::vector<DuplicateKey> noted;
  const auto v = parse_ordered(R"([{"x":{"k":[0,{"k":1,"k":2}],"k":3}},{"y":1,"y":2}])",
                               {.duplicates = Duplicates::allow, .noted = &noted});
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(noted, (std::vector<DuplicateKey>{{{"", "x", "k", ""}, "k"}, {{"", "x"}, "k"}, {{""}, "y"}}));
  // The later 3 replaced the whole array under "k", yet the repeat noted inside that array stays
  // in the list.
  EXPECT_EQ((*v)[0]["x"]["k"], 3);

  // Refusing stops at the first and lists only that one.
  noted.clear();
  // The repeat of "b" inside "a" ends the read, so the later repeat of "c" is not reached.
  const auto refused = parse(R"({"a":{"b":1,"b":2},"c":1,"c":2})", {.noted = &noted});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::duplicate_key);
  EXPECT_EQ(noted, (std::vector<DuplicateKey>{{{"a"}, "b"}}));
}

// Records every token as "kind@end", for the offsets a caller places its
// own errors by.
class Recorder final : public Events {
 public:
  std::vector<std::string> seen;

  void null(std::size_t end) override { add("null", end); }
  void boolean(bool value, std::size_t end) override { add(value ? "true" : "false", end); }
  void integer(std::int64_t value, std::size_t end) override { add(std::to_string(value), end); }
  // The plus sign shows that the unsigned callback ran; the signed one adds no mark, so "-3" and
  // "+12" tell the two apart.
  void unsigned_integer(std::uint64_t value, std::size_t end) override { add("+" + std::to_string(value), end); }
  // Keeps the number as written rather than the double, so 1.5e1 is not recorded as 15.
  void number(double, const std::string& written, std::size_t end) override { add("~" + written, end); }
  void string(std::string& value, std::size_t end) override { add('"' + value + '"', end); }
  // Opening brackets come without an offset, so they are recorded bare.
  void start_object() override { seen.push_back("{"); }
  void key(std::string& key, std::size_t end) override { add(key + ":", end); }
  void start_array() override { seen.push_back("["); }
  void close(std::size_t end) override { add("close", end); }

 private:
  void add(const std::string& what, std::size_t end) { seen.push_back(what + "@" + std::to_string(end)); }
};

TEST(JsonRead, EventsCarryWhereEachTokenEnds) {
  Recorder r;
  // With duplicates allowed the events are not merged: "a" arrives twice, and a caller has to
  // settle the repeat itself. Ends lie just past the token, so the first key, at bytes 1 to 3,
  // ends at 4, before its colon, and 12 ends at 8, before the space.
  ASSERT_TRUE(read(R"({"a": 12 ,"b":[-3,1.5e1,null,true],"c":"x","a":0})", r, {.duplicates = Duplicates::allow}));
  EXPECT_EQ(r.seen, (std::vector<std::string>{"{", "a:@4", "+12@8", "b:@13", "[", "-3@17", "~1.5e1@23", "null@28",
                                              "true@33", "close@34", "c:@38", "\"x\"@42", "a:@46", "+0@48",
                                              "close@49"}));

  Recorder last;  // a number that ends the text
  // No byte follows to mark the end of the number, so its end must equal the length of the text.
  ASSERT_TRUE(read("42", last));
  EXPECT_EQ(last.seen, std::vector<std::string>{"+42@2"});
}

TEST(JsonRead, FaultsArePlaced) {
  struct Placed {
    std::string text;
    Kind kind;
    std::size_t offset;
  };
  // An offset counts the bytes up to and including the one at fault: in "[1,x]" the x is the
  // fourth byte, so 4. An integer that is too wide is placed after its last digit, here 3 + 20 =
  // 23, and the empty text gives 0.
  const Placed cases[] = {
      {"[1] \n x", Kind::trailing, 7},      // on the stray byte
      {"[1]{}", Kind::trailing, 4},
      {R"({"a":1,"a":2})", Kind::duplicate_key, 10},  // just after the repeated key
      {"[1,99999999999999999999]", Kind::wide_integer, 23},
      {"[1,x]", Kind::syntax, 4},
      {"", Kind::syntax, 0},
      {nested(kMaxDepth + 1), Kind::too_deep, kMaxDepth + 1},
  };
  for (const auto& c : cases) {
    Recorder r;
    const auto got = read(c.text, r);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().kind, c.kind) << c.text;
    EXPECT_EQ(got.error().offset, c.offset) << c.text;
  }
  // Trailing text is reported once the whole value was handed on.
  Recorder r;
  // All events, the last close included, have come before read fails, so a caller must not take a
  // finished value for success.
  EXPECT_FALSE(read("[1] x", r));
  EXPECT_EQ(r.seen, (std::vector<std::string>{"[", "+1@2", "close@3"}));
}

TEST(JsonRead, SyntaxDetailLeavesOutTheLastToken) {
  // The stray x directly follows the string, so the string is part of the last input read, which
  // nlohmann's own messages quote after a "[json.exception" prefix. The detail must carry neither
  // the quoted text nor the prefix.
  const auto r = parse(R"({"k":"secret"x})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().detail.find("secret"), std::string::npos) << r.error().detail;
  EXPECT_FALSE(r.error().detail.starts_with("[json.")) << r.error().detail;
}

TEST(JsonRead, WideIntegersCanComeAsFloats) {
  Recorder r;
  // One above the unsigned maximum and one below the signed minimum. Both come through number()
  // with their digits intact, so a caller can still recover the exact value that the double may
  // have rounded.
  ASSERT_TRUE(read("[18446744073709551616,-9223372036854775809]", r, {.wide_integers_as_floats = true}));
  EXPECT_EQ(r.seen, (std::vector<std::string>{"[", "~18446744073709551616@21", "~-9223372036854775809@42",
                                              "close@43"}));
  // A parsed value has no place for the written digits, so only the float remains.
  const auto v = parse("18446744073709551616", {.wide_integers_as_floats = true});
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v->is_number_float());
}

}  // namespace
}  // namespace zq::core::json_read
