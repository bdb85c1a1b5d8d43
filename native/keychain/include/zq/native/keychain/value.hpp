#pragma once
// `keystore::Value`: the bytes of a keychain entry. Entries hold Secret Keys,
// device tokens and sealed keys, so every copy the store makes lives in the
// project's wiped buffer (zeroed with sodium_memzero when released or replaced).

#include <zq/core/secret_bytes.hpp>

namespace zq::keystore {

using Value = core::SecretBytes;

}  // namespace zq::keystore
