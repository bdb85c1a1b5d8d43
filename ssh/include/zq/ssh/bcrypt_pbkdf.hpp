#pragma once
// bcrypt_pbkdf, the key derivation of encrypted openssh-key-v1 files: PBKDF2
// in shape, with the bcrypt hash of SHA-512 digests as its pseudo-random
// function and the output bytes interleaved across the blocks.

#include <cstdint>
#include <span>
#include <string_view>

namespace zq::ssh {

// Fills `out` (1 to 1024 bytes). False for an empty password or salt, zero
// rounds, or an output size out of range.
bool bcrypt_pbkdf(std::string_view password, std::span<const std::uint8_t> salt, std::uint32_t rounds,
                  std::span<std::uint8_t> out) noexcept;

}  // namespace zq::ssh
