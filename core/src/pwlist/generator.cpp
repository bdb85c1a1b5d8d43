#include "generator.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include <zq/core/secret_bytes.hpp>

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

// Random bytes drawn one at a time from a 64-byte pool that is refilled when
// empty; no byte is used twice, and the pool is wiped when dropped.
class BytePool {
 public:
  explicit BytePool(const BlockSource& fill) : fill_(fill) {}
  ~BytePool() { zq::core::secure_wipe(block_.data(), block_.size()); }
  BytePool(const BytePool&) = delete;
  BytePool& operator=(const BytePool&) = delete;

  std::optional<std::uint8_t> next() {
    if (used_ == block_.size()) {
      if (!fill_(std::span<std::uint8_t, 64>(block_))) return std::nullopt;
      used_ = 0;
    }
    return block_[used_++];
  }

 private:
  const BlockSource& fill_;
  std::array<std::uint8_t, 64> block_{};
  std::size_t used_ = 64;
};

std::expected<SecretText, CryptoError> generate_with(std::size_t length, bool symbols,
                                                     const BlockSource& fill) {
  length = std::clamp(length, kMinLength, kMaxLength);
  std::array<std::string_view, 4> classes{kLower, kUpper, kDigits, kSymbols};
  const std::size_t class_count = symbols ? 4 : 3;

  // The alphabet is the classes in use joined in order: 57 or 70 characters.
  std::string alphabet;
  for (std::size_t c = 0; c < class_count; ++c) alphabet += classes[c];
  const std::size_t n = alphabet.size();
  // Bytes at or above the last whole multiple of n are thrown away, so every
  // character is equally likely (below 228 for 57, below 210 for 70).
  const std::size_t limit = 256 - 256 % n;

  BytePool pool(fill);
  SecretText candidate;
  candidate.reserve(length);
  for (;;) {
    std::array<bool, 4> seen{};
    while (candidate.size() < length) {
      const std::optional<std::uint8_t> b = pool.next();
      if (!b) {
        candidate.clear();
        return std::unexpected(CryptoError::Rng);
      }
      if (*b >= limit) continue;
      const char ch = alphabet[*b % n];
      candidate.push_back(static_cast<std::uint8_t>(ch));
      for (std::size_t c = 0; c < class_count; ++c) {
        if (classes[c].find(ch) != std::string_view::npos) seen[c] = true;
      }
    }
    if (std::all_of(seen.begin(), seen.begin() + class_count, [](bool v) { return v; })) {
      return candidate;
    }
    candidate.clear();  // wipes the rejected candidate; the pool carries on
  }
}

}  // namespace detail

std::expected<SecretText, zq::crypto::CryptoError> generate(std::size_t length, bool symbols) {
  return detail::generate_with(length, symbols, [](std::span<std::uint8_t, 64> block) {
    return ::getentropy(block.data(), block.size()) == 0;
  });
}

}  // namespace zq::password_list
