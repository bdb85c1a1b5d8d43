#include "zq/core/uuid.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <cstring>
#include <mutex>

#include "zq/core/time.hpp"

namespace zq::core {
namespace {

void random_fill(std::uint8_t* out, std::size_t n) {
  // sodium_init is idempotent and thread-safe; randombytes_buf never fails.
  static const int init = sodium_init();
  (void)init;
  randombytes_buf(out, n);
}

void set_version_and_variant(UuidBytes& b, int version) {
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | (version << 4));
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hyphen_pos(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

std::string uuid_to_string(const UuidBytes& b) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[b[i] >> 4]);
    out.push_back(digits[b[i] & 0x0F]);
  }
  return out;
}

std::optional<UuidBytes> uuid_parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  UuidBytes out{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < 36;) {
    if (is_hyphen_pos(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

bool is_uuid_text(std::string_view text) { return uuid_parse(text).has_value(); }

std::string uuid_v7() {
  // Last value handed out, so that ids of one process never go backwards or
  // repeat even when the clock stands still or steps back.
  static std::mutex mu;
  static std::uint64_t last_ms = 0;
  static UuidBytes last{};

  std::int64_t ms = now_ms();
  if (ms < 0) ms = 0;

  UuidBytes b{};
  random_fill(b.data() + 6, 10);

  std::lock_guard lock(mu);
  std::uint64_t t = static_cast<std::uint64_t>(ms) & 0xFFFFFFFFFFFFull;
  if (t <= last_ms && last_ms != 0) {
    // Same (or earlier) millisecond: keep the previous timestamp and add one
    // to the 74-bit random field of the previous id.
    t = last_ms;
    b = last;
    for (int i = 15; i >= 6; --i) {
      if (++b[i] != 0) break;  // version and variant bits are set again below
    }
  }
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(t >> (8 * (5 - i)));
  set_version_and_variant(b, 7);
  last_ms = t;
  last = b;
  return uuid_to_string(b);
}

std::string uuid_v4() {
  UuidBytes b{};
  random_fill(b.data(), b.size());
  set_version_and_variant(b, 4);
  return uuid_to_string(b);
}

std::string uuid_v5(const UuidBytes& ns, std::span<const std::uint8_t> name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // SHA-1 cannot fail on in-memory input short of allocation failure, which
  // leaves nothing sensible to return; fall back to an all-zero digest then.
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, ns.data(), ns.size()) == 1 &&
            EVP_DigestUpdate(ctx, name.data(), name.size()) == 1 &&
            EVP_DigestFinal_ex(ctx, digest, &len) == 1 && len >= 16;
  EVP_MD_CTX_free(ctx);
  UuidBytes b{};
  if (ok) std::memcpy(b.data(), digest, 16);
  set_version_and_variant(b, 5);
  return uuid_to_string(b);
}

std::string uuid_v5(const UuidBytes& ns, std::string_view name) {
  return uuid_v5(ns, std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

}  // namespace zq::core
