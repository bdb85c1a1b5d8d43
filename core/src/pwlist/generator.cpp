#include "generator.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <sodium.h>

namespace zq::password_list {
namespace detail {
namespace {

using zq::crypto::CryptoError;

// Look-alike characters (l, I, O, 0, 1) are left out.
constexpr std::string_view kLower = "abcdefghijkmnopqrstuvwxyz";
constexpr std::string_view kUpper = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view kDigits = "23456789";
constexpr std::string_view kSymbols = "!@#$%^&*-_=+?";

constexpr std::size_t kMinLength = 8;
constexpr std::size_t kMaxLength = 128;

}  // namespace

std::expected<SecretText, CryptoError> generate_with(std::size_t length, bool symbols,
                                                     const UniformSource& draw) {
  length = std::clamp(length, kMinLength, kMaxLength);
  std::array<std::string_view, 4> classes{kLower, kUpper, kDigits, kSymbols};
  const std::size_t class_count = symbols ? 4 : 3;

  // The alphabet is the classes in use joined in order: 57 or 70 characters.
  std::string alphabet;
  for (std::size_t c = 0; c < class_count; ++c) alphabet += classes[c];
  const auto n = static_cast<std::uint32_t>(alphabet.size());

  SecretText candidate;
  candidate.reserve(length);
  for (;;) {
    std::array<bool, 4> seen{};
    for (std::size_t i = 0; i < length; ++i) {
      const std::optional<std::uint32_t> index = draw(n);
      if (!index || *index >= n) {
        candidate.clear();
        return std::unexpected(CryptoError::Rng);
      }
      const char ch = alphabet[*index];
      candidate.push_back(static_cast<std::uint8_t>(ch));
      for (std::size_t c = 0; c < class_count; ++c) {
        if (classes[c].find(ch) != std::string_view::npos) seen[c] = true;
      }
    }
    if (std::all_of(seen.begin(), seen.begin() + class_count, [](bool b) { return b; })) {
      return candidate;
    }
    candidate.clear();  // wipes the rejected candidate; draw a fresh one
  }
}

}  // namespace detail

std::expected<SecretText, zq::crypto::CryptoError> generate(std::size_t length, bool symbols) {
  // libsodium's generator is a CSPRNG seeded from the kernel; it cannot fail
  // once initialised, and randombytes_uniform draws without modulo bias.
  if (sodium_init() < 0) return std::unexpected(zq::crypto::CryptoError::Rng);
  return detail::generate_with(length, symbols,
                               [](std::uint32_t n) -> std::optional<std::uint32_t> {
                                 return randombytes_uniform(n);
                               });
}

}  // namespace zq::password_list
