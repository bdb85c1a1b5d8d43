/*
 * Covers the three kinds of secret bytes, namely Key32, SecretKey and RecoveryCode: how they are
 * generated, checked for length, shown as text and parsed back. Fixed keys made of counting bytes
 * give display strings that can be checked by hand, and random keys then confirm that display and
 * parse are inverse. Parsing is lenient about case, spacing and look-alike letters but strict
 * about length, alphabet and unused bits. The last test recomputes a recovery wrapping key with
 * libsodium's HMAC.
 */
#include <zq/core/crypto/keys.hpp>

#include <gtest/gtest.h>
#include <sodium.h>

#include <numeric>
#include <set>
#include <string>

#include <zq/core/base32.hpp>

namespace zq::crypto {
namespace {

// Gives 0, 1, 2 and so on up to n - 1. Unlike a constant fill, this shows up bytes that are
// swapped or shifted.
std::vector<std::uint8_t> iota_bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), std::uint8_t{0});
  return v;
}

SecretKey key_0_to_15() { return SecretKey::from_bytes(iota_bytes(16)).value(); }

TEST(CryptoError, DisplayTexts) {
  EXPECT_EQ(CryptoError::Decrypt.message(), "解密失败");
  EXPECT_EQ(CryptoError::Format.message(), "密文格式不正确");
  EXPECT_EQ(CryptoError::UnsupportedVersion(2).message(), "不支持的密文版本 2");
  EXPECT_EQ(CryptoError::UnsupportedVersion(255).message(), "不支持的密文版本 255");
  EXPECT_EQ(CryptoError::Kdf.message(), "KDF 参数无效");
  EXPECT_EQ(CryptoError::SecretKey.message(), "Secret Key 格式不正确");
  EXPECT_EQ(CryptoError::Recovery.message(), "恢复码格式不正确");
  EXPECT_EQ(CryptoError::Rng.message(), "系统随机数不可用");
  // The version number takes part in equality, so comparing against UnsupportedVersion needs the
  // exact number and not just the kind of error.
  EXPECT_NE(CryptoError::UnsupportedVersion(2), CryptoError::UnsupportedVersion(3));
}

TEST(Keys, GenerateGivesFreshBytesAndFromBytesChecksLength) {
  // Holds copies of the bytes, since k, s and r are gone after each round. The three kinds have
  // 32, 16 and 20 bytes, so entries of different kinds cannot coincide.
  std::set<std::vector<std::uint8_t>> seen;
  for (int i = 0; i < 8; ++i) {
    auto k = Key32::generate().value();
    auto s = SecretKey::generate().value();
    auto r = RecoveryCode::generate().value();
    seen.insert({k.bytes().begin(), k.bytes().end()});
    seen.insert({s.bytes().begin(), s.bytes().end()});
    seen.insert({r.bytes().begin(), r.bytes().end()});
  }
  // 8 rounds of 3 values: a single repeated value would leave fewer than 24 entries.
  EXPECT_EQ(seen.size(), 24u);

  // A wrong length is reported with the error of the type concerned: Format for Key32, SecretKey
  // and Recovery for the other two.
  EXPECT_EQ(Key32::from_bytes(iota_bytes(31)).error(), CryptoError::Format);
  EXPECT_EQ(Key32::from_bytes(iota_bytes(33)).error(), CryptoError::Format);
  EXPECT_TRUE(Key32::from_bytes(iota_bytes(32)));
  EXPECT_EQ(SecretKey::from_bytes(iota_bytes(15)).error(), CryptoError::SecretKey);
  EXPECT_EQ(RecoveryCode::from_bytes(iota_bytes(21)).error(), CryptoError::Recovery);
}

TEST(SecretKey, DisplayForm) {
  // 16 bytes are 128 bits, which take 26 base32 symbols of 5 bits with 2 bits to spare. The bytes
  // 00 01 02 03 begin 00000 00000 00000 10000 00100 00000, giving 000G40, the first group. That
  // group has six symbols, the other four have five.
  EXPECT_EQ(key_0_to_15().to_display().view(), "ZQ1-000G40-R40M3-0E209-185GR-38E1W");
}

TEST(SecretKey, ParseTable) {
  const std::string display = "ZQ1-000G40-R40M3-0E209-185GR-38E1W";
  struct Case {
    // A std::string with an explicit length, because the last row carries a NUL after the 34
    // visible characters. As a C string it would end early and look like the valid key.
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {display, true},
      {"zq1-000g40-r40m3-0e209-185gr-38e1w", true},               // lower case
      {"ZQ1 000G40 R40M3 0E209 185GR 38E1W", true},               // spaces for hyphens
      {"ZQ1000G40R40M30E209185GR38E1W", true},                    // no separators
      {"  ZQ1-000G40-\nR40M3-0E209\r\n-185GR-38E1W\t ", true},    // line breaks, padding
      {"ZQ1-OOOG4O-R4OM3-OE2O9-I85GR-38E1W", true},               // O for 0, I for 1
      {"ZQ1-000G40-R40M3-0E209-l85GR-38E1W", true},               // l for 1
      {"Z-Q-1-000G40-R40M3--0E209-185GR-38E1W", true},            // hyphens anywhere
      {"ZQ1\u00A0000G40\u3000R40M3\u2028" "0E209\u202F" "185GR\u0085" "38E1W", true},  // Unicode spaces
      {"ZQ1\u2000000G40\u200AR40M3\u1680" "0E209\u205F" "185GR\u2029" "38E1W\v\f", true},
      {"000G40-R40M3-0E209-185GR-38E1W", false},                  // prefix missing
      {"ZQ2-000G40-R40M3-0E209-185GR-38E1W", false},              // wrong prefix
      {"ZO1-000G40-R40M3-0E209-185GR-38E1W", false},              // the prefix is literal
      {"ZQ1-000G40-R40M3-0E209-185GR-38E1", false},               // one character short
      {"ZQ1-000G40-R40M3-0E209-185GR-38E1W0", false},             // one character too many
      {"ZQ1-000G40-R40M3-0E209-185GR-38E1U", false},              // U is not a symbol
      {"ZQ1-000G40-R40M3-0E209-185GR-38EUW", false},
      {"ZQ1-000G40-R40M3-0E209-185GR_38E1W", false},              // other punctuation
      {"ZQ1-000G40-R40M3-0E209-185GR\u200B38E1W", false},         // zero-width space is not white space
      {"ZQ1-000G40-R40M3-0E209-185GR-38E1\xEF\xBC\xB7", false},   // full-width W
      {"ZQ1-000G40-R40M3-0E209-185GR-38E1X", false},              // spare bits set
      {"ZQ1", false},
      {"ZQ", false},
      {"", false},
      {std::string("ZQ1-000G40-R40M3-0E209-185GR-38E1W\0", 35), false},
  };
  const SecretKey expected = key_0_to_15();
  for (const auto& c : cases) {
    const auto got = SecretKey::parse(c.text);
    if (c.accepted) {
      // Stops the test on failure, as the next line dereferences got.
      ASSERT_TRUE(got) << c.text;
      EXPECT_TRUE(*got == expected) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), CryptoError::SecretKey) << c.text;
    }
  }
}

// The last symbol holds the key's final 3 bits followed by 2 spare bits that must be zero. Its
// value is therefore a multiple of 4: 0, 4, 8, 12 (C), 16 (G), 20 (M), 24 (R) or 28 (W). Accepting
// other symbols would let several texts stand for one key.
TEST(SecretKey, OnlyLastCharactersWithZeroSpareBitsAreAccepted) {
  // Listed in order of value, 0 to 31, which is why the accepted symbols come out in ascending
  // order.
  const std::string alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  const std::string head = "ZQ1-000G40-R40M3-0E209-185GR-38E1";
  std::string accepted;
  for (char c : alphabet) {
    if (SecretKey::parse(head + c)) accepted.push_back(c);
  }
  EXPECT_EQ(accepted, "048CGMRW");
  EXPECT_TRUE(SecretKey::parse(head + "O"));  // read as 0
  EXPECT_TRUE(SecretKey::parse(head + "o"));
  EXPECT_FALSE(SecretKey::parse(head + "I"));  // read as 1: spare bits 01
  EXPECT_FALSE(SecretKey::parse(head + "L"));
}

TEST(SecretKey, DisplayParseRoundTrip) {
  for (int i = 0; i < 200; ++i) {
    const auto key = SecretKey::generate().value();
    const auto text = key.to_display();
    // 3 prefix characters, 26 symbols and 5 hyphens.
    ASSERT_EQ(text.size(), 34u);
    // Parsing refuses nonzero spare bits, so success here also shows that to_display writes them
    // as zero.
    const auto back = SecretKey::parse(text.view());
    ASSERT_TRUE(back) << text.view();
    EXPECT_TRUE(*back == key);
  }
}

TEST(RecoveryCode, DisplayFormAndParse) {
  const auto code = RecoveryCode::from_bytes(iota_bytes(20)).value();
  // 20 bytes are 160 bits, exactly 32 symbols, so there are no spare bits to check as in a Secret
  // Key. The text has no prefix either.
  EXPECT_EQ(code.to_display().view(), "000G-40R4-0M30-E209-185G-R38E-1W81-24GK");

  struct Case {
    std::string text;
    bool accepted;
  };
  // The row starting with ZQ1 fails on length: Z, Q and 1 are all valid symbols, so they would
  // bring the count to 35.
  const Case cases[] = {
      {"000G-40R4-0M30-E209-185G-R38E-1W81-24GK", true},
      {"000g40r40m30e209185gr38e1w8124gk", true},
      {"000G40-R40M30-E209 185G\nR38E1W8124GK", true},       // hyphens elsewhere, spaces, breaks
      {"-000G-40R4-0M30-E209-185G-R38E-1W81-24GK-", true},
      {"OOOG-4OR4-OM3O-E2O9-I85G-R38E-IW8I-24GK", true},    // O and I look-alikes
      {"000G-40R4-0M30-E209-185G-R38E-1W81-24G", false},    // 31 characters
      {"000G-40R4-0M30-E209-185G-R38E-1W81-24GK0", false},  // 33 characters
      {"000G-40R4-0M30-E209-185G-R38E-1W81-24GU", false},
      {"ZQ1-000G-40R4-0M30-E209-185G-R38E-1W81-24GK", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto got = RecoveryCode::parse(c.text);
    if (c.accepted) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_TRUE(*got == code) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), CryptoError::Recovery) << c.text;
    }
  }
  for (int i = 0; i < 100; ++i) {
    const auto r = RecoveryCode::generate().value();
    const auto text = r.to_display();
    // 32 symbols in 8 groups of 4, joined by 7 hyphens.
    ASSERT_EQ(text.size(), 39u);
    const auto back = RecoveryCode::parse(text.view());
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == r);
  }
}

// HKDF-SHA256 written out with libsodium's HMAC, as an independent check.
std::array<std::uint8_t, 32> reference_hkdf32(std::span<const std::uint8_t> salt,
                                              std::span<const std::uint8_t> ikm,
                                              std::string_view info) {
  std::array<std::uint8_t, 32> prk{}, okm{};
  crypto_auth_hmacsha256_state st;
  // Extract: the salt is the HMAC key and the input key material is the message.
  crypto_auth_hmacsha256_init(&st, salt.data(), salt.size());
  crypto_auth_hmacsha256_update(&st, ikm.data(), ikm.size());
  crypto_auth_hmacsha256_final(&st, prk.data());
  // Expand restarts the same state with prk as the key.
  crypto_auth_hmacsha256_init(&st, prk.data(), prk.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(info.data()), info.size());
  // HKDF's block counter starts at 1 and follows the info. Since 32 bytes fill one SHA-256 block,
  // the first block is the whole output.
  const unsigned char one = 1;
  crypto_auth_hmacsha256_update(&st, &one, 1);
  crypto_auth_hmacsha256_final(&st, okm.data());
  return okm;
}

TEST(RecoveryCode, WrappingKeyIsHkdfOfCodeWithSalt) {
  const auto code = RecoveryCode::from_bytes(iota_bytes(20)).value();
  const std::vector<std::uint8_t> salt_a(16, 0xA5), salt_b(16, 0x5A);
  const Key32 ka = code.wrapping_key(salt_a);
  const Key32 kb = code.wrapping_key(salt_b);
  EXPECT_FALSE(ka == kb);
  // The code is the input key material here and the salt is a real salt, whereas the master key
  // derivation puts the Secret Key in the salt position. No Argon2 step is involved.
  const auto ref = reference_hkdf32(salt_a, code.bytes(), "zq-recovery");
  EXPECT_TRUE(std::equal(ref.begin(), ref.end(), ka.bytes().begin()));
  EXPECT_TRUE(code.wrapping_key(salt_a) == ka);  // deterministic
}

}  // namespace
}  // namespace zq::crypto
