#include <zq/core/password_list.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string_view>
#include <vector>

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

// A source that hands out scripted bytes in 64-byte blocks and fails once
// the script has run out.
struct ScriptedSource {
  std::vector<std::uint8_t> bytes;
  std::size_t next = 0;
  int fills = 0;
  bool operator()(std::span<std::uint8_t, 64> block) {
    if (next >= bytes.size()) return false;
    ++fills;
    for (auto& b : block) b = next < bytes.size() ? bytes[next++] : 0;
    return true;
  }
};

TEST(PasswordGenerator, RejectsHighBytesAndCandidatesMissingAClass) {
  // 57 characters: bytes 228 and above are thrown away. The first candidate
  // is all lower case; the second covers every class ("aA2bB3cd"), and 57
  // maps to index 0 again.
  ScriptedSource src;
  src.bytes = {0, 228, 255, 0, 0, 0, 0, 0, 0, 57,  // aaaaaaaa
               0, 25, 49, 1, 26, 50, 2, 3};        // aA2bB3cd
  src.bytes.resize(64, 0);
  auto p = pl::detail::generate_with(8, false, std::ref(src));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->view(), "aA2bB3cd");
  EXPECT_EQ(src.fills, 1);
}

TEST(PasswordGenerator, SeventyCharactersUseBytesBelow210) {
  // With symbols, 209 is the last usable byte (209 % 70 = 69, "?"); 210 is
  // discarded. The pool is refilled after 64 bytes.
  ScriptedSource src;
  std::vector<std::uint8_t> first(64, 210);  // a whole block thrown away
  std::vector<std::uint8_t> second = {209, 0, 25, 49, 1, 26, 50, 2};
  src.bytes = first;
  src.bytes.insert(src.bytes.end(), second.begin(), second.end());
  src.bytes.resize(128, 0);
  auto p = pl::detail::generate_with(8, true, std::ref(src));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->view(), "?aA2bB3c");
  EXPECT_EQ(src.fills, 2);
}

TEST(PasswordGenerator, FailingRandomSourceGivesNoText) {
  ScriptedSource src;
  src.bytes.assign(64, 0);  // one block of "a", then the source fails
  auto p = pl::detail::generate_with(20, true, std::ref(src));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), zq::crypto::CryptoError::Rng);
}
