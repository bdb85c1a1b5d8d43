// Redaction of reply texts, the 200-byte snippet and the plan-name rule.

#include <gtest/gtest.h>

#include <zq/quota/providers.hpp>
#include <zq/quota/redact.hpp>

namespace {

using namespace zq::quota;
using nlohmann::json;

// A run of at least 32 token bytes is replaced as a whole: 31 x's stay, 32 go. Letters, digits and
// characters such as - _ + / = . count as token bytes, while quotes, brackets and whitespace,
// including the wide space U+3000, end a run. A mail address needs a dot after the @, so user@host
// stays.
TEST(Redact, TextReplacesTokensAndMailAddresses) {
  const std::string key40(40, 'a');
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"invalid key " + key40 + " given", "invalid key <redacted> given"},
      {"key=\"" + key40 + "\".", "key=\"<redacted>\"."},
      {std::string(31, 'x'), std::string(31, 'x')},
      {std::string(32, 'x'), "<redacted>"},
      {"sk-proj_ABC+/=.0123456789abcdefghijkl", "<redacted>"},
      {"a@b.c wrote", "<redacted> wrote"},
      {"user@host", "user@host"},
      {"2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z"},
      {"(" + key40 + ")[x]{y}<" + key40 + ">", "(<redacted>)[x]{y}<<redacted>>"},
      {"中文" + key40, "中文" + key40},  // not all token bytes
      {"tab\t" + key40 + "\u3000end", "tab\t<redacted>\u3000end"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(redact::redact_text(c.in), c.out);
  }
}

// Matching ignores case. "keyboard" is caught because it contains "key", while "identity" shows
// that merely starting with "id" is not enough.
TEST(Redact, SensitiveMemberNames) {
  for (const char* name : {"id", "ID", "api_key", "AccessToken", "organization", "uuid", "keyboard", "SessionId",
                           "display_name", "avatar_url"}) {
    EXPECT_TRUE(redact::sensitive_key(name)) << name;
  }
  for (const char* name : {"name", "plan", "identity", "level", "limit"}) {
    EXPECT_FALSE(redact::sensitive_key(name)) << name;
  }
}

// A sensitive value becomes the marker even when it is a number, but null stays null. Strings
// under harmless names still pass through the text rule, also inside lists.
TEST(Redact, JsonRedactsSensitiveValuesAndKeepsStructure) {
  const json in = json::parse(R"({"token":"abc","id":7,"name":"x a@b.c","org":{"n":1},"plan":"pro",)"
                              R"("account":null,"list":["a@b.c",1]})");
  EXPECT_EQ(redact::redact_json(in), json::parse(R"({"token":"<redacted>","id":"<redacted>","name":"x <redacted>",)"
                                                 R"("org":{"n":1},"plan":"pro","account":null,"list":["<redacted>",1]})"));
}

TEST(Redact, SnippetSortsRedactsAndCutsOnACharacterBoundary) {
  EXPECT_EQ(redact::snippet(R"({"token":"abc","name":"n"})"), R"({"name":"n","token":"<redacted>"})");
  EXPECT_EQ(redact::snippet("  plain text \n"), "plain text");
  const std::string exactly200(200, 'a');
  // 39 times 5 bytes plus 5 makes 200. Short words are needed because snippet would redact 200 a's
  // as one token; those are only given to cut.
  std::string words;
  for (int i = 0; i < 39; ++i) words += "word ";
  words += "words";
  ASSERT_EQ(words.size(), 200u);
  EXPECT_EQ(redact::snippet(" " + words + " "), words);
  // One byte over the limit drops the excess and appends the ellipsis, which is not counted in the
  // 200 bytes.
  EXPECT_EQ(redact::snippet(words + "!"), words + "…");
  EXPECT_EQ(redact::cut(exactly200), exactly200);
  // 201 bytes whose last character (3 bytes) occupies bytes 199..201.
  const std::string text = std::string(198, 'a') + "中";
  ASSERT_EQ(text.size(), 201u);
  // Cutting at 200 would split the last character, so the cut moves back to 198.
  EXPECT_EQ(redact::cut(text), std::string(198, 'a') + "…");
}

// Underscores separate words, empty words vanish, and each word gets a capital first letter with
// the rest in lower case. Only the upper-case prefix LEVEL_ is dropped, so "level_basic" keeps
// both words. Capitalising ß yields two letters.
TEST(PlanName, Normalisation) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"pro", "Pro"},          {"LEVEL_PLUS", "Plus"},   {"PRO_MAX", "Pro Max"}, {"chatgpt_plus", "Chatgpt Plus"},
      {"Team", "Team"},        {"__", ""},               {"  max  ", "Max"},     {"LEVEL_", ""},
      {"level_basic", "Level Basic"}, {"ÉQUIPE_PRO", "Équipe Pro"}, {"ßig", "SSig"}, {"a__b", "A B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(providers::plan_name(c.in), c.out);
  }
}

}  // namespace
