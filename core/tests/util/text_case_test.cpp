#include "zq/core/text_case.hpp"

#include <gtest/gtest.h>

#include <clocale>

using namespace zq::core;

TEST(TextCase, LowerUsesFullRootMapping) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"Prod KEY", "prod key"},
      {"ÄÖÜ Straße", "äöü straße"},
      {"İstanbul", "i\xCC\x87stanbul"},  // root locale: dotted I keeps its dot as U+0307
      {"ΣΟΦΟΣ", "σοφος"},                // final sigma by context
      {"ＡＢＣ", "ａｂｃ"},
      {"", ""},
      {"ab\xFF" "C", "ab\xEF\xBF\xBD" "c"},  // ill-formed byte becomes U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(TextCase, LowerIgnoresProcessLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  const std::string saved = old ? old : "C";
  std::setlocale(LC_ALL, "tr_TR.UTF-8");  // may be missing; the result must not depend on it
  EXPECT_EQ(to_lower("I"), "i");
  EXPECT_EQ(to_lower("IÖ"), "iö");
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(TextCase, SplitsAtUnicodeWhiteSpaceRuns) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_white_space("  Prod \t KEY\n"), (V{"Prod", "KEY"}));
  EXPECT_EQ(split_white_space("a\u3000b\u00A0c\u2028d"), (V{"a", "b", "c", "d"}));
  EXPECT_EQ(split_white_space(" \u3000 "), V{});
  EXPECT_EQ(split_white_space("a\u200Bb"), V{"a\u200Bb"});  // zero-width space is not White_Space
}

TEST(TextCase, CountsAndTakesCharacters) {
  EXPECT_EQ(count_chars("abc"), 3u);
  EXPECT_EQ(count_chars("密钥ab"), 4u);
  EXPECT_EQ(last_chars("密钥abcd", 5), "钥abcd");
  EXPECT_EQ(last_chars("ab", 4), "ab");
}
