#include "internal.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace zq::crypto::detail {
namespace {

struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const noexcept { EVP_KDF_CTX_free(c); }
};

// One fetched HKDF implementation for the whole process; EVP_KDF objects are
// reference counted and safe to share, contexts are per call.
EVP_KDF* hkdf_algorithm() noexcept {
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
  return kdf;
}

bool run_hkdf(int mode, std::span<const std::uint8_t> salt, std::span<const std::uint8_t> key,
              std::string_view info, std::span<std::uint8_t> out) noexcept {
  EVP_KDF* kdf = hkdf_algorithm();
  if (kdf == nullptr) return false;
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) return false;
  // OpenSSL rejects a null pointer even for empty inputs; point at a dummy byte.
  static const unsigned char empty = 0;
  auto ptr = [](const void* p) { return p != nullptr ? const_cast<void*>(p) : const_cast<unsigned char*>(&empty); };
  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ptr(key.data()), key.size());
  if (mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, ptr(salt.data()), salt.size());
  } else {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, ptr(info.data()), info.size());
  }
  params[n] = OSSL_PARAM_construct_end();
  return EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
}

}  // namespace

bool os_random(std::span<std::uint8_t> out) noexcept {
  while (!out.empty()) {
    const std::size_t n = out.size() < 256 ? out.size() : 256;
    if (getentropy(out.data(), n) != 0) return false;
    out = out.subspan(n);
  }
  return true;
}

bool hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                  std::span<std::uint8_t, 32> prk) noexcept {
  return run_hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, salt, ikm, {}, prk);
}

bool hkdf_expand(std::span<const std::uint8_t> prk, std::string_view info,
                 std::span<std::uint8_t> out) noexcept {
  return run_hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, {}, prk, info, out);
}

void ensure_sodium() noexcept {
  // sodium_init returns -1 only when the library cannot work at all; the
  // primitives are unusable then, and continuing would be unsafe.
  static const bool ok = sodium_init() >= 0;
  if (!ok) std::abort();
}

}  // namespace zq::crypto::detail
