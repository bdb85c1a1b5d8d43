#pragma once
// Helpers shared by the crypto sources; not part of the public interface.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zq::crypto::detail {

// Fills `out` from the operating system's entropy source (getentropy, in
// requests of at most 256 bytes). False when the source fails.
bool os_random(std::span<std::uint8_t> out) noexcept;

// HKDF-SHA256 extract (RFC 5869): PRK = HMAC(salt, ikm). False on a library failure.
bool hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                  std::span<std::uint8_t, 32> prk) noexcept;

// HKDF-SHA256 expand of `prk` with `info` into `out` (at most 255 * 32 bytes).
bool hkdf_expand(std::span<const std::uint8_t> prk, std::string_view info,
                 std::span<std::uint8_t> out) noexcept;

// Makes sure libsodium is initialised (idempotent, thread-safe).
void ensure_sodium() noexcept;

}  // namespace zq::crypto::detail
