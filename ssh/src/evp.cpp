// OpenSSL 3 key objects built from our key fields, and keys built from
// PKCS#1 / PKCS#8 / SEC1 input. Secret numbers pass to OpenSSL through our
// own wiped buffers (OSSL_PARAM over little-endian bytes), never through
// copies we cannot wipe.

#include <algorithm>
#include <cstring>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include "internal.hpp"

namespace zq::ssh {
namespace {

// Converts keys in both directions between SSH wire fields and OpenSSL key objects. For use with
// OpenSSL, private_evp and public_evp read the fields in their stored order and mostly build the
// key through from_params. For import, the parse functions let OpenSSL decode the DER, and
// from_evp_rsa, from_ed25519_seed or from_ec_scalar rewrite the numbers as wire fields plus a
// public blob, which assemble joins. EC keys that yield no accepted named curve go to ec_explicit,
// which walks the DER itself. Writers and readers here must agree on field order, because the
// fields carry no names.
struct BnFree {
  // Zeroes the number before freeing it, since a Bn may hold a private exponent, a prime or a
  // scalar.
  void operator()(BIGNUM* b) const noexcept { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct BnCtxFree {
  void operator()(BN_CTX* c) const noexcept { BN_CTX_free(c); }
};
struct GroupFree {
  void operator()(EC_GROUP* g) const noexcept { EC_GROUP_free(g); }
};
struct PointFree {
  void operator()(EC_POINT* p) const noexcept { EC_POINT_clear_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const noexcept { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Reads big-endian bytes. The result is null when OpenSSL cannot allocate, so callers test it
// before use.
Bn bn(std::span<const std::uint8_t> be) { return Bn(BN_bin2bn(be.data(), static_cast<int>(be.size()), nullptr)); }

// The little-endian bytes OSSL_PARAM_construct_BN expects, in a wiped buffer.
core::SecretBytes le(std::span<const std::uint8_t> be) {
  // An empty input still gets a one-byte buffer, so the parameter built on it has a nonzero size.
  // Otherwise the bytes are just turned round: 12 34 becomes 34 12.
  core::SecretBytes out(be.size() == 0 ? 1 : be.size());
  std::reverse_copy(be.begin(), be.end(), out.begin());
  return out;
}

core::SecretBytes le(const BIGNUM* b) {
  // Zero has a byte count of 0 in OpenSSL; the minimum of 1 makes it a single zero byte.
  core::SecretBytes out(static_cast<std::size_t>(std::max(BN_num_bytes(b), 1)));
  BN_bn2lebinpad(b, out.data(), static_cast<int>(out.size()));
  return out;
}

// Gives the shortest big-endian form, without leading zeros; zero becomes an empty buffer. Where a
// fixed width is needed, BN_bn2binpad is used instead, as in from_named_ec.
core::SecretBytes be(const BIGNUM* b) {
  core::SecretBytes out(static_cast<std::size_t>(BN_num_bytes(b)));
  BN_bn2bin(b, out.data());
  return out;
}

// `params` merely points into the caller's buffers, so these must stay alive until this returns.
// `selection` tells OpenSSL whether a key pair or just a public key is being supplied. Failure at
// any step gives an empty optional and leaves the reason in OpenSSL's error queue, where
// openssl_error can pick it up.
std::optional<EvpKey> from_params(const char* type, OSSL_PARAM* params, int selection) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* out = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 || EVP_PKEY_fromdata(ctx.get(), &out, selection, params) != 1)
    return std::nullopt;
  return EvpKey(out);
}

const char* group_name(Curve c) {
  switch (c) {
    case Curve::P256: return "P-256";
    case Curve::P384: return "P-384";
    case Curve::P521: return "P-521";
  }
  return "P-256";
}

int curve_nid(Curve c) {
  switch (c) {
    case Curve::P256: return NID_X9_62_prime256v1;
    case Curve::P384: return NID_secp384r1;
    case Curve::P521: return NID_secp521r1;
  }
  return NID_X9_62_prime256v1;
}

// Bytes needed for a scalar of the curve's size: 521 bits do not fit into 65 bytes (520 bits),
// hence 66.
std::size_t scalar_len(Curve c) { return c == Curve::P256 ? 32 : c == Curve::P384 ? 48 : 66; }

// The uncompressed public point of `scalar` on `curve`; none when the
// scalar is not in [1, order).
std::optional<Bytes> public_point(Curve curve, std::span<const std::uint8_t> scalar) {
  std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(curve_nid(curve)));
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn d = bn(scalar);
  if (!group || !ctx || !d) return std::nullopt;
  // Zero would give the point at infinity, and a scalar at or above the order would be a second
  // name for a smaller one.
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) return std::nullopt;
  std::unique_ptr<EC_POINT, PointFree> q(EC_POINT_new(group.get()));
  if (!q || EC_POINT_mul(group.get(), q.get(), d.get(), nullptr, nullptr, ctx.get()) != 1) return std::nullopt;
  // One format byte and two coordinates, each rounded up to whole bytes: 65 bytes for P-256, 97
  // for P-384 and 133 for P-521.
  Bytes out(1 + 2 * ((EC_GROUP_get_degree(group.get()) + 7) / 8));
  // The call returns the length written, or 0 on failure, so one comparison covers both.
  if (EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx.get()) !=
      out.size())
    return std::nullopt;
  return out;
}

// The public half is parsed back from its own blob, so a blob that from_blob refuses ends here
// with that error and no private key is made.
KeyResult<PrivateKey> assemble(Bytes pub_blob, core::SecretBytes fields) {
  auto pub = PublicKey::from_blob(pub_blob);
  if (!pub) return std::unexpected(pub.error());
  return PrivateKey(std::move(*pub), std::string(), std::move(fields));
}

Bn get_bn(EVP_PKEY* k, const char* name) {
  BIGNUM* out = nullptr;
  // With `out` null, OpenSSL allocates the number and the caller owns it. On failure `out` stays
  // null, which is why the return value is not needed: callers test the Bn.
  EVP_PKEY_get_bn_param(k, name, &out);
  return Bn(out);
}

// The named curve of an EC key given by name (not by explicit parameters).
std::optional<Curve> named_curve(EVP_PKEY* k) {
  if (EVP_PKEY_get_base_id(k) != EVP_PKEY_EC) return std::nullopt;
  char encoding[32] = {}, group[64] = {};
  if (EVP_PKEY_get_utf8_string_param(k, OSSL_PKEY_PARAM_EC_ENCODING, encoding, sizeof(encoding), nullptr) != 1 ||
      std::strcmp(encoding, OSSL_PKEY_EC_ENCODING_GROUP) != 0)
    return std::nullopt;
  if (EVP_PKEY_get_utf8_string_param(k, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group), nullptr) != 1)
    return std::nullopt;
  const std::string_view g(group);
  // Both the SECG or X9.62 name and the NIST name of a curve are accepted, since either may name
  // the group.
  if (g == "prime256v1" || g == "P-256") return Curve::P256;
  if (g == "secp384r1" || g == "P-384") return Curve::P384;
  return std::nullopt;  // P-521 and the rest are not taken from these forms
}

// The two layers of the result mean different things. An empty optional says that the key is not
// in a form taken here, and the caller goes on to ec_explicit; a KeyResult inside it is final,
// even when it holds an error.
std::optional<KeyResult<PrivateKey>> from_named_ec(EVP_PKEY* k) {
  auto curve = named_curve(k);
  if (!curve) return std::nullopt;
  Bn d = get_bn(k, OSSL_PKEY_PARAM_PRIV_KEY);
  if (!d) return std::nullopt;
  core::SecretBytes scalar(scalar_len(*curve));
  // Pads on the left to the curve's full width, because a BIGNUM drops leading zeros. A number too
  // large for the buffer gives a negative result.
  if (BN_bn2binpad(d.get(), scalar.data(), static_cast<int>(scalar.size())) < 0) return std::nullopt;
  return from_ec_scalar(*curve, scalar.span());
}

struct Pkcs8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const noexcept { PKCS8_PRIV_KEY_INFO_free(p); }
};

// ---- The minimal DER walk of explicit-parameter EC keys -------------------

struct Der {
  std::uint8_t tag = 0;
  // A view into the input, not a copy: it is valid only as long as the buffer being parsed.
  std::span<const std::uint8_t> content;
};

// Takes one element off the front of `in`. The span moves past the element only on success, so
// repeated calls walk through siblings, while parsing `content` goes one level down.
std::optional<Der> next_element(std::span<const std::uint8_t>& in) {
  if (in.size() < 2) return std::nullopt;
  const std::uint8_t tag = in[0];
  std::size_t len = in[1];
  std::size_t head = 2;
  // Long form: the low seven bits count the length bytes that follow. 82 01 0A gives n = 2, len =
  // 266 and head = 4. A count of 0, which is BER's indefinite length, is refused, and the limit of
  // 3 keeps `len` below 2^24.
  if (len & 0x80) {
    const std::size_t n = len & 0x7f;
    if (n < 1 || n > 3 || in.size() < 2 + n) return std::nullopt;
    len = 0;
    for (std::size_t i = 0; i < n; ++i) len = (len << 8) | in[2 + i];
    head += n;
  }
  // Compared with what remains after the header; the earlier size checks ensure that this
  // subtraction cannot wrap.
  if (len > in.size() - head) return std::nullopt;
  Der out{tag, in.subspan(head, len)};
  in = in.subspan(head + len);
  return out;
}

// Scalar and stored public point of an RFC 5915 structure, inside a PKCS#8
// container of version 0 or not.
bool explicit_parts(std::span<const std::uint8_t> der, std::span<const std::uint8_t>& scalar,
                    std::span<const std::uint8_t>& point) {
  // At most two levels: a PKCS#8 container, then the EC key inside it. A container within a
  // container uses up both turns and fails.
  for (int depth = 0; depth < 2; ++depth) {
    auto outer = next_element(der);
    if (!outer || outer->tag != 0x30) return false;
    auto body = outer->content;
    auto version = next_element(body);
    if (!version || version->tag != 0x02) return false;
    // The version tells the two structures apart: here 0 means PKCS#8, whose octet string holds
    // the EC key, and any other value is taken as the EC key itself.
    if (version->content.size() == 1 && version->content[0] == 0) {
      auto algorithm = next_element(body);
      auto octets = algorithm ? next_element(body) : std::nullopt;
      if (!algorithm || algorithm->tag != 0x30 || !octets || octets->tag != 0x04) return false;
      der = octets->content;
      continue;
    }
    auto key = next_element(body);
    if (!key || key->tag != 0x04) return false;
    // Set before the public point has been found, so the caller may rely on the outputs only when
    // the function returns true.
    scalar = key->content;
    bool found = false;
    while (!body.empty()) {
      auto e = next_element(body);
      if (!e) return false;
      // A1 is the context tag [1], which holds the public key. Other elements, such as the curve
      // parameters under [0], are skipped.
      if (e->tag != 0xA1) continue;
      auto inner = e->content;
      auto bits = next_element(inner);
      // The first byte of a BIT STRING counts the unused bits at its end. A point is whole bytes,
      // so it must be 0 and is then cut off.
      if (bits && bits->tag == 0x03 && !bits->content.empty() && bits->content[0] == 0) {
        point = bits->content.subspan(1);
        found = true;
      }
    }
    // Without a stored point the scalar is of no use to ec_explicit, which recognises the curve by
    // comparing points.
    return found;
  }
  return false;
}

}  // namespace

std::string openssl_error(std::string_view fallback) {
  // Takes the oldest queued error, usually nearest the cause, and drops the rest so that they do
  // not turn up in the message of a later, unrelated failure. The fallback is used when the queue
  // is empty.
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(e, buf, sizeof(buf));
  return buf;
}

KeyResult<EvpKey> private_evp(const PrivateKey& key) {
  // Tested first, because the fields below are read as plain numbers and strings.
  if (key.encrypted()) return std::unexpected(KeyError::NeedPassphrase());
  wire::Reader r(key.fields().span());
  const auto bad = [] { return std::unexpected(invalid(openssl_error("私钥字段不对"))); };
  switch (key.kind()) {
    case KeyKind::Ed25519: {
      // Skips the public key; the reader has to move past it to reach the secret field.
      r.string();
      auto sk = r.string();
      // The field holds the 32-byte seed followed by the 32-byte public key. OpenSSL wants the
      // seed alone and derives the public key from it.
      if (!sk || sk->size() != 64) return bad();
      EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, sk->data(), 32);
      if (k == nullptr) return bad();
      return EvpKey(k);
    }
    case KeyKind::Ecdsa: {
      // Curve name and public point are passed over, in the order in which from_ec_scalar writes
      // them; the curve comes from the public key instead.
      r.text();
      r.string();
      auto d = r.mpint();
      auto curve = key.public_key().curve();
      if (!d || !curve) return bad();
      core::SecretBytes d_le = le(*d);
      // OpenSSL's string parameter takes a non-const pointer, hence the local copy. The length 0
      // given below makes OpenSSL measure the string itself.
      char group[16];
      std::strncpy(group, group_name(*curve), sizeof(group) - 1);
      group[sizeof(group) - 1] = 0;
      OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                             OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_PRIV_KEY, d_le.data(), d_le.size()),
                             OSSL_PARAM_construct_end()};
      auto k = from_params("EC", params, EVP_PKEY_KEYPAIR);
      if (!k) return bad();
      return std::move(*k);
    }
    case KeyKind::Rsa: {
      // n, e, d and the primes; the CRT values are computed afresh rather
      // than trusted from the file.
      auto n = r.mpint(), e = r.mpint(), d = r.mpint();
      r.mpint();  // iqmp as stored: not used
      auto p = r.mpint(), q = r.mpint();
      if (!n || !e || !d || !p || !q) return bad();
      Bn bd = bn(*d), bp = bn(*p), bq = bn(*q);
      Bn dp(BN_secure_new()), dq(BN_secure_new()), qinv(BN_secure_new()), p1(BN_secure_new()), q1(BN_secure_new());
      std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_secure_new());
      if (!bd || !bp || !bq || !dp || !dq || !qinv || !p1 || !q1 || !ctx) return bad();
      // Asks OpenSSL for its constant-time paths in the reductions of d below.
      BN_set_flags(bd.get(), BN_FLG_CONSTTIME);
      // Computes d mod (p-1), d mod (q-1) and the inverse of q mod p. With p = 11, q = 3 and d = 7
      // these are 7, 1 and 4, as 3 * 4 = 12 leaves 1 mod 11. The chain stops at the first failure,
      // so a zero prime never reaches the subtraction, and factors with no inverse, such as p
      // equal to q, are refused.
      if (BN_is_zero(bp.get()) || BN_is_zero(bq.get()) || BN_sub(p1.get(), bp.get(), BN_value_one()) != 1 ||
          BN_sub(q1.get(), bq.get(), BN_value_one()) != 1 || BN_mod(dp.get(), bd.get(), p1.get(), ctx.get()) != 1 ||
          BN_mod(dq.get(), bd.get(), q1.get(), ctx.get()) != 1 ||
          BN_mod_inverse(qinv.get(), bq.get(), bp.get(), ctx.get()) == nullptr)
        return bad();
      // Named variables rather than temporaries, because the parameter array points into them
      // until from_params has returned.
      core::SecretBytes vn = le(*n), ve = le(*e), vd = le(*d), vp = le(*p), vq = le(*q), vdp = le(dp.get()),
                        vdq = le(dq.get()), vqinv = le(qinv.get());
      OSSL_PARAM params[] = {OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_N, vn.data(), vn.size()),
                             OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_E, ve.data(), ve.size()),
                             OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_D, vd.data(), vd.size()),
                             OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_FACTOR1, vp.data(), vp.size()),
                             OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_FACTOR2, vq.data(), vq.size()),
                             OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_EXPONENT1, vdp.data(), vdp.size()),
                             OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_EXPONENT2, vdq.data(), vdq.size()),
                             OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, vqinv.data(), vqinv.size()),
                             OSSL_PARAM_construct_end()};
      auto k = from_params("RSA", params, EVP_PKEY_KEYPAIR);
      if (!k) return bad();
      return std::move(*k);
    }
    default: return std::unexpected(unsupported(msg::kOtherKind));
  }
}

std::optional<EvpKey> public_evp(const PublicKey& key) {
  wire::Reader r(key.blob());
  // Every blob starts with the algorithm name; the kind is already known from the key, so it is
  // skipped.
  r.string();
  switch (key.kind()) {
    case KeyKind::Ed25519: {
      auto pk = r.string();
      if (!pk) return std::nullopt;
      // The stored length is passed on as it is, so OpenSSL refuses a key that is not 32 bytes
      // long.
      EVP_PKEY* k = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk->data(), pk->size());
      if (k == nullptr) return std::nullopt;
      return EvpKey(k);
    }
    case KeyKind::Ecdsa: {
      r.text();
      auto q = r.string();
      if (!q || !key.curve()) return std::nullopt;
      char group[16];
      std::strncpy(group, group_name(*key.curve()), sizeof(group) - 1);
      group[sizeof(group) - 1] = 0;
      // A copy, because the octet-string parameter takes a non-const pointer while the blob is
      // read-only.
      Bytes point(q->begin(), q->end());
      OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                             OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
                             OSSL_PARAM_construct_end()};
      return from_params("EC", params, EVP_PKEY_PUBLIC_KEY);
    }
    case KeyKind::Rsa: {
      // The public blob has e before n, the reverse of the private fields. Reading them the wrong
      // way round would still parse, but give a different key.
      auto e = r.mpint(), n = r.mpint();
      if (!e || !n) return std::nullopt;
      core::SecretBytes vn = le(*n), ve = le(*e);
      OSSL_PARAM params[] = {OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_N, vn.data(), vn.size()),
                             OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_E, ve.data(), ve.size()),
                             OSSL_PARAM_construct_end()};
      return from_params("RSA", params, EVP_PKEY_PUBLIC_KEY);
    }
    default: return std::nullopt;
  }
}

KeyResult<PrivateKey> from_evp_rsa(EVP_PKEY* k) {
  Bn n = get_bn(k, OSSL_PKEY_PARAM_RSA_N), e = get_bn(k, OSSL_PKEY_PARAM_RSA_E), d = get_bn(k, OSSL_PKEY_PARAM_RSA_D),
     p = get_bn(k, OSSL_PKEY_PARAM_RSA_FACTOR1), q = get_bn(k, OSSL_PKEY_PARAM_RSA_FACTOR2),
     iqmp = get_bn(k, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  // All six numbers are required, since the wire form has a place for each.
  if (!n || !e || !d || !p || !q || !iqmp) return std::unexpected(invalid(openssl_error("RSA 私钥缺少字段")));
  wire::Writer fields, pub;
  // The order n, e, d, iqmp, p, q is the one private_evp reads back.
  for (const BIGNUM* v : {n.get(), e.get(), d.get(), iqmp.get(), p.get(), q.get()}) fields.mpint(be(v).span());
  pub.string("ssh-rsa");
  pub.mpint(be(e.get()).span());
  pub.mpint(be(n.get()).span());
  return assemble(Bytes(pub.bytes().begin(), pub.bytes().end()), fields.take());
}

KeyResult<PrivateKey> from_ed25519_seed(std::span<const std::uint8_t> seed) {
  // A seed of the wrong length makes this null, which the check below turns into an error.
  EvpKey k(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  std::uint8_t pk[32];
  std::size_t len = sizeof(pk);
  if (!k || EVP_PKEY_get_raw_public_key(k.get(), pk, &len) != 1 || len != 32)
    return std::unexpected(invalid(openssl_error("Ed25519 私钥不对")));
  wire::Writer fields, pub;
  fields.string(std::span<const std::uint8_t>(pk));
  // The secret field is the seed with the public key appended, 64 bytes in all, as private_evp
  // expects.
  core::SecretBytes sk(seed);
  sk.append(std::span<const std::uint8_t>(pk));
  fields.string(sk.span());
  pub.string("ssh-ed25519");
  pub.string(std::span<const std::uint8_t>(pk));
  return assemble(Bytes(pub.bytes().begin(), pub.bytes().end()), fields.take());
}

KeyResult<PrivateKey> from_ec_scalar(Curve curve, std::span<const std::uint8_t> scalar) {
  // The public point is computed from the scalar, so the two halves of the resulting key always
  // belong together. This also rejects scalars outside the curve's range.
  auto q = public_point(curve, scalar);
  if (!q) return std::unexpected(invalid("EC 私钥的标量不对"));
  wire::Writer fields, pub;
  fields.string(curve_name(curve));
  fields.string(*q);
  fields.mpint(scalar);
  pub.string(ecdsa_algorithm(curve));
  pub.string(curve_name(curve));
  pub.string(*q);
  return assemble(Bytes(pub.bytes().begin(), pub.bytes().end()), fields.take());
}

KeyResult<PrivateKey> parse_pkcs1(std::span<const std::uint8_t> der) {
  // The d2i functions advance the pointer they are given, so they get a local one.
  const unsigned char* p = der.data();
  EvpKey k(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())));
  if (!k) return std::unexpected(invalid(openssl_error("PKCS#1 RSA 私钥解不开")));
  return from_evp_rsa(k.get());
}

KeyResult<PrivateKey> parse_pkcs8(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free> p8(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  EvpKey k(p8 ? EVP_PKCS82PKEY(p8.get()) : nullptr);
  // A failure here is not final, as ec_explicit may still read the key. Errors left in the queue
  // would appear in some later message from openssl_error.
  ERR_clear_error();
  if (k) {
    switch (EVP_PKEY_get_base_id(k.get())) {
      case EVP_PKEY_RSA: return from_evp_rsa(k.get());
      case EVP_PKEY_ED25519: {
        core::SecretBytes seed(32);
        std::size_t len = seed.size();
        // If the seed cannot be fetched, the code leaves the switch and ends in the unsupported
        // error unless ec_explicit recognises the input.
        if (EVP_PKEY_get_raw_private_key(k.get(), seed.data(), &len) == 1 && len == 32)
          return from_ed25519_seed(seed.span());
        break;
      }
      default:
        // Key types other than EC give an empty optional here and fall through as well.
        if (auto ec = from_named_ec(k.get())) return std::move(*ec);
    }
  }
  if (auto key = ec_explicit(der)) return std::move(*key);
  return std::unexpected(unsupported(msg::kPkcs8));
}

KeyResult<PrivateKey> parse_sec1(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  EvpKey k(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  if (k)
    if (auto ec = from_named_ec(k.get())) return std::move(*ec);
  // Reached when OpenSSL could not decode the key or when it names no accepted curve; ec_explicit
  // starts again from the raw DER.
  if (auto key = ec_explicit(der)) return std::move(*key);
  return std::unexpected(unsupported(msg::kSec1));
}

// Finds the curve by trial: the scalar is multiplied on each candidate, and the curve whose result
// equals the stored point is the right one. The explicit parameters themselves are not examined. A
// stored point in compressed form does not match, because public_point gives the uncompressed one.
std::optional<PrivateKey> ec_explicit(std::span<const std::uint8_t> der) {
  std::span<const std::uint8_t> scalar, point;
  if (!explicit_parts(der, scalar, point)) return std::nullopt;
  for (Curve c : {Curve::P256, Curve::P384}) {
    const std::size_t len = scalar_len(c);
    // Too long for this curve, but perhaps not for the next; it also keeps the subtraction below
    // from wrapping.
    if (scalar.size() > len) continue;
    core::SecretBytes padded(len);
    // Aligns the scalar to the right, as big-endian numbers need: 30 bytes on P-256 start at
    // offset 2.
    std::copy(scalar.begin(), scalar.end(), padded.begin() + static_cast<std::ptrdiff_t>(len - scalar.size()));
    auto q = public_point(c, padded.span());
    // Sizes are compared first, so std::equal does not read past `point`. A 32-byte scalar with a
    // 97-byte point fails here for P-256 and is tried again on P-384.
    if (!q || q->size() != point.size() || !std::equal(q->begin(), q->end(), point.begin())) continue;
    auto key = from_ec_scalar(c, padded.span());
    if (!key) return std::nullopt;
    return std::move(*key);
  }
  return std::nullopt;
}

}  // namespace zq::ssh
