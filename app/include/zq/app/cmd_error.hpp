#pragma once
// CmdError: the one failure shape every command answers the front end with —
// a fixed machine-readable code and a message for the user (normally
// Chinese). The front end branches on the code and shows the message.

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include <zq/app/json.hpp>

namespace zq::crypto {
struct CryptoError;
}
namespace zq::vault {
struct VaultError;
}

namespace zq::app {

// Every code the application answers with. Codes are fixed texts of the
// program, never built at run time.
namespace code {
inline constexpr std::string_view account_mismatch = "account_mismatch";
inline constexpr std::string_view already_exists = "already_exists";
inline constexpr std::string_view bad_key = "bad_key";
inline constexpr std::string_view bad_request = "bad_request";
inline constexpr std::string_view biometric_failed = "biometric_failed";
inline constexpr std::string_view biometric_not_enabled = "biometric_not_enabled";
inline constexpr std::string_view biometric_unavailable = "biometric_unavailable";
inline constexpr std::string_view busy = "busy";
inline constexpr std::string_view cancelled = "cancelled";
inline constexpr std::string_view clipboard = "clipboard";
inline constexpr std::string_view conflict = "conflict";
inline constexpr std::string_view connected = "connected";
inline constexpr std::string_view disabled = "disabled";
inline constexpr std::string_view forbidden = "forbidden";
inline constexpr std::string_view git = "git";
inline constexpr std::string_view git_missing = "git_missing";
inline constexpr std::string_view hosting = "hosting";
inline constexpr std::string_view integrity = "integrity";
inline constexpr std::string_view internal = "internal";
inline constexpr std::string_view invalid_credentials = "invalid_credentials";
inline constexpr std::string_view invite_invalid = "invite_invalid";
inline constexpr std::string_view io = "io";
inline constexpr std::string_view keystore = "keystore";
inline constexpr std::string_view last_admin = "last_admin";
inline constexpr std::string_view local_wipe_failed = "local_wipe_failed";
inline constexpr std::string_view locked = "locked";
inline constexpr std::string_view missing = "missing";
inline constexpr std::string_view need_passphrase = "need_passphrase";
inline constexpr std::string_view network = "network";
inline constexpr std::string_view not_cloned = "not_cloned";
inline constexpr std::string_view not_connected = "not_connected";
inline constexpr std::string_view not_found = "not_found";
inline constexpr std::string_view not_ignored = "not_ignored";
inline constexpr std::string_view not_initialized = "not_initialized";
inline constexpr std::string_view not_local = "not_local";
inline constexpr std::string_view open = "open";
inline constexpr std::string_view open_failed = "open_failed";
inline constexpr std::string_view password_required = "password_required";
inline constexpr std::string_view remote_only_files = "remote_only_files";
inline constexpr std::string_view rollback = "rollback";
inline constexpr std::string_view secret_key_format = "secret_key_format";
inline constexpr std::string_view secret_key_missing = "secret_key_missing";
inline constexpr std::string_view shortcut_invalid = "shortcut_invalid";
inline constexpr std::string_view shortcut_unavailable = "shortcut_unavailable";
inline constexpr std::string_view sync = "sync";
inline constexpr std::string_view too_large = "too_large";
inline constexpr std::string_view unauthorized = "unauthorized";
inline constexpr std::string_view unsupported = "unsupported";
inline constexpr std::string_view up_to_date = "up_to_date";
inline constexpr std::string_view update = "update";
inline constexpr std::string_view verify_required = "verify_required";
inline constexpr std::string_view webapp = "webapp";
inline constexpr std::string_view webapp_invalid = "webapp_invalid";
inline constexpr std::string_view webapp_limit = "webapp_limit";
inline constexpr std::string_view wrong_credentials = "wrong_credentials";
inline constexpr std::string_view wrong_passphrase = "wrong_passphrase";
inline constexpr std::string_view wrong_recovery_code = "wrong_recovery_code";

inline constexpr std::array<std::string_view, 57> all = {
    account_mismatch, already_exists, bad_key, bad_request, biometric_failed,
    biometric_not_enabled, biometric_unavailable, busy, cancelled, clipboard,
    conflict, connected, disabled, forbidden, git, git_missing, hosting, integrity,
    internal, invalid_credentials, invite_invalid, io, keystore, last_admin,
    local_wipe_failed, locked, missing, need_passphrase, network, not_cloned,
    not_connected, not_found, not_ignored, not_initialized, not_local, open,
    open_failed, password_required, remote_only_files, rollback, secret_key_format,
    secret_key_missing, shortcut_invalid, shortcut_unavailable, sync, too_large,
    unauthorized, unsupported, up_to_date, update, verify_required, webapp, webapp_invalid,
    webapp_limit, wrong_credentials, wrong_passphrase, wrong_recovery_code};
}  // namespace code

struct CmdError {
  std::string code;     // one of code::all
  std::string message;  // for the user; may end with a lower layer's error text

  // The record with a copy of `message`.
  static CmdError make(std::string_view code, std::string_view message) {
    return CmdError{std::string(code), std::string(message)};
  }

  // {"code": …, "message": …}, exactly these two members in this order.
  Json to_json() const;

  friend bool operator==(const CmdError&, const CmdError&) = default;
};

template <class T>
using CmdResult = std::expected<T, CmdError>;

// Vault failures by kind: Locked, WrongCredentials, WrongRecoveryCode,
// NotFound, AlreadyExists and NotInitialized keep their own codes; Corrupt,
// Crypto, Db and Io are `internal`. The message is always the error's
// display text.
CmdError from_vault(const vault::VaultError& e);

// Crypto failures that reach a command without a more specific meaning are
// `internal` with the error's display text.
CmdError from_crypto(const crypto::CryptoError& e);

// A keychain failure: `keystore` with "系统密钥库错误：" and the keychain's text.
CmdError keystore_error(std::string_view keychain_text);

// The JSON text the dispatcher sends for a failed command.
std::string invoke_error(const CmdError& e);

}  // namespace zq::app
