// The openssh-key-v1 private-key format: reading (plain or encrypted under
// bcrypt_pbkdf with the ciphers ssh-keygen offers) and writing (plain, or
// aes256-ctr with 16 bcrypt rounds).

#include <cstring>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <zq/core/unicode.hpp>
#include <zq/ssh/bcrypt_pbkdf.hpp>

#include "internal.hpp"

namespace zq::ssh {
namespace {

constexpr std::string_view kLabel = "OPENSSH PRIVATE KEY";
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};

struct CipherSpec {
  std::string_view name;
  std::size_t block, key_len, iv_len, tag_len;
  const EVP_CIPHER* (*evp)();  // nullptr: chacha20-poly1305, done with libsodium
};

constexpr CipherSpec kCiphers[] = {
    {"aes128-ctr", 16, 16, 16, 0, EVP_aes_128_ctr},
    {"aes192-ctr", 16, 24, 16, 0, EVP_aes_192_ctr},
    {"aes256-ctr", 16, 32, 16, 0, EVP_aes_256_ctr},
    {"aes128-cbc", 16, 16, 16, 0, EVP_aes_128_cbc},
    {"aes192-cbc", 16, 24, 16, 0, EVP_aes_192_cbc},
    {"aes256-cbc", 16, 32, 16, 0, EVP_aes_256_cbc},
    {"aes128-gcm@openssh.com", 16, 16, 12, 16, EVP_aes_128_gcm},
    {"aes256-gcm@openssh.com", 16, 32, 12, 16, EVP_aes_256_gcm},
    {"chacha20-poly1305@openssh.com", 8, 64, 0, 16, nullptr},
};
constexpr std::size_t kPlainBlock = 8;

const CipherSpec* cipher_spec(std::string_view name) {
  for (const auto& c : kCiphers)
    if (c.name == name) return &c;
  return nullptr;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};

enum class CryptFail { Auth, Other };

// Runs `spec` over `in` (the tag, for AEAD ciphers, follows it in `in` when
// decrypting and is appended when encrypting).
std::expected<core::SecretBytes, CryptFail> crypt(const CipherSpec& spec, std::span<const std::uint8_t> key_iv,
                                                  std::span<const std::uint8_t> in, bool encrypt) {
  const auto key = key_iv.first(spec.key_len);
  const auto iv = key_iv.subspan(spec.key_len, spec.iv_len);
  const std::size_t len = encrypt ? in.size() : in.size() - spec.tag_len;
  core::SecretBytes out(len + (encrypt ? spec.tag_len : 0));
  if (spec.evp == nullptr) {
    // chacha20-poly1305@openssh.com with sequence number 0 and no length
    // header: Poly1305 keyed by the first ChaCha20 block, payload from block 1.
    std::uint8_t nonce[8] = {};
    core::FixedSecret<32> poly_key;
    crypto_stream_chacha20(poly_key.data(), poly_key.size(), nonce, key.data());
    if (!encrypt && crypto_onetimeauth_poly1305_verify(in.data() + len, in.data(), len, poly_key.data()) != 0)
      return std::unexpected(CryptFail::Auth);
    crypto_stream_chacha20_xor_ic(out.data(), in.data(), len, nonce, 1, key.data());
    if (encrypt) crypto_onetimeauth_poly1305(out.data() + len, out.data(), len, poly_key.data());
    return out;
  }
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), spec.evp(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1)
    return std::unexpected(CryptFail::Other);
  if (spec.tag_len > 0 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(spec.iv_len), nullptr) != 1)
    return std::unexpected(CryptFail::Other);
  if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data(), -1) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
    return std::unexpected(CryptFail::Other);
  if (!encrypt && spec.tag_len > 0 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(spec.tag_len),
                          const_cast<std::uint8_t*>(in.data() + len)) != 1)
    return std::unexpected(CryptFail::Other);
  int n = 0, fin = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(len)) != 1)
    return std::unexpected(CryptFail::Other);
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + n, &fin) != 1)
    return std::unexpected(spec.tag_len > 0 ? CryptFail::Auth : CryptFail::Other);
  if (encrypt && spec.tag_len > 0 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(spec.tag_len), out.data() + len) != 1)
    return std::unexpected(CryptFail::Other);
  return out;
}

std::span<const std::uint8_t> consumed(std::span<const std::uint8_t> before, const wire::Reader& r) {
  return before.first(before.size() - r.rest().size());
}

// The plaintext private section: check integers, one key, comment, padding.
// `mismatch` is set when the check integers differ (a wrong passphrase).
std::expected<PrivateKey, std::string> read_private_section(const PublicKey& outer,
                                                            std::span<const std::uint8_t> section,
                                                            std::size_t block, bool& mismatch) {
  mismatch = false;
  wire::Reader r(section);
  auto c1 = r.u32();
  auto c2 = r.u32();
  if (!c1 || !c2) return std::unexpected(std::string("私钥部分太短"));
  if (*c1 != *c2) {
    mismatch = true;
    return std::unexpected(std::string("校验值不一致"));
  }
  auto type = r.text();
  if (!type) return std::unexpected(std::string("私钥部分格式不对"));
  if (*type != outer.algorithm()) return std::unexpected(std::string("私钥和公钥的类型不一致"));
  if (outer.kind() == KeyKind::Other) {
    // A kind we cannot read: keep the rest opaque; it is refused later.
    return PrivateKey(outer, std::string(), core::SecretBytes(r.rest()));
  }
  auto fields = read_private_fields(*type, r);
  if (!fields) return std::unexpected(fields.error());
  if (fields->second != outer.blob()) return std::unexpected(std::string("私钥和文件里的公钥不一致"));
  auto comment = r.text();
  if (!comment) return std::unexpected(std::string("私钥部分缺少注释"));
  const auto pad = r.rest();
  if (pad.size() >= block && block > 0) return std::unexpected(std::string("私钥部分的填充太长"));
  for (std::size_t i = 0; i < pad.size(); ++i)
    if (pad[i] != static_cast<std::uint8_t>(i + 1)) return std::unexpected(std::string("私钥部分的填充不对"));
  return PrivateKey(outer, std::string(*comment), std::move(fields->first));
}

std::uint32_t random_u32() {
  std::uint32_t v = 0;
  randombytes_buf(&v, sizeof(v));
  return v;
}

}  // namespace

std::expected<std::pair<core::SecretBytes, Bytes>, std::string> read_private_fields(std::string_view algorithm,
                                                                                     wire::Reader& r) {
  const auto before = r.rest();
  wire::Writer pub;
  pub.string(algorithm);
  const auto bad = [&](const char* what) {
    return std::unexpected(std::string(what) + " 私钥字段不对");
  };
  switch (kind_of(algorithm)) {
    case KeyKind::Ed25519: {
      auto pk = r.string();
      auto sk = r.string();
      if (!pk || !sk || pk->size() != 32 || sk->size() != 64) return bad("Ed25519");
      pub.string(*pk);
      break;
    }
    case KeyKind::Ecdsa: {
      auto curve = r.text();
      auto q = r.string();
      auto d = r.mpint();
      if (!curve || !q || !d || d->empty() || !curve_of_name(*curve)) return bad("ECDSA");
      pub.string(*curve);
      pub.string(*q);
      break;
    }
    case KeyKind::Rsa: {
      auto n = r.mpint(), e = r.mpint(), d = r.mpint(), iqmp = r.mpint(), p = r.mpint(), q = r.mpint();
      if (!n || !e || !d || !iqmp || !p || !q) return bad("RSA");
      pub.mpint(*e);
      pub.mpint(*n);
      break;
    }
    case KeyKind::Dsa: {
      std::optional<std::span<const std::uint8_t>> v[5];
      for (auto& x : v)
        if (!(x = r.mpint())) return bad("DSA");
      for (int i = 0; i < 4; ++i) pub.mpint(*v[i]);
      break;
    }
    case KeyKind::SkEcdsa:
    case KeyKind::SkEd25519: {
      const bool ec = kind_of(algorithm) == KeyKind::SkEcdsa;
      std::optional<std::span<const std::uint8_t>> curve, q;
      if (ec) {
        curve = r.string();
        q = r.string();
        if (!curve || !q) return bad("FIDO");
        pub.string(*curve);
        pub.string(*q);
      } else {
        q = r.string();
        if (!q || q->size() != 32) return bad("FIDO");
        pub.string(*q);
      }
      auto app = r.string();
      auto flags = r.byte();
      auto handle = r.string();
      auto reserved = r.string();
      if (!app || !flags || !handle || !reserved) return bad("FIDO");
      pub.string(*app);
      break;
    }
    case KeyKind::Other: return std::unexpected("不认识的私钥类型 " + std::string(algorithm));
  }
  return std::pair{core::SecretBytes(consumed(before, r)), Bytes(pub.bytes().begin(), pub.bytes().end())};
}

std::expected<PrivateKey, std::string> decode_openssh(std::string_view text) {
  text = core::trim_white_space(text);
  if (!text.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----") ||
      text.find("-----END OPENSSH PRIVATE KEY-----") == std::string_view::npos)
    return std::unexpected(std::string("OpenSSH 私钥的首尾标记不对"));
  auto file = pem_body(text);
  if (!file) return std::unexpected(std::string("OpenSSH 私钥的 Base64 内容不对"));
  wire::Reader r(file->span());
  auto magic = r.take(kMagic.size());
  if (!magic || as_text(*magic) != kMagic) return std::unexpected(std::string("不是 openssh-key-v1 格式"));
  auto cipher = r.text();
  auto kdf = r.text();
  auto kdf_options = r.string();
  auto count = r.u32();
  if (!cipher || !kdf || !kdf_options || !count) return std::unexpected(std::string("OpenSSH 私钥文件头不完整"));
  if (*count != 1) return std::unexpected("文件里有 " + std::to_string(*count) + " 把私钥，只支持一把");
  auto pub_blob = r.string();
  auto section = r.string();
  if (!pub_blob || !section) return std::unexpected(std::string("OpenSSH 私钥文件不完整"));
  auto pub = PublicKey::from_blob(*pub_blob);
  if (!pub) return std::unexpected(pub.error().text);

  if (*cipher == "none") {
    if (*kdf != "none" || !kdf_options->empty()) return std::unexpected(std::string("未加密的私钥不应有密钥派生参数"));
    if (!r.empty()) return std::unexpected(std::string("私钥文件末尾有多余的数据"));
    if (section->size() % kPlainBlock != 0) return std::unexpected(std::string("私钥部分的长度不对"));
    bool mismatch = false;
    return read_private_section(*pub, *section, kPlainBlock, mismatch);
  }
  auto enc = std::make_shared<EncryptedSection>();
  enc->cipher = std::string(*cipher);
  enc->kdf = std::string(*kdf);
  enc->kdf_options.assign(kdf_options->begin(), kdf_options->end());
  // An AEAD tag follows the section; how long depends on the cipher.
  enc->sealed.assign(section->begin(), section->end());
  enc->sealed.insert(enc->sealed.end(), r.rest().begin(), r.rest().end());
  enc->file.assign(file->begin(), file->end());
  return PrivateKey(std::move(*pub), std::move(enc));
}

KeyResult<PrivateKey> decrypt_openssh(const PrivateKey& key, std::string_view passphrase) {
  const EncryptedSection& enc = *key.encrypted_section();
  const CipherSpec* spec = cipher_spec(enc.cipher);
  if (spec == nullptr) return std::unexpected(invalid("不支持的加密算法 " + enc.cipher));
  if (enc.kdf != "bcrypt") return std::unexpected(invalid("不支持的密钥派生算法 " + enc.kdf));
  wire::Reader opts(enc.kdf_options);
  auto salt = opts.string();
  auto rounds = opts.u32();
  if (!salt || !rounds || !opts.empty() || salt->empty() || *rounds == 0)
    return std::unexpected(invalid("bcrypt 参数不对"));
  if (*rounds > kMaxBcryptRounds)
    return std::unexpected(invalid("bcrypt 轮数 " + std::to_string(*rounds) + " 太多（最多 " +
                                   std::to_string(kMaxBcryptRounds) + "）"));
  if (enc.sealed.size() < spec->tag_len) return std::unexpected(invalid("加密的私钥部分太短"));
  const std::size_t len = enc.sealed.size() - spec->tag_len;
  if (len < spec->block || len % spec->block != 0) return std::unexpected(invalid("加密的私钥部分长度不对"));

  core::SecretBytes key_iv(spec->key_len + spec->iv_len);
  if (!bcrypt_pbkdf(passphrase, *salt, *rounds, key_iv.span())) return std::unexpected(invalid("bcrypt 失败"));
  auto plain = crypt(*spec, key_iv.span(), enc.sealed, false);
  if (!plain) {
    if (plain.error() == CryptFail::Auth) return std::unexpected(KeyError::WrongPassphrase());
    return std::unexpected(invalid(openssl_error("解密失败")));
  }
  bool mismatch = false;
  auto out = read_private_section(key.public_key(), plain->span(), spec->block, mismatch);
  // A wrong passphrase shows as differing check integers or, rarely, as
  // garbage that happens to pass them: both are a wrong passphrase.
  if (!out) return std::unexpected(KeyError::WrongPassphrase());
  return std::move(*out);
}

KeyResult<core::SecretBytes> encode_openssh(const PrivateKey& key, std::optional<std::string_view> passphrase) {
  if (key.encrypted()) return pem_armour(kLabel, key.encrypted_section()->file);
  const CipherSpec* spec = passphrase ? cipher_spec("aes256-ctr") : nullptr;
  const std::size_t block = spec != nullptr ? spec->block : kPlainBlock;

  wire::Writer section;
  const std::uint32_t check = random_u32();
  section.u32(check);
  section.u32(check);
  section.string(key.public_key().algorithm());
  section.raw(key.fields());
  section.string(key.comment());
  for (std::uint8_t i = 1; section.bytes().size() % block != 0; ++i) section.byte(i);

  wire::Writer kdf_options;
  core::SecretBytes sealed;
  if (spec != nullptr) {
    std::uint8_t salt[16];
    if (RAND_bytes(salt, sizeof(salt)) != 1) return std::unexpected(invalid(openssl_error("取随机数失败")));
    constexpr std::uint32_t kRounds = 16;
    kdf_options.string(std::span<const std::uint8_t>(salt, sizeof(salt)));
    kdf_options.u32(kRounds);
    core::SecretBytes key_iv(spec->key_len + spec->iv_len);
    if (!bcrypt_pbkdf(*passphrase, salt, kRounds, key_iv.span())) return std::unexpected(invalid("bcrypt 失败"));
    auto out = crypt(*spec, key_iv.span(), section.bytes().span(), true);
    if (!out) return std::unexpected(invalid(openssl_error("加密失败")));
    sealed = std::move(*out);
  } else {
    sealed = section.take();
  }

  wire::Writer file;
  file.raw(as_bytes(kMagic));
  file.string(spec != nullptr ? spec->name : std::string_view("none"));
  file.string(spec != nullptr ? std::string_view("bcrypt") : std::string_view("none"));
  file.string(kdf_options.bytes().span());
  file.u32(1);
  file.string(key.public_key().blob());
  file.string(sealed.span());
  return pem_armour(kLabel, file.bytes().span());
}

}  // namespace zq::ssh
