// Base64 and PEM armour (RFC 7468) around the binary key formats.

#include <sodium.h>

#include "internal.hpp"

namespace zq::ssh {

// Moves key data between raw bytes, Base64 text and PEM blocks. On the way in, pem_body cuts out
// the lines between the BEGIN and END markers, joins them and passes them to unbase64, while
// pem_label reads the block's type. On the way out, pem_armour encodes with base64 and wraps the
// text. The functions share no state, and failed parsing comes back as an empty optional.
std::string_view as_text(std::span<const std::uint8_t> b) noexcept {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::span<const std::uint8_t> as_bytes(std::string_view s) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string base64(std::span<const std::uint8_t> bytes, bool pad) {
  const int variant = pad ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  // The encoded length counts a closing NUL: 3 bytes give 4 characters plus 1, so 5 is cut back to
  // 4.
  out.resize(out.size() - 1);  // terminator
  return out;
}

std::optional<core::SecretBytes> unbase64(std::string_view text) {
  core::SecretBytes out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // Given an end pointer, sodium stops at a foreign character without failing, so trailing rubbish
  // shows up only in this comparison.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

std::optional<core::SecretBytes> pem_body(std::string_view text) {
  const auto begin = text.find("-----BEGIN ");
  if (begin == std::string_view::npos) return std::nullopt;
  auto line_end = text.find('\n', begin);
  if (line_end == std::string_view::npos) return std::nullopt;
  const auto end = text.find("-----END ", line_end);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view body = text.substr(line_end + 1, end - line_end - 1);
  core::SecretBytes joined;
  joined.reserve(body.size());
  while (!body.empty()) {
    auto nl = body.find('\n');
    std::string_view line = body.substr(0, nl);
    body = nl == std::string_view::npos ? std::string_view() : body.substr(nl + 1);
    // A colon is not in the Base64 alphabet, so it marks a header line.
    if (line.find(':') != std::string_view::npos) continue;  // Proc-Type, DEK-Info and the like
    joined.append(line);
  }
  return unbase64(joined.view());
}

core::SecretBytes pem_armour(std::string_view label, std::span<const std::uint8_t> der) {
  core::SecretBytes b64;
  {
    std::string encoded = base64(der);
    b64.append(encoded);
    // The encoded text is as secret as the key, and std::string does not wipe itself.
    core::secure_wipe(encoded.data(), encoded.size());
  }
  core::SecretBytes out;
  out.reserve(b64.size() + b64.size() / 70 + 2 * label.size() + 40);
  out.append("-----BEGIN ");
  out.append(label);
  out.append("-----\n");
  // 100 bytes make 136 characters, hence lines of 70 and 66.
  for (std::size_t i = 0; i < b64.size(); i += 70) {
    out.append(b64.view().substr(i, 70));
    out.push_back('\n');
  }
  out.append("-----END ");
  out.append(label);
  out.append("-----\n");
  return out;
}

std::optional<std::string_view> pem_label(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  const auto at = text.find(kBegin);
  if (at == std::string_view::npos) return std::nullopt;
  const auto from = at + kBegin.size();
  const auto to = text.find("-----", from);
  if (to == std::string_view::npos) return std::nullopt;
  // The result is a view into `text` and lives no longer than it.
  return text.substr(from, to - from);
}

}  // namespace zq::ssh
