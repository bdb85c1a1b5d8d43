// Agent signatures (RFC 8332 for RSA, RFC 5656 for ECDSA, RFC 8709 for
// Ed25519) and their verification.

#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include "internal.hpp"

namespace zq::ssh {
namespace {

// Signs data with a private key and checks signatures against a public one, using OpenSSL for the
// cryptography. sign and verify first turn the key into an EVP_PKEY, then choose digest and
// algorithm name by key kind and run digest_sign or digest_verify. RSA and Ed25519 signatures pass
// through unchanged, while ECDSA is converted between OpenSSL's DER form and the SSH pair of
// mpints. The digest choice must agree on both sides, which is why both take the ECDSA digest from
// ecdsa_digest.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
struct SigFree {
  void operator()(ECDSA_SIG* s) const noexcept { ECDSA_SIG_free(s); }
};

const EVP_MD* ecdsa_digest(Curve c) {
  switch (c) {
    case Curve::P256: return EVP_sha256();
    case Curve::P384: return EVP_sha384();
    case Curve::P521: return EVP_sha512();
  }
  return EVP_sha256();
}

// Ed25519 needs a null md, since it hashes internally, and the one-shot call, since it cannot be
// fed in pieces.
std::optional<Bytes> digest_sign(EVP_PKEY* key, const EVP_MD* md, std::span<const std::uint8_t> data) {
  MdCtx ctx(EVP_MD_CTX_new());
  std::size_t len = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()) != 1)
    return std::nullopt;
  Bytes out(len);
  if (EVP_DigestSign(ctx.get(), out.data(), &len, data.data(), data.size()) != 1) return std::nullopt;
  // The second call sets len to the real size. A DER signature varies: for P-256 the buffer is 72
  // bytes, and a result of 71 is cut to fit.
  out.resize(len);
  return out;
}

bool digest_verify(EVP_PKEY* key, const EVP_MD* md, std::span<const std::uint8_t> data,
                   std::span<const std::uint8_t> sig) {
  MdCtx ctx(EVP_MD_CTX_new());
  // Only 1 means a match; OpenSSL's 0 and negative error results both give false.
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), data.data(), data.size()) == 1;
}

// Big-endian magnitude without leading zeros or a sign byte; zero gives an empty result.
Bytes bn_bytes(const BIGNUM* b) {
  Bytes out(static_cast<std::size_t>(BN_num_bytes(b)));
  BN_bn2bin(b, out.data());
  return out;
}

}  // namespace

KeyResult<Signature> sign(const PrivateKey& key, std::span<const std::uint8_t> data, std::uint32_t flags) {
  auto evp = private_evp(key);
  if (!evp) return std::unexpected(evp.error());
  const auto failed = [] { return std::unexpected(invalid(openssl_error("签名失败"))); };
  switch (key.kind()) {
    case KeyKind::Rsa: {
      const EVP_MD* md = nullptr;
      std::string algorithm;
      // SHA-512 is tested first and wins when both flags are set. With neither, the request is for
      // the old SHA-1 signature and is refused.
      if ((flags & kRsaSha2_512) != 0) {
        md = EVP_sha512();
        algorithm = "rsa-sha2-512";
      } else if ((flags & kRsaSha2_256) != 0) {
        md = EVP_sha256();
        algorithm = "rsa-sha2-256";
      } else {
        return std::unexpected(unsupported(msg::kSha1));
      }
      auto sig = digest_sign(evp->get(), md, data);
      if (!sig) return failed();
      return Signature{std::move(algorithm), std::move(*sig)};
    }
    case KeyKind::Ed25519: {
      auto sig = digest_sign(evp->get(), nullptr, data);
      if (!sig) return failed();
      return Signature{"ssh-ed25519", std::move(*sig)};
    }
    case KeyKind::Ecdsa: {
      // Relies on the curve being set for every ECDSA key, as PublicKey::from_blob does; verify
      // relies on the same.
      const Curve curve = *key.public_key().curve();
      auto der = digest_sign(evp->get(), ecdsa_digest(curve), data);
      if (!der) return failed();
      // d2i_ECDSA_SIG advances the pointer it is given, so it gets a copy.
      const unsigned char* p = der->data();
      std::unique_ptr<ECDSA_SIG, SigFree> s(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der->size())));
      if (!s) return failed();
      wire::Writer w;
      // r and s are borrowed from the ECDSA_SIG, which must live until both are written.
      w.mpint(bn_bytes(ECDSA_SIG_get0_r(s.get())));
      w.mpint(bn_bytes(ECDSA_SIG_get0_s(s.get())));
      return Signature{std::string(ecdsa_algorithm(curve)), Bytes(w.bytes().begin(), w.bytes().end())};
    }
    default: return std::unexpected(unsupported(msg::kOtherKind));
  }
}

bool verify(const PublicKey& key, std::span<const std::uint8_t> data, const Signature& sig) {
  auto evp = public_evp(key);
  if (!evp) return false;
  switch (key.kind()) {
    case KeyKind::Rsa:
      if (sig.algorithm == "rsa-sha2-512") return digest_verify(evp->get(), EVP_sha512(), data, sig.bytes);
      if (sig.algorithm == "rsa-sha2-256") return digest_verify(evp->get(), EVP_sha256(), data, sig.bytes);
      return false;
    case KeyKind::Ed25519:
      return sig.algorithm == "ssh-ed25519" && digest_verify(evp->get(), nullptr, data, sig.bytes);
    case KeyKind::Ecdsa: {
      const Curve curve = *key.curve();
      if (sig.algorithm != ecdsa_algorithm(curve)) return false;
      wire::Reader r(sig.bytes);
      // The declarators are evaluated in order, so r is read before s. Bytes left over after the
      // two make the signature invalid.
      auto rr = r.mpint(), ss = r.mpint();
      if (!rr || !ss || !r.empty()) return false;
      std::unique_ptr<ECDSA_SIG, SigFree> s(ECDSA_SIG_new());
      BIGNUM* br = BN_bin2bn(rr->data(), static_cast<int>(rr->size()), nullptr);
      BIGNUM* bs = BN_bin2bn(ss->data(), static_cast<int>(ss->size()), nullptr);
      // On success ECDSA_SIG_set0 takes ownership of both numbers and s frees them. Until then
      // they belong to this function, so the failure branch frees them itself; BN_free accepts
      // null.
      if (!s || br == nullptr || bs == nullptr || ECDSA_SIG_set0(s.get(), br, bs) != 1) {
        BN_free(br);
        BN_free(bs);
        return false;
      }
      // A null pointer makes i2d_ECDSA_SIG allocate the buffer, which then has to be released with
      // OPENSSL_free.
      unsigned char* der = nullptr;
      const int len = i2d_ECDSA_SIG(s.get(), &der);
      if (len <= 0) return false;
      const bool ok = digest_verify(evp->get(), ecdsa_digest(curve), data,
                                    std::span<const std::uint8_t>(der, static_cast<std::size_t>(len)));
      OPENSSL_free(der);
      return ok;
    }
    default: return false;
  }
}

}  // namespace zq::ssh
