#pragma once
// SHA-256 as 64 lower-case hex characters (OpenSSL), for any subsystem that
// compares contents by digest.

#include <cstdint>
#include <span>
#include <string>

namespace zq::app {

std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace zq::app
