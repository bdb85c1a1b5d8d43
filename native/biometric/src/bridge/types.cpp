/*
 * Turns the bridge's enums into fixed serialised names, error codes and display texts, and hashes
 * the module's shared secret into the device key. The text functions keep no state, and each has a
 * fallback after its switch for a value outside the enumerators. Enrolment and derivation both go
 * through the one hash function, which is why they arrive at the same key.
 */
#include <zq/native/biometric/biometric.hpp>

#include <sodium.h>

namespace zq::biometric {

std::string_view serialised(Issue issue) {
  switch (issue) {
    case Issue::NotEnrolled: return "not_enrolled";
    case Issue::Offline: return "offline";
    case Issue::Lockout: return "lockout";
  }
  return "offline";
}

std::string_view Probe::unavailable_reason() const noexcept {
  // The other kinds also carry NotEnrolled in issue_ as a filler, so the issue may be read only
  // behind this test.
  if (kind_ == Kind::Unavailable) {
    switch (issue_) {
      case Issue::NotEnrolled: return "还没有录入指纹";
      case Issue::Offline: return "Touch ID 暂时不可用（合盖或键盘未连接）";
      case Issue::Lockout: return "Touch ID 已被锁定";
    }
  }
  return "Touch ID 当前不可用";
}

std::string BiometricError::message() const {
  switch (kind) {
    case Kind::Unsupported: return "本机不支持生物识别";
    case Kind::Cancelled: return "用户取消了验证";
    case Kind::Failed: return text;
  }
  return text;
}

std::string_view BiometricError::code() const noexcept {
  switch (kind) {
    case Kind::Unsupported: return "unsupported";
    case Kind::Cancelled: return "cancelled";
    case Kind::Failed: return "biometric_failed";
  }
  return "biometric_failed";
}

crypto::Key32 device_key_from_secret(std::span<const std::uint8_t, 32> secret) {
  static constexpr char kLabel[] = "zq-device-unlock-key-se-v1";  // 26 bytes, no terminator hashed
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(kLabel), sizeof kLabel - 1);
  crypto_hash_sha256_update(&state, secret.data(), secret.size());
  crypto::Key32 key;
  crypto_hash_sha256_final(&state, key.data());
  sodium_memzero(&state, sizeof state);  // it has absorbed the secret
  return key;
}

}  // namespace zq::biometric
