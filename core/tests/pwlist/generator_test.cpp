#include <zq/core/password_list.hpp>

#include <gtest/gtest.h>

#include <string_view>

#include "../../src/pwlist/generator.hpp"

namespace pl = zq::password_list;

namespace {

constexpr std::string_view kLower = "abcdefghijkmnopqrstuvwxyz";
constexpr std::string_view kUpper = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view kDigits = "23456789";
constexpr std::string_view kSymbols = "!@#$%^&*-_=+?";

bool any_of(std::string_view text, std::string_view set) {
  return text.find_first_of(set) != std::string_view::npos;
}

}  // namespace

TEST(PasswordGenerator, BoundsTheLength) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 8}, {1, 8}, {7, 8}, {8, 8}, {20, 20}, {128, 128}, {129, 128}, {SIZE_MAX, 128}};
  for (const auto& [asked, got] : cases) {
    auto p = pl::generate(asked, true);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size(), got) << asked;
  }
}

TEST(PasswordGenerator, UsesOnlyTheAlphabetAndEveryClass) {
  const std::string letters_digits = std::string(kLower) + std::string(kUpper) + std::string(kDigits);
  const std::string all = letters_digits + std::string(kSymbols);
  for (int round = 0; round < 300; ++round) {
    const bool symbols = round % 2 == 0;
    auto p = pl::generate(8, symbols);
    ASSERT_TRUE(p);
    const std::string_view text = p->view();
    EXPECT_EQ(text.find_first_not_of(symbols ? all : letters_digits), std::string_view::npos)
        << text;
    EXPECT_TRUE(any_of(text, kLower) && any_of(text, kUpper) && any_of(text, kDigits)) << text;
    if (symbols) {
      EXPECT_TRUE(any_of(text, kSymbols)) << text;
    }
  }
}

TEST(PasswordGenerator, RejectsCandidatesMissingAClass) {
  // The first candidate is all lower case; the second covers every class.
  const std::uint32_t script[] = {0, 0, 0, 0, 0, 0, 0, 0,     // aaaaaaaa
                                  0, 25, 49, 1, 26, 50, 2, 3};  // aA2bB3cd
  std::size_t next = 0;
  auto p = pl::detail::generate_with(8, false, [&](std::uint32_t n) -> std::optional<std::uint32_t> {
    EXPECT_EQ(n, 57u);
    return script[next++];
  });
  ASSERT_TRUE(p);
  EXPECT_EQ(p->view(), "aA2bB3cd");
  EXPECT_EQ(next, 16u);
}

TEST(PasswordGenerator, FailingRandomSourceGivesNoText) {
  int calls = 0;
  auto p = pl::detail::generate_with(20, true, [&](std::uint32_t n) -> std::optional<std::uint32_t> {
    EXPECT_EQ(n, 70u);
    if (++calls > 5) return std::nullopt;
    return 0;
  });
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), zq::crypto::CryptoError::Rng);
}
