/*
 * Reads, writes and checks the Argon2id cost parameters and derives the master key from a password
 * and a secret key. Text is parsed to JSON, then to fields; this checks types and 32-bit range
 * only, while the cost limits are applied by validate, which derive_master_key calls first.
 * Derivation normalises the password, stretches it with Argon2id and mixes in the secret key by
 * HKDF extract. The encryption and authentication keys are then expanded from that one result on
 * request.
 */
#include <zq/core/crypto/kdf.hpp>

#include <argon2.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>
#include <limits>

#include <zq/core/json_read.hpp>
#include <zq/core/unicode.hpp>

#include "internal.hpp"

namespace zq::crypto {
namespace {

// Argon2 mixes the output length into its hash, so changing this would change every derived key,
// not just lengthen or cut the result.
constexpr std::size_t kArgonOutput = 32;

using Json = nlohmann::json;

std::expected<std::uint32_t, std::string> read_u32(const Json& v, const char* name) {
  // Only integers: a float, a negative number or anything past 2^32-1 is refused.
  if (!v.is_number_unsigned() && !v.is_number_integer())
    return std::unexpected(std::string(name) + ": not an unsigned integer");
  // A non-negative value stored as signed, such as a C++ int 3, is accepted. The sign has to be
  // tested before the unsigned conversion below, which would turn -1 into 2^64-1.
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0)
    return std::unexpected(std::string(name) + ": negative");
  const auto u = v.get<std::uint64_t>();
  if (u > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(std::string(name) + ": out of the unsigned 32-bit range");
  return static_cast<std::uint32_t>(u);
}

std::expected<KdfAlg, std::string> read_alg(const Json& v) {
  if (v.is_string()) {
    if (v.get_ref<const std::string&>() == "argon2id") return KdfAlg::Argon2id;
    return std::unexpected("alg: unknown algorithm");
  }
  // The object form {"argon2id": null} is accepted as well as the plain string. `contains` must
  // come before the lookup, because indexing a const object with a missing key is undefined in
  // nlohmann::json.
  if (v.is_object() && v.size() == 1 && v.contains("argon2id") && v["argon2id"].is_null())
    return KdfAlg::Argon2id;
  return std::unexpected("alg: unknown algorithm");
}

// Stops at the first bad field in the order alg, m_kib, t, p, so the error names just that one.
std::expected<KdfParams, std::string> read_fields(const Json& alg, const Json& m, const Json& t,
                                                  const Json& p) {
  KdfParams out;
  auto a = read_alg(alg);
  if (!a) return std::unexpected(a.error());
  auto mv = read_u32(m, "m_kib");
  if (!mv) return std::unexpected(mv.error());
  auto tv = read_u32(t, "t");
  if (!tv) return std::unexpected(tv.error());
  auto pv = read_u32(p, "p");
  if (!pv) return std::unexpected(pv.error());
  out.alg = *a;
  out.m_kib = *mv;
  out.t = *tv;
  out.p = *pv;
  return out;
}

}  // namespace

// Gives, for example, {"alg":"argon2id","m_kib":65536,"t":3,"p":4}, where to_json would put p
// before t once dumped.
std::string KdfParams::to_text() const {
  // ordered_json keeps the members in insertion order.
  nlohmann::ordered_json j;
  j["alg"] = "argon2id";
  j["m_kib"] = m_kib;
  j["t"] = t;
  j["p"] = p;
  return j.dump();
}

nlohmann::json KdfParams::to_json() const {
  // nlohmann::json keeps object members sorted by key: alg, m_kib, p, t.
  Json j = Json::object();
  j["alg"] = "argon2id";
  j["m_kib"] = m_kib;
  j["t"] = t;
  j["p"] = p;
  return j;
}

std::expected<KdfParams, std::string> KdfParams::from_json(const nlohmann::json& value) {
  if (value.is_array()) {
    if (value.size() != 4) return std::unexpected("expected an array of 4 values");
    // Array values go by position, with t before p: ["argon2id", 65536, 3, 4] means 3 passes and 4
    // lanes. This is not the sorted order of to_json.
    return read_fields(value[0], value[1], value[2], value[3]);
  }
  if (!value.is_object()) return std::unexpected("expected an object or an array");
  // Each member is checked first because the const lookups below need it to exist. Members with
  // other names are ignored.
  for (const char* name : {"alg", "m_kib", "t", "p"}) {
    if (!value.contains(name)) return std::unexpected(std::string("missing member ") + name);
  }
  return read_fields(value["alg"], value["m_kib"], value["t"], value["p"]);
}

std::expected<KdfParams, std::string> KdfParams::from_text(std::string_view text) {
  // The text comes from the account row or a server: read strictly, so a
  // member given twice anywhere is refused rather than silently replaced.
  auto value = core::json_read::parse(text);
  if (!value) {
    if (value.error().kind == core::json_read::Error::Kind::duplicate_key)
      return std::unexpected("a member is given twice");
    return std::unexpected("not valid JSON: " + value.error().detail);
  }
  return from_json(*value);
}

// The upper limits matter as much as the lower ones: m_kib is memory Argon2 will allocate, and the
// largest 32-bit value would ask for about 4 TiB.
std::expected<void, CryptoError> KdfParams::validate() const {
  if (alg != KdfAlg::Argon2id || m_kib < kMinMemoryKib || m_kib > kMaxMemoryKib || t < 1 ||
      t > kMaxPasses || p < 1 || p > kMaxLanes)
    return std::unexpected(CryptoError::Kdf);
  return {};
}

// Expands the stored key under its own label. The label must stay different from the one in
// auth_key, or both would return the same bytes.
Key32 MasterKey::kek() const {
  Key32 key;
  // HKDF expand cannot fail on a 32-byte PRK; if the library is broken, no
  // key at all is safer than a wrong one.
  if (!detail::hkdf_expand(prk_.bytes(), "zq-enc", key.bytes())) std::abort();
  return key;
}

Key32 MasterKey::auth_key() const {
  Key32 key;
  if (!detail::hkdf_expand(prk_.bytes(), "zq-auth", key.bytes())) std::abort();
  return key;
}

std::expected<MasterKey, CryptoError> derive_master_key(std::string_view password,
                                                        const SecretKey& secret_key,
                                                        std::span<const std::uint8_t> salt,
                                                        const KdfParams& params) {
  if (auto valid = params.validate(); !valid) return std::unexpected(valid.error());

  // NFKC makes different encodings of the same text equal: "é" as one code point or as "e" plus a
  // combining accent yields the same key.
  const auto normalised = core::nfkc_secret(password);
  if (!normalised) return std::unexpected(CryptoError::Kdf);

  // libargon2 takes 32-bit lengths.
  if (normalised->size() > UINT32_MAX || salt.size() > UINT32_MAX)
    return std::unexpected(CryptoError::Kdf);

  core::FixedSecret<kArgonOutput> stretched;
  const int rc = argon2id_hash_raw(params.t, params.m_kib, params.p, normalised->data(),
                                   normalised->size(), salt.data(), salt.size(),
                                   stretched.data(), stretched.size());
  // Covers failed memory allocation as well as rejected input, such as a salt under Argon2's
  // minimum of 8 bytes.
  if (rc != ARGON2_OK) return std::unexpected(CryptoError::Kdf);

  MasterKey mk;
  // The secret key serves as the HKDF salt and the stretched password as the input, so the result
  // depends on both, and guessing the password alone does not yield the key.
  if (!detail::hkdf_extract(secret_key.bytes(), stretched.bytes(), mk.prk_.bytes()))
    return std::unexpected(CryptoError::Kdf);
  return mk;
}

}  // namespace zq::crypto
