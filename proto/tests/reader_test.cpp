// The strict reader that every record shares: JSON syntax, white space,
// repeated / missing / unknown keys, value kinds and ranges, nesting depth,
// and where an error says the fault is.

#include <zq/proto/account.hpp>
#include <zq/proto/admin.hpp>
#include <zq/proto/sync.hpp>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zq::proto {
namespace {

// Feeds bodies to read and checks the kind of each fault, its wording and its place. Two tables
// drive parameterized tests: Refused bodies go to ErrorBody, a small record with two required text
// fields, and IntegerCase values go to the signed bytes field of ReserveRequest. The single tests
// that follow cover what a table shows poorly: line counting, escapes, unknown keys, nesting depth
// and the order in which faults are reported. A column is the number of bytes of the line up to
// the fault, so it can be counted by hand from the body.
struct Refused {
  std::string_view name;
  std::string body;
  ProtoErrorKind kind;
  std::string message;  // the full text, place included; empty: not checked
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the type. Failures then show the case name and not a dump of the struct.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class ErrorBodyRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(ErrorBodyRefuses, WithKindAndPlace) {
  const Refused& c = GetParam();
  const auto r = read<ErrorBody>(c.body);
  ASSERT_FALSE(r.has_value()) << c.body;
  EXPECT_EQ(r.error().kind, c.kind);
  // Cases with an empty message check the kind alone, as the wording of a syntax fault belongs to
  // the parser.
  if (!c.message.empty()) {
    EXPECT_EQ(r.error().message(), c.message);
  }
}

// Places follow the kind of fault. A wrong value is placed just after itself: {"code":null is 12
// bytes, so column 12. A missing field is placed at the end of the object, a repeated one just
// after the second key, and trailing text at its first byte that is not white space, so the x
// after a 26-byte object and a space is column 28. In repeat_before_missing the message is absent
// too, but the duplicate is reported. Names become test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Conventions, ErrorBodyRefuses,
    ::testing::Values(
        Refused{"null", "null", ProtoErrorKind::InvalidType,
                "invalid type: null, expected struct ErrorBody at line 1 column 4"},
        Refused{"array", R"(["a","b"])", ProtoErrorKind::InvalidType,
                "invalid type: sequence, expected struct ErrorBody at line 1 column 9"},
        Refused{"string", R"("x")", ProtoErrorKind::InvalidType,
                "invalid type: string \"x\", expected struct ErrorBody at line 1 column 3"},
        Refused{"only_message", R"({"message":"m"})", ProtoErrorKind::MissingField,
                "missing field `code` at line 1 column 15"},
        Refused{"first_missing_in_table_order", "{}", ProtoErrorKind::MissingField,
                "missing field `code` at line 1 column 2"},
        Refused{"repeated_key", R"({"code":"a","message":"m","code":"b"})",
                ProtoErrorKind::DuplicateField, "duplicate field `code` at line 1 column 32"},
        Refused{"repeat_before_missing", R"({"code":"a","code":"a"})",
                ProtoErrorKind::DuplicateField, "duplicate field `code` at line 1 column 18"},
        Refused{"null_in_required", R"({"code":null,"message":"m"})",
                ProtoErrorKind::InvalidType,
                "invalid type: null, expected a string at line 1 column 12"},
        Refused{"number_for_text", R"({"code":1,"message":"m"})", ProtoErrorKind::InvalidType,
                "invalid type: integer `1`, expected a string at line 1 column 9"},
        Refused{"trailing_text", R"({"code":"a","message":"m"} x)",
                ProtoErrorKind::TrailingCharacters, "trailing characters at line 1 column 28"},
        Refused{"second_value", R"({"code":"a","message":"m"}{})",
                ProtoErrorKind::TrailingCharacters, "trailing characters at line 1 column 27"},
        Refused{"empty_body", "", ProtoErrorKind::Syntax, ""},
        Refused{"unclosed", R"({"code":"a","message":"m")", ProtoErrorKind::Syntax, ""},
        Refused{"single_quotes", R"({'code':'a','message':'m'})", ProtoErrorKind::Syntax, ""},
        Refused{"trailing_comma", R"({"code":"a","message":"m",})", ProtoErrorKind::Syntax, ""},
        Refused{"comment", "{\"code\":\"a\",/*x*/\"message\":\"m\"}", ProtoErrorKind::Syntax, ""},
        Refused{"bad_utf8", "{\"code\":\"\xff\",\"message\":\"m\"}", ProtoErrorKind::Syntax, ""},
        Refused{"lone_surrogate", R"({"code":"\ud800","message":"m"})", ProtoErrorKind::Syntax,
                ""},
        Refused{"raw_control_char", "{\"code\":\"a\tb\",\"message\":\"m\"}",
                ProtoErrorKind::Syntax, ""},
        Refused{"byte_order_mark", "\xEF\xBB\xBF{\"code\":\"a\",\"message\":\"m\"}",
                ProtoErrorKind::Syntax, ""},
        Refused{"form_feed_is_not_space", "\f{\"code\":\"a\",\"message\":\"m\"}",
                ProtoErrorKind::Syntax, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Syntax faults carry the parser's own words; only kind and place matter.
TEST(Reader, SyntaxFaultsArePlaced) {
  const auto r = read<ErrorBody>("{\n  \"code\": \"a\",\n  \"message\": x}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ProtoErrorKind::Syntax);
  EXPECT_EQ(r.error().line, 3u);
  // Two spaces, nine bytes of quoted key, a colon and a space make 13, so the stray x is byte 14
  // and is itself counted.
  EXPECT_EQ(r.error().column, 14u);
  EXPECT_TRUE(r.error().message().ends_with(" at line 3 column 14")) << r.error().message();

  const auto empty = read<ErrorBody>("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind, ProtoErrorKind::Syntax);
  // With no bytes before the fault the column is 0, while lines still count from 1.
  EXPECT_TRUE(empty.error().message().ends_with(" at line 1 column 0"));
}

TEST(Reader, FaultsOnLaterLinesCountColumnsFromLineStart) {
  const auto r = read<ErrorBody>("{\n\"code\": \"a\",\r\n\"message\": 7\n}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid type: integer `7`, expected a string at line 3 column 12");
}

TEST(Reader, AcceptsWhiteSpaceAroundAndBetweenTokens) {
  // Uses the four characters JSON allows as white space, in each gap between tokens; the table
  // above refuses a form feed in the same role.
  const auto r = read<ErrorBody>(" \t\r\n{ \"code\" :\n\"c\" ,\t\"message\"\r\n:\"m\" } \n\t\r ");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, (ErrorBody{"c", "m"}));
}

TEST(Reader, ResolvesEscapesAndKeepsUnicode) {
  const auto r = read<ErrorBody>(
      R"({"code":"\u0041\n\"\\\/\ud83d\ude00","message":"同步服务暂不可用"})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The raw literal hands the escapes to the reader unresolved. The pair d83d, de00 joins to
  // U+1F600, which is the four bytes f0 9f 98 80; half a pair is refused in the table above.
  EXPECT_EQ(r->code, "A\n\"\\/\xF0\x9F\x98\x80");
  EXPECT_EQ(r->message, "同步服务暂不可用");
}

// Unknown values are parsed but not checked against the record. The code inside nested is no
// repeat of the outer one, code_ is not taken for code, and the 30-digit number is accepted
// although it fits no 64-bit integer.
TEST(Reader, SkipsUnknownKeysWhateverTheirValue) {
  const auto r = read<ErrorBody>(
      R"({"extra":null,"code":"c","nested":{"code":1,"a":[1,2,{"b":[]}]},)"
      R"("n":-1.5e10,"t":true,"code_":"x","message":"m","s":"\u0000","big":123456789012345678901234567890,)"
      R"("extra":"twice is fine for unknown keys"})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, (ErrorBody{"c", "m"}));
}

TEST(Reader, TrailingTextIsReportedOnlyAfterTheRecordReads) {
  // A record fault inside the value wins over what follows it.
  const auto r = read<ErrorBody>(R"({"code":"a"} trailing)");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ProtoErrorKind::MissingField);
}

// Counts innermost as one level and wraps the rest around it: nested(3, "[]") gives [[[]]]. levels
// must be at least 1, since 0 would turn into a huge string length.
std::string nested(int levels, std::string_view innermost) {
  std::string body(levels - 1, '[');
  body += innermost;
  body += std::string(levels - 1, ']');
  return body;
}

TEST(Reader, NestingUpTo128LevelsReads) {
  // The record is level 1; an unknown key holds the deeper arrays.
  const std::string body = R"({"code":"a","message":"m","deep":)" + nested(127, "[]") + "}";
  // The object is one level and the arrays are 127, which reaches the limit of 128 exactly.
  const auto r = read<ErrorBody>(body);
  EXPECT_TRUE(r.has_value()) << r.error().message();
}

TEST(Reader, NestingDeeperThan128LevelsFails) {
  // One array more than in the test above makes 1 + 128 = 129 levels, the smallest depth that must
  // fail.
  const std::string body = R"({"code":"a","message":"m","deep":)" + nested(128, "[]") + "}";
  const auto r = read<ErrorBody>(body);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ProtoErrorKind::TooDeep);

  // Far deeper input fails the same way without exhausting the stack.
  const auto deep = read<ErrorBody>(std::string(100000, '['));
  ASSERT_FALSE(deep.has_value());
  // These brackets are never closed either. The depth fault is reported because the limit is hit
  // long before the end of the text.
  EXPECT_EQ(deep.error().kind, ProtoErrorKind::TooDeep);
}

// One value for the bytes field, given as raw JSON text so that spellings such as -0 or 1e3 reach
// the reader unchanged. expected counts only when reads is true.
struct IntegerCase {
  std::string_view name;
  std::string value;
  bool reads;
  std::int64_t expected;
};

void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.name; }

class SignedIntegers : public ::testing::TestWithParam<IntegerCase> {};

// Puts the text into a one-field record and expects either the exact number or a refusal.
TEST_P(SignedIntegers, ReadOnlyWhenWholeAndInRange) {
  const IntegerCase& c = GetParam();
  const auto r = read<ReserveRequest>(R"({"bytes":)" + c.value + "}");
  if (c.reads) {
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->bytes, c.expected);
  } else {
    ASSERT_FALSE(r.has_value()) << c.value;
    // Both kinds are allowed because the cases mix integers out of range with values that are no
    // integer at all. The exact kind is fixed for two of them in IntegerFaultsNameTheValue.
    EXPECT_TRUE(r.error().kind == ProtoErrorKind::InvalidType ||
                r.error().kind == ProtoErrorKind::InvalidValue)
        << r.error().message();
  }
}

// Each limit of the signed range is paired with its neighbour one step outside. What counts is the
// spelling and not the worth: 3.0 and 1e3 are whole numbers but are refused, while -0 reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Conventions, SignedIntegers,
    ::testing::Values(IntegerCase{"zero", "0", true, 0},
                      IntegerCase{"negative", "-42", true, -42},
                      IntegerCase{"minus_zero", "-0", true, 0},
                      IntegerCase{"max", "9223372036854775807", true, INT64_MAX},
                      IntegerCase{"min", "-9223372036854775808", true, INT64_MIN},
                      IntegerCase{"above_max", "9223372036854775808", false, 0},
                      IntegerCase{"below_min", "-9223372036854775809", false, 0},
                      IntegerCase{"beyond_u64", "18446744073709551616", false, 0},
                      IntegerCase{"whole_fraction", "3.0", false, 0},
                      IntegerCase{"fraction", "1.5", false, 0},
                      IntegerCase{"exponent", "1e3", false, 0},
                      IntegerCase{"negative_exponent", "-1E2", false, 0},
                      IntegerCase{"string", R"("5")", false, 0},
                      IntegerCase{"boolean", "true", false, 0},
                      IntegerCase{"null", "null", false, 0},
                      IntegerCase{"object", "{}", false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reader, IntegerFaultsNameTheValue) {
  // The opening {"bytes": takes 9 bytes and the number 19, so the fault is at column 28. An
  // integer outside the range is an invalid value, whereas the fraction on the next check is an
  // invalid type.
  EXPECT_EQ(read<ReserveRequest>(R"({"bytes":9223372036854775808})").error().message(),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 28");
  EXPECT_EQ(read<ReserveRequest>(R"({"bytes":3.0})").error().message(),
            "invalid type: floating point `3.0`, expected i64 at line 1 column 12");
}

TEST(Reader, NoRecordAcceptsNullAsTheWholeBody) {
  // A reply of status 204 is read as the text null; the client passes these
  // texts on, so they are fixed.
  const auto text = [](auto r) { return r.has_value() ? std::string("read") : r.error().message(); };
  // Column 4 is the end of the word null. Each record names its own struct, so a renamed record
  // changes this text.
  EXPECT_EQ(text(read<PreloginResponse>("null")),
            "invalid type: null, expected struct PreloginResponse at line 1 column 4");
  EXPECT_EQ(text(read<AccountBundle>("null")),
            "invalid type: null, expected struct AccountBundle at line 1 column 4");
  EXPECT_EQ(text(read<SessionResponse>("null")),
            "invalid type: null, expected struct SessionResponse at line 1 column 4");
  EXPECT_EQ(text(read<PushResponse>("null")),
            "invalid type: null, expected struct PushResponse at line 1 column 4");
  EXPECT_EQ(text(read<PullResponse>("null")),
            "invalid type: null, expected struct PullResponse at line 1 column 4");
  EXPECT_EQ(text(read<MissingBlobs>("null")),
            "invalid type: null, expected struct MissingBlobs at line 1 column 4");
  EXPECT_EQ(text(read<ServerStats>("null")),
            "invalid type: null, expected struct ServerStats at line 1 column 4");
  EXPECT_EQ(text(read<Invite>("null")),
            "invalid type: null, expected struct Invite at line 1 column 4");
  // A list has no struct name to show; its text is the same whatever the element type.
  EXPECT_EQ(text(read<std::vector<Device>>("null")),
            "invalid type: null, expected a sequence at line 1 column 4");
  EXPECT_EQ(text(read<std::vector<Invite>>("null")),
            "invalid type: null, expected a sequence at line 1 column 4");
  EXPECT_EQ(text(read<std::vector<AdminUser>>("null")),
            "invalid type: null, expected a sequence at line 1 column 4");
}

TEST(Reader, ErrorKindsHaveChineseDisplayText) {
  // The kinds are listed by hand, so a new one is tested only after it is added here.
  for (auto kind : {ProtoErrorKind::Syntax, ProtoErrorKind::TrailingCharacters,
                    ProtoErrorKind::TooDeep, ProtoErrorKind::InvalidType,
                    ProtoErrorKind::InvalidValue, ProtoErrorKind::UnknownVariant,
                    ProtoErrorKind::MissingField, ProtoErrorKind::DuplicateField}) {
    EXPECT_FALSE(display(kind).empty());
  }
  // One text is compared in full, while for the others it is enough that they are not empty.
  EXPECT_EQ(display(ProtoErrorKind::MissingField), "缺少必需的字段");
}

}  // namespace
}  // namespace zq::proto
