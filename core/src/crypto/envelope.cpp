/*
 * Seals bytes into versioned envelopes with XChaCha20-Poly1305 and opens them again. An envelope
 * is one version byte, the nonce, then the ciphertext with its tag. The associated data is built
 * from a label and length-prefixed fields naming what is sealed; it is authenticated but not
 * stored, so opening must rebuild exactly the same fields. The allocating functions size a buffer
 * and delegate to the ones that write into the caller's memory.
 */
#include <zq/core/crypto/envelope.hpp>

#include <sodium.h>

#include <cstring>

#include "internal.hpp"

namespace zq::crypto {
namespace {

// The code below passes libsodium bare nonce and key pointers and computes offsets from these
// constants, so a size mismatch has to stop the build.
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kNonceBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kTagBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == Key32::size());

// True when the two ranges share any byte.
bool overlaps(const std::uint8_t* a, std::size_t an, const std::uint8_t* b, std::size_t bn) {
  // Ranges are half-open: ten bytes at 0 and ten at 10 only touch, since 10 < 0 + 10 is false. An
  // empty range overlaps nothing, so an empty plaintext passes whatever its pointer.
  return an != 0 && bn != 0 && a < b + bn && b < a + an;
}

}  // namespace

// --- Aad ---

Aad::Aad(std::string_view label) { text(label); }

// Appends a four-byte big-endian length, then the bytes: "ab" becomes 00 00 00 02 61 62. The
// length keeps neighbouring fields apart, so "ab", "c" and "a", "bc" give different associated
// data.
Aad& Aad::text(std::string_view s) {
  const auto n = static_cast<std::uint32_t>(s.size());
  const std::uint8_t len[4] = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  bytes_.insert(bytes_.end(), len, len + 4);
  bytes_.insert(bytes_.end(), s.begin(), s.end());
  return *this;
}

Aad& Aad::u64(std::uint64_t v) {
  std::uint8_t field[12] = {0, 0, 0, 8};
  // Most significant byte first, with shifts from 56 down to 0: 258 ends in 01 02 on any machine,
  // after the length 00 00 00 08.
  for (int i = 0; i < 8; ++i) field[4 + i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
  bytes_.insert(bytes_.end(), field, field + 12);
  return *this;
}

// Even one byte carries its length: u8(1) gives 00 00 00 01 01, which differs from u64(1) with its
// length of 8.
Aad& Aad::u8(std::uint8_t v) {
  const std::uint8_t field[5] = {0, 0, 0, 1, v};
  bytes_.insert(bytes_.end(), field, field + 5);
  return *this;
}

// The label, the field order and the constant 1 are all authenticated, so changing any of them
// makes existing item envelopes fail to open.
Aad Aad::item(std::string_view item_id, std::string_view type_name) {
  Aad a("zq-item");
  a.text(item_id).text(type_name).u64(1);
  return a;
}

// Binding the index makes a chunk moved to another position fail to open. Binding the final flag
// does the same for a middle chunk presented as the last one, which exposes a shortened stream.
Aad Aad::chunk(std::string_view stream_id, std::uint64_t index, bool final_chunk) {
  Aad a("zq-chunk");
  a.text(stream_id).u64(index).u8(final_chunk ? 1 : 0);
  return a;
}

Aad Aad::file_key(std::string_view file_id) {
  Aad a("zq-file-key");
  a.text(file_id);
  return a;
}

Aad Aad::vault_key(std::string_view account_id) {
  Aad a("zq-vault-key");
  a.text(account_id);
  return a;
}

// The label differs from those of vault_key and vault_key_recovery, so an envelope made for one of
// these uses does not open as another, even with the same key and account.
Aad Aad::vault_key_device(std::string_view account_id) {
  Aad a("zq-vault-key-device");
  a.text(account_id).text("local");
  return a;
}

Aad Aad::vault_key_recovery(std::string_view account_id) {
  Aad a("zq-vault-key-recovery");
  a.text(account_id);
  return a;
}

Aad Aad::device_local(std::string_view item_id, std::string_view value_key) {
  Aad a("zq-device-local");
  a.text(item_id).text(value_key);
  return a;
}

Aad Aad::agent_cache(std::string_view account_id) {
  Aad a("zq-agent-cache");
  a.text(account_id);
  return a;
}

// --- seal / open ---

std::expected<std::size_t, CryptoError> seal_into(const Key32& key, const Aad& aad,
                                                  std::span<const std::uint8_t> plaintext,
                                                  std::span<std::uint8_t> out) {
  const std::size_t total = sealed_size(plaintext.size());
  // The whole of `out` is compared, not just the part to be written, so a plaintext lying in the
  // unused tail of a larger buffer is refused too.
  if (out.size() < total || overlaps(out.data(), out.size(), plaintext.data(), plaintext.size()))
    return std::unexpected(CryptoError::Format);
  detail::ensure_sodium();
  // The nonce is drawn straight into its place after the version byte. Each seal needs a fresh
  // one, because reusing a nonce under the same key breaks the cipher; at 24 bytes, random choice
  // makes a repeat negligible.
  std::uint8_t* nonce = out.data() + 1;
  if (!detail::os_random(std::span<std::uint8_t>(nonce, kNonceBytes)))
    return std::unexpected(CryptoError::Rng);
  out[0] = kEnvelopeVersion;
  unsigned long long clen = 0;
  const auto ad = aad.bytes();
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + 1 + kNonceBytes, &clen, plaintext.data(),
                                             plaintext.size(), ad.data(), ad.size(), nullptr, nonce,
                                             key.data());
  // `clen` includes the tag: 5 bytes of plaintext give 21, so the envelope takes 1 + 24 + 21 = 46
  // bytes.
  return 1 + kNonceBytes + static_cast<std::size_t>(clen);
}

std::expected<std::vector<std::uint8_t>, CryptoError> seal(const Key32& key, const Aad& aad,
                                                           std::span<const std::uint8_t> plaintext) {
  std::vector<std::uint8_t> out(sealed_size(plaintext.size()));
  auto n = seal_into(key, aad, plaintext, out);
  if (!n) return std::unexpected(n.error());
  return out;
}

std::expected<std::size_t, CryptoError> open_into(const Key32& key, const Aad& aad,
                                                  std::span<const std::uint8_t> envelope,
                                                  std::span<std::uint8_t> out) {
  // The size is checked before the first byte is read, so an empty envelope ends here as a format
  // error.
  if (envelope.size() < kEnvelopeOverhead) return std::unexpected(CryptoError::Format);
  if (envelope[0] != kEnvelopeVersion)
    return std::unexpected(CryptoError::UnsupportedVersion(envelope[0]));
  const std::size_t n = opened_size(envelope.size());
  if (out.size() < n || overlaps(out.data(), out.size(), envelope.data(), envelope.size()))
    return std::unexpected(CryptoError::Format);
  detail::ensure_sodium();
  const std::uint8_t* nonce = envelope.data() + 1;
  const std::uint8_t* ct = nonce + kNonceBytes;
  // The tag stays at the end of the ciphertext and is counted in this length, as libsodium's
  // combined mode expects.
  const std::size_t ct_len = envelope.size() - 1 - kNonceBytes;
  unsigned long long mlen = 0;
  const auto ad = aad.bytes();
  // libsodium verifies the tag before decrypting, so a forged envelope never
  // yields plaintext in `out`.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &mlen, nullptr, ct, ct_len, ad.data(),
                                                 ad.size(), nonce, key.data()) != 0)
    return std::unexpected(CryptoError::Decrypt);
  return static_cast<std::size_t>(mlen);
}

std::expected<core::SecretBytes, CryptoError> open(const Key32& key, const Aad& aad,
                                                   std::span<const std::uint8_t> envelope) {
  // Check the framing first so a malformed input costs no allocation.
  if (envelope.size() < kEnvelopeOverhead) return std::unexpected(CryptoError::Format);
  if (envelope[0] != kEnvelopeVersion)
    return std::unexpected(CryptoError::UnsupportedVersion(envelope[0]));
  core::SecretBytes out(opened_size(envelope.size()));
  auto n = open_into(key, aad, envelope, out.span());
  if (!n) return std::unexpected(n.error());
  return out;
}

// A wrong stream id, index or final flag is not told apart from a wrong key or damaged data: each
// ends as a Decrypt error.
std::expected<core::SecretBytes, CryptoError> open_chunk(const Key32& file_key,
                                                         std::string_view stream_id,
                                                         std::uint64_t index, bool final_chunk,
                                                         std::span<const std::uint8_t> envelope) {
  return open(file_key, Aad::chunk(stream_id, index, final_chunk), envelope);
}

}  // namespace zq::crypto
