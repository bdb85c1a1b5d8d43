#include <zq/proto/b64.hpp>

#include <sodium.h>

namespace zq::proto {

void detail::wipe_memory(void* p, std::size_t len) noexcept {
  if (p != nullptr && len > 0) sodium_memzero(p, len);
}

namespace b64 {
namespace {

constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;

bool is_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '+' || c == '/';
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  // The length libsodium reports includes the terminating NUL.
  const std::size_t with_nul = sodium_base64_encoded_len(bytes.size(), kVariant);
  std::string out(with_nul, '\0');
  sodium_bin2base64(out.data(), with_nul, bytes.data(), bytes.size(), kVariant);
  out.resize(with_nul - 1);
  return out;
}

std::optional<Bytes> decode(std::string_view text) {
  if (text.empty()) return Bytes{};
  // libsodium's decoder is lenient about a few forms we must refuse (it stops
  // quietly at the first character it does not know, for one), so the shape of
  // the text is checked first: whole groups of four, at most two trailing pad
  // characters, nothing but alphabet symbols before them.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pads = 0;
  while (pads < 2 && text[text.size() - 1 - pads] == '=') ++pads;
  const std::string_view symbols = text.substr(0, text.size() - pads);
  for (char c : symbols) {
    if (!is_symbol(c)) return std::nullopt;
  }

  Bytes out(text.size() / 4 * 3 - pads);
  std::size_t written = 0;
  const char* stop = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written,
                        &stop, kVariant) != 0 ||
      stop != text.data() + text.size() || written != out.size()) {
    return std::nullopt;
  }
  // Only the canonical text of these bytes is accepted: this refuses nonzero
  // leftover bits in the last symbol whatever the decoder made of them.
  if (encode(out) != text) return std::nullopt;
  return out;
}

}  // namespace b64
}  // namespace zq::proto
