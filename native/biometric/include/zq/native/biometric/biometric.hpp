#pragma once
// The biometric bridge: the application's side of the biometric module
// (zq_biometric.h). It turns the module's codes and texts into `Probe` and
// `BiometricError`, keeps what enrolment produces in the keychain entry
// "biometric-se-key" of the account, and makes the 32-byte device key that
// seals the vault key for biometric unlock.
//
// Device key = SHA-256("zq-device-unlock-key-se-v1" ‖ shared secret), the
// shared secret being the 32-byte P-256 key agreement result of the module.
//
// Key blob ("biometric-se-key"): the throw-away raw public key (64 bytes)
// followed by the hardware key's opaque data (1 to 4096 bytes). A blob of 64
// bytes or fewer is damaged.
//
// On Linux the module built into the application answers "unsupported"
// (there is no Secure Enclave); the enrolment and derivation paths below are
// exercised in tests against a fake module with the same C interface.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <zq/core/crypto/keys.hpp>
#include <zq/native/keychain/keystore.hpp>

namespace zq::biometric {

// The reason text of the enrolment dialog.
inline constexpr std::string_view kEnrollPrompt = "启用 Touch ID 解锁";
// The reason text the biometric unlock passes to imp::device_key.
inline constexpr std::string_view kUnlockPrompt = "解锁保险库";

// Why biometric unlock cannot be used now.
enum class Issue : std::uint8_t {
  NotEnrolled,  // no fingerprint is enrolled
  Offline,      // the sensor is not reachable now
  Lockout,      // locked after too many failed matches
};

// The serialised name: "not_enrolled", "offline", "lockout".
std::string_view serialised(Issue issue);

// The availability of biometric unlock: Probe::Unsupported,
// Probe::Unavailable(issue) or Probe::Available.
class Probe {
 public:
  enum class Kind : std::uint8_t { Unsupported, Unavailable, Available };

  static const Probe Unsupported;
  static const Probe Available;
  static constexpr Probe Unavailable(Issue issue) noexcept { return Probe(Kind::Unavailable, issue); }

  constexpr Kind kind() const noexcept { return kind_; }
  constexpr bool supported() const noexcept { return kind_ != Kind::Unsupported; }
  constexpr bool available() const noexcept { return kind_ == Kind::Available; }
  // The issue of an unavailable probe; none otherwise.
  constexpr std::optional<Issue> issue() const noexcept {
    return kind_ == Kind::Unavailable ? std::optional<Issue>(issue_) : std::nullopt;
  }

  // The explanation shown when biometric unlock cannot be offered.
  std::string_view unavailable_reason() const noexcept;

  friend constexpr bool operator==(const Probe&, const Probe&) = default;

 private:
  constexpr Probe(Kind kind, Issue issue) noexcept : kind_(kind), issue_(issue) {}
  Kind kind_;
  Issue issue_;  // meaningful for Kind::Unavailable only
};

inline constexpr Probe Probe::Unsupported{Probe::Kind::Unsupported, Issue::NotEnrolled};
inline constexpr Probe Probe::Available{Probe::Kind::Available, Issue::NotEnrolled};

// The failure of a biometric operation.
struct BiometricError {
  enum class Kind : std::uint8_t { Unsupported, Cancelled, Failed };

  Kind kind = Kind::Failed;
  std::string text;  // Failed only

  static BiometricError Unsupported() { return {Kind::Unsupported, {}}; }
  static BiometricError Cancelled() { return {Kind::Cancelled, {}}; }
  static BiometricError Failed(std::string text) { return {Kind::Failed, std::move(text)}; }

  // The display text: "本机不支持生物识别", "用户取消了验证", or the carried text.
  std::string message() const;
  // The command error code: "unsupported", "cancelled", "biometric_failed".
  std::string_view code() const noexcept;

  friend bool operator==(const BiometricError&, const BiometricError&) = default;
};

// The device key (a wiped 32-byte key): SHA-256 of the label
// "zq-device-unlock-key-se-v1" and the module's shared secret.
crypto::Key32 device_key_from_secret(std::span<const std::uint8_t, 32> secret);

// The blocking operations. They call the module and the keychain: run them on
// the blocking pool, never on the main thread, and hold no vault or settings
// lock across them.
namespace imp {

// Asks the module; never fails (unknown codes read as unsupported).
Probe probe();

// Makes a new hardware key for the account and stores its blob in the
// keychain. Answers the device key; none when not interactive and the
// hardware key could not be made now (nothing is stored then).
std::expected<std::optional<crypto::Key32>, BiometricError> enroll(
    std::string_view account_id, bool interactive, keystore::Store& store = keystore::global());

// Computes the account's device key again from its stored blob; shows the
// fingerprint dialog with `prompt` (NUL characters dropped).
std::expected<crypto::Key32, BiometricError> device_key(std::string_view account_id, std::string_view prompt,
                                                    keystore::Store& store = keystore::global());

// The module's error text: the buffer up to its first NUL byte (all of it
// when there is none), read as UTF-8 with every invalid sequence replaced by
// U+FFFD.
std::string error_text(std::span<const char> buffer);

}  // namespace imp
}  // namespace zq::biometric
