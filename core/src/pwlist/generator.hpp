// The password generator with its random source passed in, so that a failing
// source can be tested.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <zq/core/password_list.hpp>

namespace zq::password_list::detail {

// Answers a uniformly random number below n (n > 0), or nullopt when the
// random source failed.
using UniformSource = std::function<std::optional<std::uint32_t>(std::uint32_t n)>;

std::expected<SecretText, zq::crypto::CryptoError> generate_with(std::size_t length, bool symbols,
                                                                 const UniformSource& draw);

}  // namespace zq::password_list::detail
