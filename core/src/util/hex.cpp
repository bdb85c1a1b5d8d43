/*
 * Converts bytes to hex and back through libsodium. Decoding skips blanks, tabs and line breaks
 * between digits, and gives nullopt for other malformed text.
 */
#include <zq/core/hex.hpp>

#include <sodium.h>

namespace zq::core {

std::string to_hex(std::span<const std::uint8_t> bytes) {
  // sodium_bin2hex also writes a terminating NUL: two bytes need five characters, and pop_back
  // then leaves four.
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
  out.pop_back();
  return out;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 2 + 1);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end) != 0)
    return std::nullopt;
  if (end != text.data() + text.size()) return std::nullopt;  // stopped at a bad character
  out.resize(len);
  return out;
}

}  // namespace zq::core
