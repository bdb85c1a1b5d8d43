/*
 * Maps keychain errors to the keystore code with a fixed prefix; biometric errors keep their own
 * code and message.
 */
#include <zq/app/device_errors.hpp>

#include <zq/native/biometric/biometric.hpp>
#include <zq/native/keychain/error.hpp>

namespace zq::app {

CmdError from_keystore(const keystore::KeystoreError& e) { return keystore_error(e.message()); }

CmdError from_biometric(const biometric::BiometricError& e) { return CmdError::make(e.code(), e.message()); }

}  // namespace zq::app
