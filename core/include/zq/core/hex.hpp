#pragma once
// Hexadecimal text of byte strings (libsodium's constant-time codec).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zq::core {

// Lower-case hexadecimal, two characters per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Parses hexadecimal text in either case; ASCII white space between byte pairs
// is skipped. Nothing for an odd number of digits or any other character.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

}  // namespace zq::core
