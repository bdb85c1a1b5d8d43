#pragma once
// Everything of the vault's cryptography in one include: error, keys and
// codes, key derivation, the encryption envelope and its associated data.

#include <zq/core/crypto/envelope.hpp>
#include <zq/core/crypto/error.hpp>
#include <zq/core/crypto/kdf.hpp>
#include <zq/core/crypto/keys.hpp>
#include <zq/core/secret_bytes.hpp>
