#pragma once
// The vault's fixed-size secrets: `Key32`, `SecretKey` and `RecoveryCode`.
//
// Each holds its bytes by value and overwrites them with zeros when released
// (see FixedSecret). `generate` draws all bytes from the operating system's
// entropy source in one request and fails with CryptoError::Rng when that
// source fails; nothing is created then.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include <zq/core/crypto/error.hpp>
#include <zq/core/secret_bytes.hpp>

namespace zq::crypto {

// A 32-byte symmetric key: the vault key, file keys, key-wrapping keys, the
// SSH agent's cache key. Default-constructed keys are all zeros.
class Key32 : public core::FixedSecret<32> {
 public:
  Key32() noexcept = default;

  static std::expected<Key32, CryptoError> generate();

  // Takes a copy of exactly 32 bytes (for example a key just decrypted from
  // an envelope); any other length gives CryptoError::Format.
  static std::expected<Key32, CryptoError> from_bytes(std::span<const std::uint8_t> bytes);
};

// The 16-byte second secret factor of the account. Never leaves the device
// except in the user's own hands.
class SecretKey : public core::FixedSecret<16> {
 public:
  SecretKey() noexcept = default;

  static std::expected<SecretKey, CryptoError> generate();

  // Exactly 16 bytes, else CryptoError::SecretKey.
  static std::expected<SecretKey, CryptoError> from_bytes(std::span<const std::uint8_t> bytes);

  // The 34-character form shown to the user: "ZQ1-" then the 26 base32
  // characters in groups of 6-5-5-5-5 joined by "-", e.g.
  // "ZQ1-ABCDEF-GHJKM-NPQRS-TVWXY-Z0120". The returned buffer is wiped on release.
  core::SecretBytes to_display() const;

  // Reads user-typed text: Unicode white space and "-" anywhere are ignored,
  // ASCII letters in either case, "O" read as 0 and "I"/"L" as 1. The text
  // must be "ZQ1" followed by exactly 26 base32 characters whose last one has
  // zero spare bits (so each key has one accepted spelling up to those
  // liberties). Anything else gives CryptoError::SecretKey.
  static std::expected<SecretKey, CryptoError> parse(std::string_view text);
};

// The optional 20-byte recovery code that wraps a second copy of the vault key.
class RecoveryCode : public core::FixedSecret<20> {
 public:
  RecoveryCode() noexcept = default;

  static std::expected<RecoveryCode, CryptoError> generate();

  // Exactly 20 bytes, else CryptoError::Recovery.
  static std::expected<RecoveryCode, CryptoError> from_bytes(std::span<const std::uint8_t> bytes);

  // The 39-character form: 32 base32 characters in 8 groups of 4 joined by
  // "-". The returned buffer is wiped on release.
  core::SecretBytes to_display() const;

  // Reads user-typed text: white space and "-" anywhere are ignored, either
  // case; exactly 32 base32 characters must remain. Anything else gives
  // CryptoError::Recovery. A well-formed but wrong code is only noticed when
  // the vault key it should unwrap fails to open.
  static std::expected<RecoveryCode, CryptoError> parse(std::string_view text);

  // The key that wraps the vault key for recovery: HKDF-SHA256 with the
  // account salt as extract salt, the 20 code bytes as input key material and
  // info "zq-recovery", 32 bytes. Cannot fail.
  Key32 wrapping_key(std::span<const std::uint8_t> salt) const;
};

}  // namespace zq::crypto
