#pragma once
// The one error type of every cryptographic operation of the vault.

#include <cstdint>
#include <string>

namespace zq::crypto {

struct CryptoError {
  enum class Kind : std::uint8_t {
    Decrypt,             // an envelope failed authentication (wrong key or AAD, damage)
    Format,              // envelope too short, or a decrypted key of the wrong length
    UnsupportedVersion,  // envelope version byte is not 1; `version` holds it
    Kdf,                 // key-derivation parameters out of range, or Argon2id failed
    SecretKey,           // Secret Key text malformed
    Recovery,            // recovery code text malformed
    Rng,                 // the system random source failed
  };

  Kind kind = Kind::Decrypt;
  std::uint8_t version = 0;  // meaningful for UnsupportedVersion only

  // The values, spelled as `CryptoError::Decrypt`, `CryptoError::UnsupportedVersion(2)`.
  static const CryptoError Decrypt;
  static const CryptoError Format;
  static const CryptoError Kdf;
  static const CryptoError SecretKey;
  static const CryptoError Recovery;
  static const CryptoError Rng;
  static constexpr CryptoError UnsupportedVersion(std::uint8_t v) noexcept {
    return CryptoError{Kind::UnsupportedVersion, v};
  }

  // The Chinese text shown to the user, e.g. "解密失败" or
  // "不支持的密文版本 2".
  std::string message() const;

  friend constexpr bool operator==(const CryptoError&, const CryptoError&) = default;
};

inline constexpr CryptoError CryptoError::Decrypt{CryptoError::Kind::Decrypt, 0};
inline constexpr CryptoError CryptoError::Format{CryptoError::Kind::Format, 0};
inline constexpr CryptoError CryptoError::Kdf{CryptoError::Kind::Kdf, 0};
inline constexpr CryptoError CryptoError::SecretKey{CryptoError::Kind::SecretKey, 0};
inline constexpr CryptoError CryptoError::Recovery{CryptoError::Kind::Recovery, 0};
inline constexpr CryptoError CryptoError::Rng{CryptoError::Kind::Rng, 0};

}  // namespace zq::crypto
