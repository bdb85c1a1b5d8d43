#pragma once
// Biometric unlock from the command layer: the probe that also remembers that
// this machine has the hardware, sealing the vault key under the device key,
// and the commands `set_biometric` and `unlock_with_biometric`.
//
// The vault key is kept in the keychain entry "biometric-vault-key", sealed
// with the device key under Aad::vault_key_device(account id). On Linux the
// biometric module answers "unsupported": biometric unlock can be switched
// off but never on.

#include <cstdint>
#include <span>
#include <string_view>

#include <zq/app/cmd_error.hpp>
#include <zq/core/crypto.hpp>
#include <zq/native/biometric/biometric.hpp>

namespace zq::app {

class App;
class CommandTable;

// Adds set_biometric and unlock_with_biometric.
void add_biometric_commands(CommandTable& table);

namespace commands {

// Probes on the blocking pool. An unsupported answer reads as unavailable
// (offline) once the hardware has been seen on this machine; any other
// answer sets the `biometric_seen` setting the first time (a failed save is
// only logged). Never fails.
biometric::Probe biometric_probe(App& app);

// Seals `vault_key` under `device_key` and stores it as the account's
// "biometric-vault-key". `internal` when sealing fails, `keystore` when the
// keychain does. Blocks on the keychain: call it off the event loop.
CmdResult<void> save_biometric_vault_key(std::string_view account_id,
                                         std::span<const std::uint8_t, 32> vault_key,
                                         const crypto::Key32& device_key);

}  // namespace commands
}  // namespace zq::app
