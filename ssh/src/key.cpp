// Parsing pasted or picked private keys, the kind checks and the self-test,
// the stored and exported OpenSSH forms, and Ed25519 generation.

#include <openssl/evp.h>

#include <zq/core/unicode.hpp>

#include "internal.hpp"

namespace zq::ssh {
namespace {

constexpr std::string_view kSelfTestMessage = "torvanel: ssh key self-test";

// The OpenSSH text did not decode: a file naming nistp521 gets the P-521
// message, anything else the decoder's own text.
KeyError openssh_error(std::string_view text, std::string detail) {
  core::SecretBytes joined;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.starts_with("-----")) continue;
    joined.append(core::trim_white_space(line));
  }
  if (auto bytes = unbase64(joined.view())) {
    if (bytes->view().find("nistp521") != std::string_view::npos) return unsupported(msg::kP521);
  }
  return KeyError::Invalid(std::move(detail));
}

KeyResult<void> self_test(const PrivateKey& key) {
  auto sig = sign(key, as_bytes(kSelfTestMessage), kRsaSha2_512);
  if (!sig) return std::unexpected(sig.error());
  if (!verify(key.public_key(), as_bytes(kSelfTestMessage), *sig)) return std::unexpected(invalid(msg::kMismatch));
  return {};
}

KeyResult<PrivateKey> check_kind(PrivateKey key) {
  switch (key.kind()) {
    case KeyKind::Dsa: return std::unexpected(unsupported(msg::kDsa));
    case KeyKind::Rsa: {
      if (auto evp = private_evp(key); !evp) return std::unexpected(evp.error());
      wire::Reader r(key.fields().span());
      auto n = r.mpint();
      if (!n || n->size() < 256) return std::unexpected(unsupported(msg::kRsaSize));
      break;
    }
    case KeyKind::Ecdsa:
    case KeyKind::Ed25519: break;
    case KeyKind::SkEcdsa:
    case KeyKind::SkEd25519: return std::unexpected(unsupported(msg::kSecurityKey));
    case KeyKind::Other: return std::unexpected(unsupported(msg::kOtherKind));
  }
  if (auto ok = self_test(key); !ok) return std::unexpected(ok.error());
  return key;
}

KeyResult<PrivateKey> parse_openssh(std::string_view text, std::optional<std::string_view> passphrase) {
  auto key = decode_openssh(text);
  if (!key) return std::unexpected(openssh_error(text, std::move(key.error())));
  if (!key->encrypted()) return std::move(*key);
  if (!passphrase || passphrase->empty()) return std::unexpected(KeyError::NeedPassphrase());
  return decrypt_openssh(*key, *passphrase);
}

KeyResult<PrivateKey> parse_armoured(std::string_view text, std::string_view label) {
  if (text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos) return std::unexpected(unsupported(msg::kOldEncrypted));
  if (label == "DSA PRIVATE KEY") return std::unexpected(unsupported(msg::kDsa));
  if (label == "ENCRYPTED PRIVATE KEY") return std::unexpected(unsupported(msg::kOldEncrypted));
  if (label != "PRIVATE KEY" && label != "EC PRIVATE KEY" && label != "RSA PRIVATE KEY")
    return std::unexpected(KeyError::Invalid(std::string(msg::kUnknownLabel) + std::string(label)));
  auto der = pem_body(text);
  if (!der) return std::unexpected(invalid("PEM 内容不是有效的 Base64"));
  if (label == "PRIVATE KEY") return parse_pkcs8(der->span());
  if (label == "EC PRIVATE KEY") return parse_sec1(der->span());
  return parse_pkcs1(der->span());
}

}  // namespace

std::string KeyError::message() const {
  // The details may quote bytes of the file (an algorithm name): the text
  // goes to the page as JSON, so it is made valid UTF-8 here.
  switch (kind) {
    case Kind::NeedPassphrase: return "私钥有密码保护，请输入密码";
    case Kind::WrongPassphrase: return "私钥密码不正确";
    case Kind::Unsupported: return lossy_utf8(text);
    case Kind::Invalid: return "不是有效的私钥：" + lossy_utf8(text);
  }
  return lossy_utf8(text);
}

KeyResult<PrivateKey> parse_private(std::string_view text, std::optional<std::string_view> passphrase) {
  text = core::trim_white_space(text);
  if (text.starts_with("PuTTY-User-Key-File")) return std::unexpected(unsupported(msg::kPutty));
  auto label = pem_label(text);
  if (!label) return std::unexpected(invalid(msg::kNoLabel));
  auto key = *label == "OPENSSH PRIVATE KEY" ? parse_openssh(text, passphrase) : parse_armoured(text, *label);
  if (!key) return std::unexpected(key.error());
  return check_kind(std::move(*key));
}

KeyResult<PrivateKey> from_stored(std::string_view text) {
  auto key = decode_openssh(core::trim_white_space(text));
  if (!key) return std::unexpected(KeyError::Invalid(std::move(key.error())));
  if (key->encrypted()) return std::unexpected(KeyError::NeedPassphrase());
  return std::move(*key);
}

KeyResult<core::SecretBytes> to_openssh(const PrivateKey& key) { return encode_openssh(key, std::nullopt); }

KeyResult<core::SecretBytes> export_openssh(const PrivateKey& key, std::optional<std::string_view> passphrase) {
  if (!passphrase || passphrase->empty()) return to_openssh(key);
  return encode_openssh(key, passphrase);
}

KeyResult<PrivateKey> generate_ed25519(std::string_view comment) {
  EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (raw == nullptr) return std::unexpected(invalid(openssl_error("生成 Ed25519 私钥失败")));
  EvpKey k(raw);
  core::SecretBytes seed(32);
  std::size_t len = seed.size();
  if (EVP_PKEY_get_raw_private_key(k.get(), seed.data(), &len) != 1 || len != 32)
    return std::unexpected(invalid(openssl_error("生成 Ed25519 私钥失败")));
  auto key = from_ed25519_seed(seed.span());
  if (!key) return std::unexpected(key.error());
  key->set_comment(std::string(comment));
  return key;
}

}  // namespace zq::ssh
