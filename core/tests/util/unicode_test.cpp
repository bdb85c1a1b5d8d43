#include <zq/core/unicode.hpp>

#include <gtest/gtest.h>

namespace zq::core {
namespace {

TEST(Unicode, WhiteSpaceIsTheUnicodeProperty) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2000', U'\u2005', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F',
                     U'\u3000'}) {
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  }
  // Look-alikes that are not white space: zero-width space, joiners, BOM,
  // the ASCII separators 1C..1F, Mongolian vowel separator.
  for (char32_t c : {U'\u200B', U'\u200D', U'\uFEFF', U'\x1C', U'\x1F', U'\u180E', U'-', U'A',
                     U'\0'}) {
    EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
  }
}

TEST(Unicode, NfkcFoldsCompatibilityForms) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xEF\xBD\x86\xEF\xBD\x95\xEF\xBD\x8C\xEF\xBD\x8C", "full"},  // full-width "ｆｕｌｌ"
      {"e\xCC\x81", "\xC3\xA9"},                                       // e + combining acute -> é
      {"\xC3\xA9", "\xC3\xA9"},                                        // already composed
      {"\xEF\xAC\x81", "fi"},                                          // ligature ﬁ
      {"\xE2\x91\xA0", "1"},                                           // circled digit one
      {"\xE5\xAF\x86\xE7\xA0\x81", "\xE5\xAF\x86\xE7\xA0\x81"},        // 密码 unchanged
  };
  for (const auto& c : cases) {
    const auto got = nfkc(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.out) << c.in;
    const auto secret = nfkc_secret(c.in);
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->view(), c.out);
  }
  // Large expansion (U+FDFA becomes 18 code points) still fits.
  const auto wide = nfkc(std::string(50, 'x') + "\xEF\xB7\xBA\xEF\xB7\xBA\xEF\xB7\xBA");
  ASSERT_TRUE(wide);
  EXPECT_GT(wide->size(), 50u + 3 * 18);
}

TEST(Unicode, NfkcRefusesIllFormedUtf8) {
  for (std::string bad : {std::string("\xFF"), std::string("ab\xC3"), std::string("\xED\xA0\x80"),
                          std::string("\xC0\xAF")}) {
    EXPECT_FALSE(nfkc(bad));
    EXPECT_FALSE(nfkc_secret(bad));
  }
  // An embedded NUL is well-formed and kept.
  const auto nul = nfkc(std::string("a\0b", 3));
  ASSERT_TRUE(nul);
  EXPECT_EQ(*nul, std::string("a\0b", 3));
}

}  // namespace
}  // namespace zq::core
