#pragma once
// Handing the Secret Key back to the user: `secret_key_reveal` answers its
// text form with the account's e-mail address, `secret_key_copy` puts the
// text form on the clipboard (cleared after `clipboard_clear_secs`). Both
// first prove that the master password, typed again, and the Secret Key
// stored on this device open the vault key. They work whether the vault is
// locked or unlocked and leave its lock state alone.

#include <zq/app/cmd_error.hpp>
#include <zq/core/crypto.hpp>
#include <zq/core/secret_bytes.hpp>

namespace zq::app {

class App;
class CommandTable;

namespace commands {

// The account's Secret Key from the keychain entry "secret-key", released
// only once `password` and that key together open the stored wrapping of the
// vault key (one Argon2id run, on the blocking pool). Errors: not_initialized;
// those of secret_key_for (secret_key_missing, secret_key_format, keystore);
// wrong_credentials "主密码不正确"; internal for a failed derivation.
// For any command that must see the master password again before it
// releases a secret.
CmdResult<crypto::SecretKey> verified_secret_key(App& app, const core::SecretBytes& password);

}  // namespace commands

// Adds secret_key_reveal and secret_key_copy.
void add_secret_key_commands(CommandTable& table);

}  // namespace zq::app
