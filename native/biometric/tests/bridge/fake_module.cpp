// Test-only biometric module (see fake_module.hpp).

#include "fake_module.hpp"

#include <zq/native/biometric/zq_biometric.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace fake_bio {

// Tests and the C functions below share this one object. A reset assigns to it in place, so
// references to it stay valid.
State& state() {
  static State s;
  return s;
}

void reset() { state() = State{}; }

namespace {

constexpr char kInvalidated[] =
    "Touch ID 密钥已失效（指纹有增删时会这样），请用主密码解锁后在设置里重新启用。";
constexpr char kMagic[] = "FAKE-SE1";  // 8 bytes, then generation, scalar (32), public key (65)
// 106 bytes in all, with the magic at offset 0, the generation at 8, the scalar at 9 and the
// public key at 41. Enrolment and derivation use these offsets as plain numbers, so a change here
// must be made there too.
constexpr std::size_t kKeyDataSize = 8 + 1 + 32 + 65;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Writes the failure text by the module's rule and hands back the code, so that callers can return
// it directly.
int32_t fail(char* error, intptr_t capacity, int32_t code, const std::string& text) {
  if (state().raw_error) {
    // Raw bytes are copied without a NUL, which lets a test fill the buffer completely. The copy
    // is still limited to the capacity.
    std::memcpy(error, state().raw_error->data(),
                std::min<std::size_t>(state().raw_error->size(), static_cast<std::size_t>(capacity)));
    return code;
  }
  if (capacity <= 0) return code;
  // One byte is kept for the NUL. A 516-byte text in a 512-byte buffer is cut to 511 bytes, even
  // inside a character.
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(capacity) - 1);
  std::memcpy(error, text.data(), n);
  error[n] = '\0';
  return code;
}

Pkey generate() { return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

// Uncompressed point: 0x04, X, Y.
std::vector<std::uint8_t> public_point(EVP_PKEY* key) {
  std::vector<std::uint8_t> out(65);
  std::size_t length = 0;
  EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &length);
  out.resize(length);
  return out;
}

// Builds a key pair when a scalar is given and a public key alone when it is null. The result is
// null when OpenSSL refuses the parts.
Pkey from_parts(const std::uint8_t* scalar, const std::uint8_t* point, std::size_t point_length) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  BIGNUM* priv = scalar ? BN_bin2bn(scalar, 32, nullptr) : nullptr;
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point, point_length);
  if (priv) OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv);
  // The builder keeps only references to the pushed values, so the point and the number must live
  // until this call has gathered them.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  // The selection must match what was pushed: asking for a key pair without a private part would
  // fail.
  if (EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) <= 0)
    key = nullptr;
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_clear_free(priv);
  if (key) {  // reject points that are not on the curve
    Ctx check(EVP_PKEY_CTX_new(key, nullptr));
    if (EVP_PKEY_public_check(check.get()) != 1) {
      EVP_PKEY_free(key);
      key = nullptr;
    }
  }
  return Pkey(key);
}

// Multiplies one side's private key with the other's public key. The result is the X coordinate,
// 32 bytes for P-256, and swapping the roles gives the same value.
bool agree(EVP_PKEY* own, EVP_PKEY* peer, std::uint8_t* out) {
  Ctx ctx(EVP_PKEY_CTX_new(own, nullptr));
  std::size_t length = 32;
  return EVP_PKEY_derive_init(ctx.get()) > 0 && EVP_PKEY_derive_set_peer(ctx.get(), peer) > 0 &&
         EVP_PKEY_derive(ctx.get(), out, &length) > 0 && length == 32;
}

void scalar_of(EVP_PKEY* key, std::uint8_t* out) {
  BIGNUM* priv = nullptr;
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &priv);
  // Pads on the left with zeros, so a scalar whose top bytes are zero still fills its 32-byte
  // field.
  BN_bn2binpad(priv, out, 32);
  BN_clear_free(priv);
}

}  // namespace
}  // namespace fake_bio

using namespace fake_bio;

extern "C" int32_t zq_bio_probe(void) { return state().probe_code; }

extern "C" int32_t zq_bio_enroll(const char* prompt, bool interactive, uint8_t* key_data,
                                 intptr_t key_data_capacity, intptr_t* key_data_length, uint8_t* public_key,
                                 uint8_t* secret, char* error, intptr_t error_capacity) {
  State& s = state();
  // The scripted outcome comes before everything else, so no key is made and no dialog is counted.
  if (s.enroll_outcome) return fail(error, error_capacity, s.enroll_outcome->code, s.enroll_outcome->text);
  if (s.key_creation_fails)
    return fail(error, error_capacity, ZQ_BIO_KEY_NOT_CREATED,
                "无法在 Secure Enclave 中创建密钥：The operation couldn’t be completed.");
  Pkey hardware = generate();
  Pkey throwaway = generate();
  if (static_cast<std::size_t>(key_data_capacity) < kKeyDataSize)
    return fail(error, error_capacity, ZQ_BIO_FAILED, "密钥块过大");
  const auto hardware_point = public_point(hardware.get());
  const auto throwaway_point = public_point(throwaway.get());

  std::array<std::uint8_t, 32> a{}, b{};
  // The software side runs in both modes and needs no dialog, which is how a quiet enrolment still
  // gets its secret.
  if (!agree(throwaway.get(), hardware.get(), a.data()))
    return fail(error, error_capacity, ZQ_BIO_FAILED, "key agreement failed");
  if (interactive) {
    // Counted before the hardware side is computed, as the dialog would already have been shown if
    // the agreement then failed.
    ++s.dialogs;
    s.last_prompt = prompt;
    if (!agree(hardware.get(), throwaway.get(), b.data()) || a != b)
      return fail(error, error_capacity, ZQ_BIO_FAILED, "Secure Enclave 的密钥协商结果不一致");
  }
  std::memcpy(key_data, kMagic, 8);
  key_data[8] = static_cast<std::uint8_t>(s.fingerprint_generation);
  // The fake keeps the hardware key's private scalar inside the data, so derivation can rebuild
  // the key from the blob without remembering any enrolment.
  scalar_of(hardware.get(), key_data + 9);
  std::memcpy(key_data + 41, hardware_point.data(), 65);
  *key_data_length = static_cast<intptr_t>(kKeyDataSize);
  // Skips the leading 0x04 of the 65-byte point, since the interface passes only X and Y.
  std::memcpy(public_key, throwaway_point.data() + 1, 64);
  std::memcpy(secret, a.data(), 32);
  // Kept so that a test can compute the expected device key by itself.
  s.last_secret = a;
  return ZQ_BIO_OK;
}

extern "C" int32_t zq_bio_derive(const char* prompt, const uint8_t* key_data, intptr_t key_data_length,
                                 const uint8_t* public_key, intptr_t public_key_length, uint8_t* secret,
                                 char* error, intptr_t error_capacity) {
  State& s = state();
  // Counted before any check, so a count of zero proves that the bridge never called.
  ++s.derive_calls;
  // Puts back the 0x04 that enrolment removed; OpenSSL needs it to read the point as uncompressed.
  std::array<std::uint8_t, 65> point{0x04};
  Pkey peer;
  if (public_key_length == 64) {
    std::memcpy(point.data() + 1, public_key, 64);
    peer = from_parts(nullptr, point.data(), point.size());
  }
  // Stands before the dialog counter: an unusable public key fails without asking for a finger.
  if (!peer) return fail(error, error_capacity, ZQ_BIO_FAILED, "Invalid key: not a P-256 public key");

  ++s.dialogs;
  s.last_prompt = prompt;
  auto invalidated = [&](const std::string& detail) {
    return fail(error, error_capacity, ZQ_BIO_FAILED, std::string(kInvalidated) + detail);
  };
  if (s.derive_platform_error) {
    // Only the general failure gets the "no longer valid" text in front; cancelled and unsupported
    // keep their own code and text.
    if (s.derive_platform_error->code == ZQ_BIO_FAILED) return invalidated(s.derive_platform_error->text);
    return fail(error, error_capacity, s.derive_platform_error->code, s.derive_platform_error->text);
  }
  // The length is tested first, because the later comparisons read the first nine bytes. A 65-byte
  // blob arrives here as one byte of data and stops at this test.
  if (key_data_length != static_cast<intptr_t>(kKeyDataSize) || std::memcmp(key_data, kMagic, 8) != 0 ||
      key_data[8] != static_cast<std::uint8_t>(s.fingerprint_generation))
    return invalidated("Key not found");
  Pkey hardware = from_parts(key_data + 9, key_data + 41, 65);
  std::array<std::uint8_t, 32> shared{};
  // The null test must come first, since the agreement needs a rebuilt key.
  if (!hardware || !agree(hardware.get(), peer.get(), shared.data())) return invalidated("Key agreement failed");
  std::memcpy(secret, shared.data(), 32);
  s.last_secret = shared;
  return ZQ_BIO_OK;
}
