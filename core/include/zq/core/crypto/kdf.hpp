#pragma once
// Key derivation: master password + Secret Key -> master key -> 32-byte keys.
//
//   Argon2id v0x13 (RFC 9106) over the NFKC-normalised password and the
//   account salt -> 32 bytes; HKDF-SHA256 (RFC 5869) extract with the Secret
//   Key as salt -> MasterKey; expand with "zq-enc" -> key-encryption key,
//   with "zq-auth" -> the key that authenticates to the sync server.
//
// The parameters travel with the account so every device derives the same keys.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include <zq/core/crypto/error.hpp>
#include <zq/core/crypto/keys.hpp>
#include <zq/core/secret_bytes.hpp>

namespace zq::crypto {

enum class KdfAlg : std::uint8_t {
  Argon2id,  // written in JSON as "argon2id"
};

struct KdfParams {
  KdfAlg alg = KdfAlg::Argon2id;
  std::uint32_t m_kib = 0;  // memory cost in KiB (at least 65536)
  std::uint32_t t = 0;      // passes (at least 1)
  std::uint32_t p = 0;      // lanes (1..16)

  // Stored text form (the account row's `kdf_params` column): compact JSON,
  // members in the order alg, m_kib, t, p, e.g.
  // {"alg":"argon2id","m_kib":65536,"t":1,"p":1}
  std::string to_text() const;

  // JSON value for records sent to the server: the same members, written in
  // sorted key order (alg, m_kib, p, t).
  nlohmann::json to_json() const;

  // Readers. Accepted: an object holding alg, m_kib, t and p in any order
  // (other members ignored; a missing or repeated member is an error), or an
  // array of exactly [alg, m_kib, t, p]. `alg` is "argon2id" or
  // {"argon2id": null}. Numbers must be unsigned 32-bit integers. The ranges
  // of derive_master_key are NOT checked here. from_text reads with the
  // strict reader of outside JSON (zq/core/json_read.hpp): a key given twice
  // in any object, nesting past its cap, an integer beyond 64 bits or bad
  // UTF-8 fails. The error text is for logs and tests only; callers report
  // their own error to users.
  static std::expected<KdfParams, std::string> from_text(std::string_view text);
  static std::expected<KdfParams, std::string> from_json(const nlohmann::json& value);

  // The cost bounds every derivation checks first: m_kib 65536 ..
  // kMaxMemoryKib, t 1 .. kMaxPasses, p 1 .. 16. The upper bounds are far
  // above any cost a vault is made with, but parameters also arrive from a
  // server, and a cost such as t = 2^32-1 would pin a thread for ever.
  // CryptoError::Kdf when outside.
  std::expected<void, CryptoError> validate() const;
  static constexpr std::uint32_t kMinMemoryKib = 65536;            // 64 MiB
  static constexpr std::uint32_t kMaxMemoryKib = 4u * 1024 * 1024;  // 4 GiB
  static constexpr std::uint32_t kMaxPasses = 64;
  static constexpr std::uint32_t kMaxLanes = 16;

  friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

// The HKDF-SHA256 pseudo-random key after the extract step. Lives only for
// one operation; never stored. Wiped on release.
class MasterKey {
 public:
  // HKDF expand with info "zq-enc": the key-encryption key that wraps the
  // vault key on this device.
  Key32 kek() const;
  // HKDF expand with info "zq-auth": the key that stands in for the password
  // towards the sync server.
  Key32 auth_key() const;

 private:
  MasterKey() = default;  // only derive_master_key makes one
  friend std::expected<MasterKey, CryptoError> derive_master_key(std::string_view,
                                                                 const SecretKey&,
                                                                 std::span<const std::uint8_t>,
                                                                 const KdfParams&);
  core::FixedSecret<32> prk_;
};

// Checks the parameters (KdfParams::validate) before any work, normalises the password (UTF-8) to NFKC, runs Argon2id with `salt`
// (the account's 16-byte salt) and extracts with the Secret Key. Fails with
// CryptoError::Kdf for parameters out of range, a password that is not
// well-formed UTF-8, or any Argon2id failure. Intermediate secrets are wiped
// on every path. Slow by design (m_kib KiB of memory): call it off the UI
// thread.
std::expected<MasterKey, CryptoError> derive_master_key(std::string_view password,
                                                        const SecretKey& secret_key,
                                                        std::span<const std::uint8_t> salt,
                                                        const KdfParams& params);

}  // namespace zq::crypto
