#pragma once
// Shared inside zq_ssh: the user messages, base64 and PEM armour, the
// openssh-key-v1 codec and the OpenSSL key objects built from our fields.

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include <zq/ssh/key.hpp>
#include <zq/ssh/wire.hpp>

namespace zq::ssh {

namespace msg {
inline constexpr std::string_view kPutty =
    "这是 PuTTY 格式的私钥，请先用 PuTTYgen 的 Conversions → Export OpenSSH key 导出";
inline constexpr std::string_view kNoLabel = "没有找到 -----BEGIN … PRIVATE KEY----- 开头";
inline constexpr std::string_view kOldEncrypted =
    "这是旧格式的加密私钥，先运行 ssh-keygen -p -f <私钥文件> 转成 OpenSSH 新格式再导入";
inline constexpr std::string_view kUnknownLabel = "不认识的格式 ";
inline constexpr std::string_view kDsa = "DSA 私钥已被 OpenSSH 弃用，请换成 Ed25519";
inline constexpr std::string_view kP521 = "暂时导入不了这把 ECDSA P-521 私钥（依赖库的已知问题），建议换成 Ed25519";
inline constexpr std::string_view kPkcs8 = "只支持 RSA、Ed25519、ECDSA P-256 / P-384 的 PKCS#8 私钥";
inline constexpr std::string_view kSec1 = "只支持 P-256 和 P-384 曲线的 EC 私钥";
inline constexpr std::string_view kRsaSize = "RSA 私钥至少要 2048 位";
inline constexpr std::string_view kSecurityKey = "FIDO 硬件安全密钥（-sk）要插着设备才能签名，不能导入";
inline constexpr std::string_view kOtherKind = "不支持这种私钥类型";
inline constexpr std::string_view kMismatch = "私钥和公钥不匹配";
inline constexpr std::string_view kSha1 = "拒绝 SHA-1（ssh-rsa）签名：对方太旧，只支持已弃用的算法";
}  // namespace msg

inline KeyError unsupported(std::string_view m) { return KeyError::Unsupported(std::string(m)); }
inline KeyError invalid(std::string_view d) { return KeyError::Invalid(std::string(d)); }

std::string_view as_text(std::span<const std::uint8_t> b) noexcept;
std::span<const std::uint8_t> as_bytes(std::string_view s) noexcept;

// ---- base64 and PEM ------------------------------------------------------

std::string base64(std::span<const std::uint8_t> bytes, bool pad = true);
// Standard alphabet, padded; white space is skipped. None on any other text.
std::optional<core::SecretBytes> unbase64(std::string_view text);
// The base64 body between the first BEGIN and the following END line (header
// lines with a colon skipped), decoded. None when the armour or body is bad.
std::optional<core::SecretBytes> pem_body(std::string_view text);
// `der` in armour with `label`, 70 characters a line, LF endings.
core::SecretBytes pem_armour(std::string_view label, std::span<const std::uint8_t> der);

// ---- openssh-key-v1 --------------------------------------------------------

struct EncryptedSection {
  std::string cipher;
  std::string kdf;
  Bytes kdf_options;
  Bytes sealed;  // the encrypted private section followed by its tag, if any
  Bytes file;    // the whole decoded file, for writing it back unchanged
};

// The key type of a name; Other for names we do not know.
KeyKind kind_of(std::string_view algorithm) noexcept;
std::optional<Curve> curve_of_name(std::string_view curve_name) noexcept;  // "nistp256"…
std::string_view curve_name(Curve c) noexcept;
std::string_view ecdsa_algorithm(Curve c) noexcept;

// Decodes an OpenSSH private-key text; an encrypted one stays encrypted.
// The error is the decoder's detail text.
std::expected<PrivateKey, std::string> decode_openssh(std::string_view text);
// Decrypts an encrypted key. WrongPassphrase for a failing check or an
// undecodable decrypted block; Invalid for an unknown cipher or KDF.
KeyResult<PrivateKey> decrypt_openssh(const PrivateKey& key, std::string_view passphrase);
// The OpenSSH text of a key: plain, or encrypted with aes256-ctr and
// bcrypt_pbkdf (16 rounds) under `passphrase`. A still-encrypted key is
// written back as read.
KeyResult<core::SecretBytes> encode_openssh(const PrivateKey& key, std::optional<std::string_view> passphrase);
// The private-section fields of `kind` at the start of `r`: consumed from
// `r`, and the public blob they imply. The error is a detail text.
std::expected<std::pair<core::SecretBytes, Bytes>, std::string> read_private_fields(std::string_view algorithm,
                                                                                     wire::Reader& r);

// ---- OpenSSL key objects ---------------------------------------------------

struct EvpKeyFree {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
using EvpKey = std::unique_ptr<EVP_PKEY, EvpKeyFree>;

// The signing key of a decrypted private key (RSA rebuilt from n, e, d, p, q).
KeyResult<EvpKey> private_evp(const PrivateKey& key);
// The verifying key of a public key.
std::optional<EvpKey> public_evp(const PublicKey& key);

// The text of OpenSSL's last error (or `fallback`); clears the queue.
std::string openssl_error(std::string_view fallback);

// Keys built from PKCS#1 / PKCS#8 / SEC1 input, empty comment.
KeyResult<PrivateKey> from_evp_rsa(EVP_PKEY* rsa);
KeyResult<PrivateKey> from_ed25519_seed(std::span<const std::uint8_t> seed);
// The scalar's own public point is used, never a stored one.
KeyResult<PrivateKey> from_ec_scalar(Curve curve, std::span<const std::uint8_t> scalar);

KeyResult<PrivateKey> parse_pkcs8(std::span<const std::uint8_t> der);
KeyResult<PrivateKey> parse_sec1(std::span<const std::uint8_t> der);
KeyResult<PrivateKey> parse_pkcs1(std::span<const std::uint8_t> der);
// An EC key with explicit parameters, recognised by its stored public point.
std::optional<PrivateKey> ec_explicit(std::span<const std::uint8_t> der);

}  // namespace zq::ssh
