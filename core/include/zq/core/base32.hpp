#pragma once
// Crockford base32 as the vault writes keys and codes for people to type.
//
// Alphabet "0123456789ABCDEFGHJKMNPQRSTVWXYZ", 5 bits per character taken most
// significant bit first, no fill characters: 16 bytes give 26 characters (the
// last one carrying 3 data bits and 2 zero bits), 20 bytes exactly 32.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <zq/core/secret_bytes.hpp>

namespace zq::core {

// Upper-case encoding; the unused low bits of the last character are zero.
std::string crockford_encode(std::span<const std::uint8_t> bytes);

// Decodes the 32 symbols in either case, reading "I", "i", "L", "l" as 1 and
// "O", "o" as 0. Any other character ("U", "=", "-", space, non-ASCII) gives
// nothing. Yields floor(5 * chars / 8) bytes; non-zero spare bits in the last
// character are not rejected here (callers that need one text per value
// compare against a re-encoding). The result is wiped on release because
// callers decode secrets with it.
std::optional<SecretBytes> crockford_decode(std::string_view text);

}  // namespace zq::core
