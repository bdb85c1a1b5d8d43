#pragma once
// The life of the vault on this device: `status`, `create_vault`,
// `unlock_with_password` and `lock`, with the two routines other commands
// share — finding an account's Secret Key, and completing a biometric
// enrolment that was left pending.
//
// The Secret Key of an account lives in the keychain entry "secret-key"
// (its canonical text form). Keychain calls and key derivations run on the
// blocking pool; no lock is held across them.

#include <cstdint>
#include <optional>
#include <string_view>

#include <zq/app/cmd_error.hpp>
#include <zq/core/crypto.hpp>

namespace zq::app {

class App;
class CommandTable;

// The key-derivation cost of a new vault: 262,144 KiB, 3 passes, 4 lanes.
crypto::KdfParams new_vault_kdf();

// Registered only by tests and the headless driver: the cost create_vault
// uses instead of new_vault_kdf().
struct NewVaultCost {
  crypto::KdfParams params;
};

// Biometric unlock is refused, and `status` reports `password_required`, once
// this long has passed since the last password unlock.
inline constexpr std::int64_t kPasswordMaxAgeMs = 1'209'600'000;  // 14 days

// now − last ≥ 14 days, on signed 64-bit values without overflow. A last
// unlock in the future (clock set back) does not require the password.
bool password_required(std::int64_t now, std::int64_t last_password_unlock_at) noexcept;

// Adds status, create_vault, unlock_with_password and lock. One create_vault
// runs at a time: a call made while another runs (a double click) answers
// `busy` "正在创建保险库，请稍候" at once and changes nothing; one made while
// sync_login_new_device builds the vault answers `already_exists`.
void add_vault_commands(CommandTable& table);

namespace commands {

// The account's Secret Key: `typed` when it holds more than white space
// (malformed: `secret_key_format` "Secret Key 格式不正确"; the keychain is then
// not asked), else the keychain entry "secret-key", read from the keychain
// itself, never a cache (`keystore` on a keychain failure; none:
// `secret_key_missing`; not a Secret Key: `secret_key_format`
// "本机保存的 Secret Key 损坏"). Blocks on the keychain: call it off the
// event loop.
CmdResult<crypto::SecretKey> secret_key_for(std::string_view account_id, std::optional<std::string_view> typed);

// When biometric unlock is enabled and its enrolment pending, starts the
// background task that tries to complete it without showing anything, and
// returns at once. One such task runs at a time: a call while one runs does
// nothing (the running task does the same work).
void finish_pending_biometric(App& app);

}  // namespace commands
}  // namespace zq::app
