// Public keys: the wire blob of each kind, OpenSSH public lines (and the key
// inside a certificate), labels, fingerprints.

#include <openssl/sha.h>

#include <zq/core/unicode.hpp>

#include "internal.hpp"

namespace zq::ssh {
namespace {

// Converts SSH public keys between their wire blob, their one-line text form, and the labels and
// fingerprints shown for them. PublicKey::from_blob is the centre: it reads the algorithm name,
// lets copy_fields check and rewrite the fields that follow, and stores the rebuilt blob.
// parse_public_line decodes the Base64 part of a line and hands it to from_blob, while the label,
// fingerprint and line functions work from the finished key. A certificate is reduced to its
// certified key on the way in, so later steps see a plain algorithm name and blob.
constexpr std::string_view kCertSuffix = "-cert-v01@openssh.com";
constexpr std::string_view kSkEcdsa = "sk-ecdsa-sha2-nistp256@openssh.com";
constexpr std::string_view kSkEd25519 = "sk-ssh-ed25519@openssh.com";

// The plain algorithm of a certificate type: "ssh-ed25519-cert-v01@openssh.com"
// → "ssh-ed25519", "sk-ssh-ed25519-cert-v01@openssh.com" → "sk-ssh-ed25519@openssh.com".
std::optional<std::string> cert_base(std::string_view type) {
  const auto at = type.find(kCertSuffix);
  if (at == std::string_view::npos || at + kCertSuffix.size() != type.size()) return std::nullopt;
  std::string base(type.substr(0, at));
  // Cutting the suffix took the domain with it, and kind_of knows security keys only by their full
  // name.
  if (base.starts_with("sk-")) base += "@openssh.com";
  return base;
}

bool copy_string(wire::Reader& r, wire::Writer& w) {
  auto s = r.string();
  if (!s) return false;
  w.string(*s);
  return true;
}

// Copies the public fields of `kind` from `r` to `w`, checking their shape.
std::expected<void, std::string> copy_fields(std::string_view algorithm, wire::Reader& r, wire::Writer& w) {
  switch (kind_of(algorithm)) {
    case KeyKind::Ed25519:
    case KeyKind::SkEd25519: {
      auto pk = r.string();
      if (!pk || pk->size() != 32) return std::unexpected(std::string("Ed25519 公钥长度不对"));
      w.string(*pk);
      break;
    }
    case KeyKind::Ecdsa:
    case KeyKind::SkEcdsa: {
      auto curve = r.text();
      auto q = r.string();
      const std::string_view expected =
          kind_of(algorithm) == KeyKind::SkEcdsa ? "nistp256" : algorithm.substr(algorithm.rfind('-') + 1);
      if (!curve || !q || *curve != expected || q->empty())
        return std::unexpected(std::string("ECDSA 公钥格式不对"));
      w.string(*curve);
      w.string(*q);
      break;
    }
    case KeyKind::Rsa:
      // The integers e and n, in that order, copied as raw strings without a look at their values.
      for (int i = 0; i < 2; ++i)
        if (!copy_string(r, w)) return std::unexpected(std::string("RSA 公钥格式不对"));
      break;
    case KeyKind::Dsa:
      // The four DSA integers p, q, g and y.
      for (int i = 0; i < 4; ++i)
        if (!copy_string(r, w)) return std::unexpected(std::string("DSA 公钥格式不对"));
      break;
    case KeyKind::Other: return std::unexpected(std::string("未知的公钥类型"));
  }
  // Security keys carry one more string, the application, after the fields of the plain kind. It
  // is part of the public key, so the rebuilt blob has to keep it.
  if (kind_of(algorithm) == KeyKind::SkEcdsa || kind_of(algorithm) == KeyKind::SkEd25519)
    if (!copy_string(r, w)) return std::unexpected(std::string("安全密钥公钥缺少 application"));
  return {};
}

}  // namespace

// Matches whole names, so a certificate type gives Other until cert_base has reduced it.
KeyKind kind_of(std::string_view a) noexcept {
  if (a == "ssh-ed25519") return KeyKind::Ed25519;
  if (a == "ecdsa-sha2-nistp256" || a == "ecdsa-sha2-nistp384" || a == "ecdsa-sha2-nistp521") return KeyKind::Ecdsa;
  if (a == "ssh-rsa") return KeyKind::Rsa;
  if (a == "ssh-dss") return KeyKind::Dsa;
  if (a == kSkEcdsa) return KeyKind::SkEcdsa;
  if (a == kSkEd25519) return KeyKind::SkEd25519;
  return KeyKind::Other;
}

std::optional<Curve> curve_of_name(std::string_view n) noexcept {
  if (n == "nistp256") return Curve::P256;
  if (n == "nistp384") return Curve::P384;
  if (n == "nistp521") return Curve::P521;
  return std::nullopt;
}

std::string_view curve_name(Curve c) noexcept {
  switch (c) {
    case Curve::P256: return "nistp256";
    case Curve::P384: return "nistp384";
    case Curve::P521: return "nistp521";
  }
  return "nistp256";
}

std::string_view ecdsa_algorithm(Curve c) noexcept {
  switch (c) {
    case Curve::P256: return "ecdsa-sha2-nistp256";
    case Curve::P384: return "ecdsa-sha2-nistp384";
    case Curve::P521: return "ecdsa-sha2-nistp521";
  }
  return "ecdsa-sha2-nistp256";
}

KeyResult<PublicKey> PublicKey::from_blob(std::span<const std::uint8_t> blob) {
  wire::Reader r(blob);
  auto type = r.text();
  if (!type || type->empty()) return std::unexpected(invalid("公钥格式不对"));
  PublicKey key;
  std::string algorithm(*type);
  wire::Writer w;
  // Certificates are tested before the unknown case, because kind_of gives Other for their full
  // names too and they would be kept as opaque blobs. A certificate over an unknown algorithm is
  // an error, not an opaque key.
  if (auto base = cert_base(algorithm)) {
    // A certificate: the nonce, then the fields of the certified key.
    if (kind_of(*base) == KeyKind::Other || !r.string()) return std::unexpected(invalid("证书格式不对"));
    w.string(*base);
    // The certificate's own fields after the key (serial, principals, validity, signature) stay
    // unread and are dropped, hence no check for trailing data as in the plain case.
    if (auto ok = copy_fields(*base, r, w); !ok) return std::unexpected(invalid(ok.error()));
    algorithm = *base;
  } else if (kind_of(algorithm) == KeyKind::Other) {
    w.raw(blob);  // an algorithm we do not know: kept whole, opaque
  } else {
    w.string(algorithm);
    if (auto ok = copy_fields(algorithm, r, w); !ok) return std::unexpected(invalid(ok.error()));
    if (!r.empty()) return std::unexpected(invalid("公钥末尾有多余的数据"));
  }
  // Kind and curve are derived while algorithm still holds its text; the move below takes it away.
  key.kind_ = kind_of(algorithm);
  if (key.kind_ == KeyKind::Ecdsa) key.curve_ = curve_of_name(std::string_view(algorithm).substr(algorithm.rfind('-') + 1));
  if (key.kind_ == KeyKind::SkEcdsa) key.curve_ = Curve::P256;
  key.algorithm_ = std::move(algorithm);
  key.blob_.assign(w.bytes().begin(), w.bytes().end());
  return key;
}

KeyResult<PublicLine> parse_public_line(std::string_view line) {
  line = core::trim_white_space(line);
  const auto sp = line.find_first_of(" \t");
  if (sp == std::string_view::npos) return std::unexpected(invalid("公钥格式不对"));
  const std::string_view type = line.substr(0, sp);
  std::string_view rest = core::trim_white_space(line.substr(sp));
  const auto sp2 = rest.find_first_of(" \t");
  // With no second blank sp2 is npos, so substr takes the whole rest as Base64 and the comment
  // stays empty.
  const std::string_view b64 = rest.substr(0, sp2);
  const std::string_view comment =
      sp2 == std::string_view::npos ? std::string_view() : core::trim_white_space(rest.substr(sp2));
  auto blob = unbase64(b64);
  if (!blob || blob->empty()) return std::unexpected(invalid("公钥的 Base64 不对"));
  wire::Reader r(blob->span());
  auto inner = r.text();
  // Compared before from_blob runs: that call replaces a certificate's name with its base, and the
  // type written on a certificate line would no longer match.
  if (!inner || *inner != type) return std::unexpected(invalid("公钥类型和内容不一致"));
  auto key = PublicKey::from_blob(blob->span());
  if (!key) return std::unexpected(key.error());
  return PublicLine{std::move(*key), std::string(comment)};
}

std::string algorithm_label(const PublicKey& key) {
  switch (key.kind()) {
    case KeyKind::Ed25519: return "Ed25519";
    case KeyKind::Ecdsa:
      switch (key.curve().value_or(Curve::P256)) {
        case Curve::P256: return "ECDSA P-256";
        case Curve::P384: return "ECDSA P-384";
        case Curve::P521: return "ECDSA P-521";
      }
      break;
    case KeyKind::Rsa: {
      wire::Reader r(key.blob());
      r.string();
      r.string();  // e
      auto n = r.string();
      // A set top bit makes n negative as an mpint, so no size is claimed.
      if (!n || n->empty() || ((*n)[0] & 0x80) != 0) return "RSA";
      std::size_t len = n->size();
      // A leading zero byte only keeps the number positive: 257 bytes starting with 0 count as
      // 256, which gives "RSA 2048".
      if ((*n)[0] == 0) --len;
      return "RSA " + std::to_string(len * 8);
    }
    default: break;
  }
  return key.algorithm();
}

std::string fingerprint(const PublicKey& key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // Hashes the stored blob, so a certificate gets the same fingerprint as the plain key inside it.
  SHA256(key.blob().data(), key.blob().size(), digest);
  return "SHA256:" + base64(std::span<const std::uint8_t>(digest, sizeof(digest)), false);
}

std::string public_line(const PublicKey& key, std::string_view comment) {
  if (key.blob().empty()) return {};
  std::string out = key.algorithm() + " " + base64(key.blob());
  if (!comment.empty()) {
    out += ' ';
    out += comment;
  }
  return out;
}

KeyInfo public_info(const PublicKey& key, std::string_view comment) {
  // A comment, like the name of an algorithm we do not know, is whatever
  // bytes the file holds; these texts are shown and stored as JSON.
  std::string shown = lossy_utf8(comment);
  // Braced initialisation evaluates left to right, so public_line reads shown before the last
  // member moves it. A call in parentheses would not promise that order.
  return KeyInfo{lossy_utf8(algorithm_label(key)), lossy_utf8(public_line(key, shown)), fingerprint(key),
                 std::move(shown)};
}

KeyInfo info(const PrivateKey& key) { return public_info(key.public_key(), key.comment()); }

Bytes Signature::encode() const {
  wire::Writer w;
  w.string(algorithm);
  // For ECDSA these bytes are themselves two mpints, nested here as one string.
  w.string(bytes);
  return Bytes(w.bytes().begin(), w.bytes().end());
}

}  // namespace zq::ssh
