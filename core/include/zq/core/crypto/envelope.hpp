#pragma once
// The encryption envelope every stored or synchronised secret is sealed in,
// and the associated data (`Aad`) that binds it to its purpose and owner.
//
// Envelope (n = plaintext length, n + 41 bytes in all):
//   [0]      version, always 1
//   [1..25)  24-byte random nonce, fresh for every envelope
//   [25..)   XChaCha20-Poly1305 (IETF) ciphertext followed by the 16-byte tag
//
// The associated data is not stored: both sides rebuild it from what they
// know, so an envelope copied to another row, item, chunk or account fails
// to open with CryptoError::Decrypt.
//
// All functions are stateless and safe from any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include <zq/core/crypto/error.hpp>
#include <zq/core/crypto/keys.hpp>
#include <zq/core/secret_bytes.hpp>

namespace zq::crypto {

inline constexpr std::uint8_t kEnvelopeVersion = 1;
inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kEnvelopeOverhead = 1 + kNonceBytes + kTagBytes;  // 41

// Label of the key check sealed with the vault key: Aad("zq-key-check").
inline constexpr std::string_view kKeyCheckLabel = "zq-key-check";

// Associated data: a list of fields, each a 4-byte big-endian length and the
// bytes; the first field is the purpose label. Texts are their UTF-8 bytes,
// integers fixed-width big-endian.
class Aad {
 public:
  // Only the label, e.g. Aad(kKeyCheckLabel) for the vault's key check.
  explicit Aad(std::string_view label);

  // "zq-item", id, type name as stored in items.type, version 1 (u64).
  // Item bodies and their history copies; vault key.
  static Aad item(std::string_view item_id, std::string_view type_name);
  // "zq-chunk", stream id, chunk index (u64), final flag (1 byte: 1 for the
  // last chunk of the stream). The stream id is the file item id, or that id
  // followed by ":thumb" or ":preview"; file key.
  static Aad chunk(std::string_view stream_id, std::uint64_t index, bool final_chunk);
  // "zq-file-key", file item id. The wrapped file key; vault key.
  static Aad file_key(std::string_view file_id);
  // "zq-vault-key", account id. Password-wrapped vault key; key-encryption key.
  static Aad vault_key(std::string_view account_id);
  // "zq-vault-key-device", account id, "local". Vault key wrapped for
  // biometric unlock; the device key.
  static Aad vault_key_device(std::string_view account_id);
  // "zq-vault-key-recovery", account id. Recovery-wrapped vault key;
  // RecoveryCode::wrapping_key.
  static Aad vault_key_recovery(std::string_view account_id);
  // "zq-device-local", item id, value key. Device-local values; vault key.
  static Aad device_local(std::string_view item_id, std::string_view value_key);
  // "zq-agent-cache", account id. The SSH agent's locked-state key cache;
  // agent-cache key.
  static Aad agent_cache(std::string_view account_id);

  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

  friend bool operator==(const Aad&, const Aad&) = default;

 private:
  Aad() = default;
  Aad& text(std::string_view s);
  Aad& u64(std::uint64_t v);
  Aad& u8(std::uint8_t v);
  std::vector<std::uint8_t> bytes_;
};

// Envelope size for a plaintext of `n` bytes.
constexpr std::size_t sealed_size(std::size_t n) noexcept { return n + kEnvelopeOverhead; }
// Plaintext size inside an envelope of `n` bytes (0 when too short).
constexpr std::size_t opened_size(std::size_t n) noexcept {
  return n > kEnvelopeOverhead ? n - kEnvelopeOverhead : 0;
}

// Seals `plaintext` under `key` and `aad` into a new envelope.
// CryptoError::Rng when no nonce could be drawn.
std::expected<std::vector<std::uint8_t>, CryptoError> seal(const Key32& key, const Aad& aad,
                                                           std::span<const std::uint8_t> plaintext);

// Seals into the caller's buffer without intermediate copies (file chunks).
// `out` must be at least sealed_size(plaintext.size()) bytes and must not
// overlap `plaintext`; returns the number of bytes written. CryptoError::Format
// when `out` is too small, CryptoError::Rng when no nonce could be drawn.
std::expected<std::size_t, CryptoError> seal_into(const Key32& key, const Aad& aad,
                                                  std::span<const std::uint8_t> plaintext,
                                                  std::span<std::uint8_t> out);

// Opens an envelope. Checks in this order: 40 bytes or shorter ->
// CryptoError::Format; first byte not 1 -> CryptoError::UnsupportedVersion(byte);
// authentication failure -> CryptoError::Decrypt (no partial plaintext).
std::expected<core::SecretBytes, CryptoError> open(const Key32& key, const Aad& aad,
                                                   std::span<const std::uint8_t> envelope);

// Opens into the caller's buffer, which must hold at least
// opened_size(envelope.size()) bytes (else CryptoError::Format) and must not
// overlap `envelope`; returns the plaintext length. On any failure `out` holds
// no plaintext. Same errors as `open`.
std::expected<std::size_t, CryptoError> open_into(const Key32& key, const Aad& aad,
                                                  std::span<const std::uint8_t> envelope,
                                                  std::span<std::uint8_t> out);

// `open` with Aad::chunk(stream_id, index, final_chunk).
std::expected<core::SecretBytes, CryptoError> open_chunk(const Key32& file_key,
                                                         std::string_view stream_id,
                                                         std::uint64_t index, bool final_chunk,
                                                         std::span<const std::uint8_t> envelope);

}  // namespace zq::crypto
