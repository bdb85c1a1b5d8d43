// The password generator with its random source passed in, so that a failing
// source can be tested.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include <zq/core/password_list.hpp>

namespace zq::password_list::detail {

// Fills the 64-byte block with random bytes; false when the source failed.
using BlockSource = std::function<bool(std::span<std::uint8_t, 64> block)>;

std::expected<SecretText, zq::crypto::CryptoError> generate_with(std::size_t length, bool symbols,
                                                                 const BlockSource& fill);

}  // namespace zq::password_list::detail
