#include <zq/core/crypto/keys.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <unicode/utf8.h>

#include <zq/core/base32.hpp>
#include <zq/core/unicode.hpp>

#include "internal.hpp"

namespace zq::crypto {
namespace {

constexpr std::string_view kSecretKeyPrefix = "ZQ1";
constexpr std::size_t kSecretKeyChars = 26;
constexpr std::size_t kRecoveryChars = 32;

template <class T, std::size_t N>
std::expected<T, CryptoError> generate_fixed() {
  T value;
  if (!detail::os_random(value.bytes())) return std::unexpected(CryptoError::Rng);
  return value;
}

template <class T>
std::expected<T, CryptoError> from_exact(std::span<const std::uint8_t> bytes, CryptoError err) {
  T value;
  if (bytes.size() != T::size()) return std::unexpected(err);
  std::copy(bytes.begin(), bytes.end(), value.data());
  return value;
}

// The text a user typed, reduced to what counts: Unicode white space and "-"
// dropped, ASCII letters upper-cased, everything else (including ill-formed
// UTF-8 bytes) kept so that it fails later. Wiped on release.
core::SecretBytes working_text(std::string_view text) {
  core::SecretBytes out;
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return out;  // beyond the UTF-8 walker
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < len) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, len, c);
    if (c >= 0 && (c == '-' || zq::core::is_white_space(static_cast<char32_t>(c)))) continue;
    if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<std::uint8_t>(c - 'a' + 'A'));
      continue;
    }
    out.append(std::span<const std::uint8_t>(s + start, static_cast<std::size_t>(i - start)));
  }
  return out;
}

// Display text from base32 characters: `prefix` then groups of the given
// sizes joined by "-".
core::SecretBytes grouped(std::string_view prefix, const std::string& chars,
                          std::initializer_list<std::size_t> groups) {
  core::SecretBytes out;
  out.reserve(prefix.size() + chars.size() + groups.size());
  out.append(prefix);
  std::size_t pos = 0;
  bool first = true;
  for (std::size_t g : groups) {
    if (!first) out.push_back('-');
    first = false;
    out.append(std::string_view(chars).substr(pos, g));
    pos += g;
  }
  return out;
}

void wipe(std::string& s) noexcept { core::secure_wipe(s.data(), s.size()); }

}  // namespace

// --- Key32 ---

std::expected<Key32, CryptoError> Key32::generate() { return generate_fixed<Key32, 32>(); }

std::expected<Key32, CryptoError> Key32::from_bytes(std::span<const std::uint8_t> bytes) {
  return from_exact<Key32>(bytes, CryptoError::Format);
}

// --- SecretKey ---

std::expected<SecretKey, CryptoError> SecretKey::generate() {
  return generate_fixed<SecretKey, 16>();
}

std::expected<SecretKey, CryptoError> SecretKey::from_bytes(std::span<const std::uint8_t> bytes) {
  return from_exact<SecretKey>(bytes, CryptoError::SecretKey);
}

core::SecretBytes SecretKey::to_display() const {
  std::string chars = core::crockford_encode(bytes());
  core::SecretBytes out = grouped("ZQ1-", chars, {6, 5, 5, 5, 5});
  wipe(chars);
  return out;
}

std::expected<SecretKey, CryptoError> SecretKey::parse(std::string_view text) {
  const auto fail = std::unexpected(CryptoError::SecretKey);
  const core::SecretBytes work = working_text(text);
  const std::string_view w = work.view();
  if (w.size() < kSecretKeyPrefix.size() || !w.starts_with(kSecretKeyPrefix)) return fail;
  if (w.size() != kSecretKeyPrefix.size() + kSecretKeyChars) return fail;
  const std::string_view typed = w.substr(kSecretKeyPrefix.size());
  auto decoded = core::crockford_decode(typed);
  if (!decoded || decoded->size() != 16) return fail;

  // One accepted spelling per key: the re-encoding must match what was typed
  // (after the decoder's O->0, I/L->1 liberties), which rejects a last
  // character with non-zero spare bits.
  std::string canonical = core::crockford_encode(decoded->span());
  core::SecretBytes typed_canon = core::SecretBytes::from_string(typed);
  for (auto& ch : typed_canon) {
    if (ch == 'O') ch = '0';
    else if (ch == 'I' || ch == 'L') ch = '1';
  }
  const bool same = core::secure_equal(
      typed_canon.span(),
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(canonical.data()),
                                    canonical.size()));
  wipe(canonical);
  if (!same) return fail;
  return from_bytes(decoded->span());
}

// --- RecoveryCode ---

std::expected<RecoveryCode, CryptoError> RecoveryCode::generate() {
  return generate_fixed<RecoveryCode, 20>();
}

std::expected<RecoveryCode, CryptoError> RecoveryCode::from_bytes(
    std::span<const std::uint8_t> bytes) {
  return from_exact<RecoveryCode>(bytes, CryptoError::Recovery);
}

core::SecretBytes RecoveryCode::to_display() const {
  std::string chars = core::crockford_encode(bytes());
  core::SecretBytes out = grouped("", chars, {4, 4, 4, 4, 4, 4, 4, 4});
  wipe(chars);
  return out;
}

std::expected<RecoveryCode, CryptoError> RecoveryCode::parse(std::string_view text) {
  const core::SecretBytes work = working_text(text);
  if (work.size() != kRecoveryChars) return std::unexpected(CryptoError::Recovery);
  auto decoded = core::crockford_decode(work.view());
  if (!decoded || decoded->size() != 20) return std::unexpected(CryptoError::Recovery);
  return from_bytes(decoded->span());
}

Key32 RecoveryCode::wrapping_key(std::span<const std::uint8_t> salt) const {
  core::FixedSecret<32> prk;
  Key32 key;
  // HKDF-SHA256 cannot fail on valid inputs; a failure means the crypto
  // library is broken, and returning any key would be worse than stopping.
  if (!detail::hkdf_extract(salt, bytes(), prk.bytes()) ||
      !detail::hkdf_expand(prk.bytes(), "zq-recovery", key.bytes()))
    std::abort();
  return key;
}

}  // namespace zq::crypto
