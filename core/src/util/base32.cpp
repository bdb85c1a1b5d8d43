#include <zq/core/base32.hpp>

namespace zq::core {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Value of a symbol, or -1. Branch-free of the value is not needed here: the
// texts are typed by the user, and timing reveals at most which characters
// are malformed.
int symbol_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
  switch (c) {
    case 'O': return 0;
    case 'I':
    case 'L': return 1;
    case 'U': return -1;
    default: break;
  }
  for (int v = 10; v < 32; ++v) {
    if (kAlphabet[v] == static_cast<char>(c)) return v;
  }
  return -1;
}

}  // namespace

std::string crockford_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kAlphabet[(acc >> bits) & 31u]);
    }
    acc &= (1u << bits) - 1u;  // keep only the bits not yet written
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (5 - bits)) & 31u]);
  acc = 0;
  return out;
}

std::optional<SecretBytes> crockford_decode(std::string_view text) {
  SecretBytes out;
  out.reserve(text.size() * 5 / 8);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char ch : text) {
    const int v = symbol_value(static_cast<unsigned char>(ch));
    if (v < 0) return std::nullopt;
    acc = (acc << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1u;
    }
  }
  acc = 0;
  return out;
}

}  // namespace zq::core
