/*
 * Gives each kind of crypto error its Chinese message; the unsupported-version one also includes
 * the version number.
 */
#include <zq/core/crypto/error.hpp>

namespace zq::crypto {

std::string CryptoError::message() const {
  switch (kind) {
    case Kind::Decrypt: return "解密失败";
    case Kind::Format: return "密文格式不正确";
    case Kind::UnsupportedVersion: return "不支持的密文版本 " + std::to_string(version);
    case Kind::Kdf: return "KDF 参数无效";
    case Kind::SecretKey: return "Secret Key 格式不正确";
    case Kind::Recovery: return "恢复码格式不正确";
    case Kind::Rng: return "系统随机数不可用";
  }
  // Reached only if `kind` holds a value outside the cases above.
  return "解密失败";
}

}  // namespace zq::crypto
