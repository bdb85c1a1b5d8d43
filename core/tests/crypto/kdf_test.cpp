/*
 * Checks how KDF parameters are read and written, and how a password, a Secret Key and a salt
 * become two separate 32-byte keys. The parameter tests run text and JSON through the readers
 * without deriving anything, while the derivation tests call derive_master_key directly or through
 * kek_of. Reading and bounds are separate steps: a reader may return values that derivation then
 * refuses. The last test rebuilds the whole chain from libargon2 and libsodium calls and compares
 * both resulting keys with it.
 */
#include <zq/core/crypto/kdf.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <argon2.h>

#include <numeric>

namespace zq::crypto {
namespace {

// The lowest cost that derivation accepts, which keeps repeated Argon2 runs short: ParameterBounds
// shows 65535 KiB, t = 0 and p = 0 each being refused.
constexpr KdfParams kMin{KdfAlg::Argon2id, 65536, 1, 1};

std::vector<std::uint8_t> salt_of(std::uint8_t b) { return std::vector<std::uint8_t>(16, b); }

// The length must be 16, since from_bytes reports an error for a wrong length and value() expects
// success.
SecretKey secret_key_of(std::uint8_t b) {
  return SecretKey::from_bytes(std::vector<std::uint8_t>(16, b)).value();
}

// Returns the encryption key alone, so a comparison through this helper says nothing about
// auth_key. Errors are not handled here, so pass inputs that derivation accepts.
Key32 kek_of(std::string_view password, const SecretKey& sk, std::span<const std::uint8_t> salt,
             const KdfParams& params = kMin) {
  return derive_master_key(password, sk, salt, params).value().kek();
}

TEST(KdfParams, TextAndJsonForms) {
  const KdfParams p{KdfAlg::Argon2id, 262144, 3, 4};
  // to_text writes p last, while the dump below puts p before t because nlohmann::json keeps
  // object keys sorted. The two strings are therefore not interchangeable byte for byte, though
  // both read back to the same value.
  EXPECT_EQ(p.to_text(), R"({"alg":"argon2id","m_kib":262144,"t":3,"p":4})");
  EXPECT_EQ(p.to_json().dump(), R"({"alg":"argon2id","m_kib":262144,"p":4,"t":3})");
  EXPECT_EQ(KdfParams::from_text(p.to_text()), p);
  EXPECT_EQ(KdfParams::from_json(p.to_json()), p);
  // The largest 32-bit value must survive the round trip in all three numbers. The reader checks
  // the integer range and not the cost limits: p = 4294967295 is read here, yet derivation already
  // refuses p = 17.
  const KdfParams max{KdfAlg::Argon2id, 4294967295u, 4294967295u, 4294967295u};
  EXPECT_EQ(KdfParams::from_text(max.to_text()), max);
}

TEST(KdfParams, ReaderTable) {
  // t and p differ on purpose, so a reader that swapped them would produce a value unequal to p.
  const KdfParams p{KdfAlg::Argon2id, 65536, 2, 3};
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"p":3,"t":2,"m_kib":65536,"alg":"argon2id"})", true},          // any order
      {R"({"alg":"argon2id","m_kib":65536,"t":2,"p":3,"extra":[1]})", true},
      {R"({"alg":{"argon2id":null},"m_kib":65536,"t":2,"p":3})", true},  // enum as object
      {R"(["argon2id",65536,2,3])", true},                                // array form
      {R"([{"argon2id":null},65536,2,3])", true},
      {R"( { "alg" : "argon2id" , "m_kib" : 65536 , "t" : 2 , "p" : 3 } )", true},
      {R"({"alg":"argon2id","m_kib":65536,"t":2})", false},               // p missing
      {R"({"alg":"argon2id","m_kib":65536,"t":2,"p":3,"p":3})", false},   // repeated
      {R"({"alg":"argon2i","m_kib":65536,"t":2,"p":3})", false},
      {R"({"alg":"Argon2id","m_kib":65536,"t":2,"p":3})", false},
      {R"({"alg":{"argon2id":1},"m_kib":65536,"t":2,"p":3})", false},
      {R"({"alg":{"argon2id":null,"x":null},"m_kib":65536,"t":2,"p":3})", false},
      {R"({"alg":"argon2id","m_kib":4294967296,"t":2,"p":3})", false},    // past u32
      {R"({"alg":"argon2id","m_kib":-1,"t":2,"p":3})", false},
      {R"({"alg":"argon2id","m_kib":65536.0,"t":2,"p":3})", false},
      {R"({"alg":"argon2id","m_kib":"65536","t":2,"p":3})", false},
      {R"(["argon2id",65536,2])", false},
      {R"(["argon2id",65536,2,3,4])", false},
      {R"(["argon2id",65536,3,2])", false},  // right shape, wrong order -> different value
      {R"("argon2id")", false},
      {R"({"alg":"argon2id","m_kib":65536,"t":2,"p":3)", false},         // truncated
      {"", false},
  };
  for (const auto& c : cases) {
    const auto got = KdfParams::from_text(c.text);
    if (c.ok) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, p) << c.text;
    } else {
      // A rejected row may either fail to parse or parse to something else. The second half is for
      // the array with 3 and 2 swapped, which is well formed but yields t = 3, p = 2.
      EXPECT_TRUE(!got || *got != p) << c.text;
    }
  }
}

// The text form is outside input (an account row, a server's reply): the
// strict reader's rules hold in members we do not read as well.
TEST(KdfParams, TextFollowsTheStrictReader) {
  // Left without its closing brace so that a row can append further members and then close the
  // object itself.
  const std::string good = R"({"alg":"argon2id","m_kib":65536,"t":2,"p":3)";
  // 200 arrays nested in one another, balanced, so depth is the sole reason to refuse it.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    const char* name;
    // Owns its text, because the rows are built by concatenation and a pointer into such a
    // temporary would dangle.
    std::string text;
  };
  const Case cases[] = {
      {"repeat in a nested object", good + R"(,"x":{"p":1,"p":2}})"},
      {"repeat of a member we ignore", good + R"(,"x":1,"x":2})"},
      {"repeat inside the algorithm", R"({"alg":{"argon2id":null,"argon2id":null},"m_kib":65536,"t":2,"p":3})"},
      {"deep nesting", good + R"(,"x":)" + deep + "}"},
      {"integer beyond 64 bits", good + R"(,"x":18446744073709551616})"},
      {"exponent for an integer", R"({"alg":"argon2id","m_kib":1e400,"t":2,"p":3})"},
      {"fraction for an integer", R"({"alg":"argon2id","m_kib":65536,"t":2.0,"p":3})"},
      {"overlong UTF-8", good + ",\"x\":\"\xC0\xAF\"}"},
      {"lone surrogate", good + R"(,"x":"\ud800"})"},
  };
  for (const auto& c : cases) EXPECT_FALSE(KdfParams::from_text(c.text)) << c.name;
  // The counterpart to the refusals: unknown members with modest nesting are still ignored. The p
  // inside x is no repeat of the outer p, since names have to be unique per object, not across the
  // document.
  EXPECT_EQ(KdfParams::from_text(good + R"(,"x":{"p":1},"y":[[1]]})"), (KdfParams{KdfAlg::Argon2id, 65536, 2, 3}));
}

TEST(DeriveMasterKey, ParameterBounds) {
  const auto sk = secret_key_of(1);
  const auto salt = salt_of(2);
  struct Case {
    // Memory in KiB, passes and lanes. The rows sit on both sides of the limits: 65535 against
    // 65536 for m, 0 against 1 for t, and 0, 1, 16 and 17 for p.
    std::uint32_t m, t, p;
    bool ok;
  };
  const Case cases[] = {
      {65535, 1, 1, false}, {65536, 1, 1, true}, {65536, 0, 1, false}, {65536, 1, 0, false},
      {65536, 1, 17, false}, {65536, 1, 16, true}, {0, 0, 0, false},
  };
  for (const auto& c : cases) {
    const auto got = derive_master_key("pw", sk, salt, {KdfAlg::Argon2id, c.m, c.t, c.p});
    EXPECT_EQ(got.has_value(), c.ok) << c.m << " " << c.t << " " << c.p;
    // error() is meaningful just when there is no value, hence the guard.
    if (!got) {
      EXPECT_EQ(got.error(), CryptoError::Kdf);
    }
  }
  // Argon2 itself refuses a salt under 8 bytes: reported, not crashed.
  const std::vector<std::uint8_t> short_salt(4, 0);
  EXPECT_EQ(derive_master_key("pw", sk, short_salt, kMin).error(), CryptoError::Kdf);
  // Not well-formed UTF-8: refused rather than repaired into another password.
  EXPECT_EQ(derive_master_key("pw\xFF", sk, salt, kMin).error(), CryptoError::Kdf);
}

TEST(DeriveMasterKey, InputsSeparateKeys) {
  const auto sk1 = secret_key_of(1), sk2 = secret_key_of(3);
  const auto salt1 = salt_of(2), salt2 = salt_of(4);
  // Each later check changes one input and keeps the rest, so a difference from base can be put
  // down to that input.
  const Key32 base = kek_of("correct horse", sk1, salt1);
  // Repeating the same inputs must give the same key; without this, the inequalities below would
  // also hold for a random result.
  EXPECT_TRUE(kek_of("correct horse", sk1, salt1) == base);
  EXPECT_FALSE(kek_of("correct horse", sk2, salt1) == base);
  EXPECT_FALSE(kek_of("correct horse", sk1, salt2) == base);
  EXPECT_FALSE(kek_of("correct horsf", sk1, salt1) == base);
  EXPECT_FALSE(kek_of("correct horse", sk1, salt1, {KdfAlg::Argon2id, 65536, 2, 1}) == base);

  const auto mk = derive_master_key("correct horse", sk1, salt1, kMin).value();
  // Both keys come from one derivation and differ through their HKDF info strings, so whoever
  // holds auth_key does not thereby hold the key that encrypts.
  EXPECT_FALSE(mk.kek() == mk.auth_key());
}

TEST(DeriveMasterKey, NfkcEquivalentPasswordsAgree) {
  const auto sk = secret_key_of(9);
  const auto salt = salt_of(8);
  // "café" composed vs decomposed; full-width "ｐａｓｓ" vs "pass".
  EXPECT_TRUE(kek_of("caf\xC3\xA9", sk, salt) == kek_of("cafe\xCC\x81", sk, salt));
  // Full-width letters fold to ASCII under the compatibility mapping of NFKC. Plain NFC would pass
  // the check above but fail this one.
  EXPECT_TRUE(kek_of("\xEF\xBD\x90\xEF\xBD\x81\xEF\xBD\x93\xEF\xBD\x93", sk, salt) ==
              kek_of("pass", sk, salt));
}

// The composition written out with libargon2 and libsodium's HMAC-SHA256:
// Argon2id(NFKC(pw), salt) -> HKDF-Extract(salt = Secret Key) -> Expand(info).
TEST(DeriveMasterKey, MatchesIndependentComposition) {
  const auto sk = secret_key_of(0x11);
  const auto salt = salt_of(0x22);
  const std::string password = "p\xC3\xA4ssw\xC3\xB6rd";  // already NFKC
  // t = 1 and p = 2 differ so that mixing up the two arguments changes the result.
  const KdfParams params{KdfAlg::Argon2id, 65536, 1, 2};

  std::array<std::uint8_t, 32> stretched{};
  // libargon2 takes passes before memory, the reverse of the KdfParams member order. The password
  // bytes go in unnormalized, which works because they are already in NFKC form.
  ASSERT_EQ(argon2id_hash_raw(params.t, params.m_kib, params.p, password.data(), password.size(),
                              salt.data(), salt.size(), stretched.data(), stretched.size()),
            ARGON2_OK);
  std::array<std::uint8_t, 32> prk{};
  crypto_auth_hmacsha256_state st;
  // HKDF-Extract is HMAC with the salt as its key, so the Secret Key goes in as the key and the
  // Argon2 output as the message.
  crypto_auth_hmacsha256_init(&st, sk.data(), sk.size());
  crypto_auth_hmacsha256_update(&st, stretched.data(), stretched.size());
  crypto_auth_hmacsha256_final(&st, prk.data());
  // A single HKDF-Expand block, HMAC(prk, info followed by byte 1). One block gives 32 bytes,
  // exactly the length of a key, so no chaining is needed. st is reused from above, and init
  // starts it afresh.
  auto expand = [&](std::string_view info) {
    std::array<std::uint8_t, 32> okm{};
    crypto_auth_hmacsha256_init(&st, prk.data(), prk.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(info.data()), info.size());
    const unsigned char one = 1;
    crypto_auth_hmacsha256_update(&st, &one, 1);
    crypto_auth_hmacsha256_final(&st, okm.data());
    return okm;
  };

  const auto mk = derive_master_key(password, sk, salt, params).value();
  const auto enc = expand("zq-enc");
  const auto auth = expand("zq-auth");
  const Key32 kek = mk.kek();
  const Key32 auth_key = mk.auth_key();
  EXPECT_TRUE(std::equal(enc.begin(), enc.end(), kek.bytes().begin()));
  EXPECT_TRUE(std::equal(auth.begin(), auth.end(), auth_key.bytes().begin()));
}

}  // namespace
}  // namespace zq::crypto
