// Published test vectors for the primitives under the vault's keys and
// envelopes, run through the same library calls and wrappers the code uses.

#include <zq/core/crypto/envelope.hpp>
#include <zq/core/hex.hpp>

#include <argon2.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "../../src/crypto/internal.hpp"

namespace zq::crypto {
namespace {

// For well-formed literals, since a decoding error is not handled. An empty string gives no bytes,
// which the third HKDF case relies on for its salt and info.
std::vector<std::uint8_t> hex(std::string_view s) { return core::from_hex(s).value(); }

// RFC 9106, section 5.3: Argon2id, version 0x13, m = 32 KiB, t = 3, p = 4,
// with secret and associated data.
TEST(KnownAnswer, Argon2idRfc9106) {
  std::vector<std::uint8_t> pwd(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
  std::vector<std::uint8_t> out(32);
  // Zeroed first, so the allocation callbacks are null and libargon2 uses its own allocator. The
  // context interface is needed because argon2id_hash_raw has no parameters for a secret or
  // associated data.
  argon2_context ctx{};
  ctx.out = out.data();
  // Argon2 hashes the output length along with the inputs, so another length would change the
  // whole tag and not merely cut it short.
  ctx.outlen = static_cast<uint32_t>(out.size());
  ctx.pwd = pwd.data();
  ctx.pwdlen = static_cast<uint32_t>(pwd.size());
  ctx.salt = salt.data();
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  ctx.secret = secret.data();
  ctx.secretlen = static_cast<uint32_t>(secret.size());
  ctx.ad = ad.data();
  ctx.adlen = static_cast<uint32_t>(ad.size());
  ctx.t_cost = 3;
  // 32 KiB is the least Argon2 allows for 4 lanes, at 8 KiB each. It lies far below the 65536 KiB
  // that derive_master_key demands, so this vector cannot be run through that function.
  ctx.m_cost = 32;
  ctx.lanes = 4;
  // Lanes affect the result; threads decide just how many of them are computed at once.
  ctx.threads = 4;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  ASSERT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);
  EXPECT_EQ(core::to_hex(out),
            "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// RFC 5869, appendix A, test cases 1 to 3 (SHA-256).
TEST(KnownAnswer, HkdfSha256Rfc5869) {
  // All fields are hex text. prk is the expected result of the extract step and okm that of the
  // expand step.
  struct Case {
    std::string ikm, salt, info, prk, okm;
  };
  // The outputs are 42, 82 and 42 bytes, so expand has to chain two, three and two SHA-256 blocks,
  // which a 32-byte key never requires. The 80-byte salt of the second case exceeds HMAC's 64-byte
  // block and is hashed first, and the third case has neither salt nor info.
  const Case cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
       "f0f1f2f3f4f5f6f7f8f9",
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
       "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
       "404142434445464748494a4b4c4d4e4f",
       "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
       "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"
       "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
       "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecf"
       "d0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeef"
       "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
       "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
       "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    const auto ikm = hex(c.ikm), salt = hex(c.salt), info = hex(c.info);
    std::array<std::uint8_t, 32> prk{};
    ASSERT_TRUE(detail::hkdf_extract(salt, ikm, prk));
    // Checked before expanding, so a mismatch shows which of the two steps went wrong.
    EXPECT_EQ(core::to_hex(prk), c.prk);
    // Two hex digits make one byte, and the size of this buffer tells hkdf_expand how much to
    // produce.
    std::vector<std::uint8_t> okm(c.okm.size() / 2);
    // The view is given its length because info is arbitrary bytes and not terminated text.
    ASSERT_TRUE(detail::hkdf_expand(
        prk, std::string_view(reinterpret_cast<const char*>(info.data()), info.size()), okm));
    EXPECT_EQ(core::to_hex(okm), c.okm);
  }
}

// draft-irtf-cfrg-xchacha-03, appendix A.3.1: AEAD_XChaCha20_Poly1305.
TEST(KnownAnswer, XChaCha20Poly1305Draft) {
  const std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  const auto aad = hex("50515253c0c1c2c3c4c5c6c7");
  const auto key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  // 24 bytes, the extended nonce of XChaCha20, in place of the 12 bytes of the plain IETF variant.
  const auto nonce = hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  const std::string want_ct =
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
      "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
      "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
      "21f9664c97637da9768812f615c68b13b52e";
  const std::string want_tag = "c0875924c1c7987947deafd8780acf49";

  // The call appends the tag to the ciphertext, so the buffer needs 114 + 16 = 130 bytes.
  std::vector<std::uint8_t> out(plaintext.size() + kTagBytes);
  unsigned long long out_len = 0;
  // sodium_init returns 0 the first time, 1 if the library was already initialized and -1 on
  // failure, so 1 must count as success too.
  ASSERT_EQ(sodium_init() >= 0, true);
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      out.data(), &out_len, reinterpret_cast<const unsigned char*>(plaintext.data()),
      plaintext.size(), aad.data(), aad.size(), nullptr, nonce.data(), key.data());
  ASSERT_EQ(out_len, out.size());
  EXPECT_EQ(core::to_hex(out), want_ct + want_tag);

  // The envelope is exactly this construction: version byte, nonce, then the
  // same ciphertext and tag, computed over our associated-data bytes.
  const Key32 k = Key32::from_bytes(key).value();
  // Different associated data leaves the ciphertext bytes as they were but changes the tag. The
  // published tag cannot be reused, so the raw call is run again below with these bytes.
  const Aad ours = Aad::file_key("x");
  std::vector<std::uint8_t> envelope = {1};
  envelope.insert(envelope.end(), nonce.begin(), nonce.end());
  std::vector<std::uint8_t> ct(plaintext.size() + kTagBytes);
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      ct.data(), &out_len, reinterpret_cast<const unsigned char*>(plaintext.data()),
      plaintext.size(), ours.bytes().data(), ours.bytes().size(), nullptr, nonce.data(),
      key.data());
  envelope.insert(envelope.end(), ct.begin(), ct.end());
  // open receives an envelope that seal had no part in, so an error made alike in both functions
  // cannot cancel out.
  EXPECT_EQ(open(k, ours, envelope).value().view(), plaintext);

  // And what seal writes decrypts with the raw call.
  const auto sealed = seal(k, ours, std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()),
                                              plaintext.size()))
                          .value();
  std::vector<std::uint8_t> back(plaintext.size());
  unsigned long long back_len = 0;
  // The offsets follow the layout: byte 0 is the version, bytes 1 to 24 the nonce, and from 25 on
  // the ciphertext with its tag. A return of 0 means that the tag matched.
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(
                back.data(), &back_len, nullptr, sealed.data() + 25, sealed.size() - 25,
                ours.bytes().data(), ours.bytes().size(), sealed.data() + 1, key.data()),
            0);
  EXPECT_EQ(std::string(back.begin(), back.end()), plaintext);
}

}  // namespace
}  // namespace zq::crypto
