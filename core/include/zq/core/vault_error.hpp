#pragma once
// The error of every vault operation.

#include <cstdint>
#include <expected>
#include <string>

#include <zq/core/crypto/error.hpp>

namespace zq::core::sql {
struct DbError;
}

namespace zq::vault {

struct VaultError {
  enum class Kind : std::uint8_t {
    Locked,             // the operation needs the vault key, the vault is locked
    WrongCredentials,   // password or Secret Key wrong; a vault key that fails the key check
    WrongRecoveryCode,  // recovery code wrong, or the vault has no recovery copy
    NotFound,           // an item (or an item field) does not exist
    AlreadyExists,      // creating over a database that already has an account
    NotInitialized,     // no database file, or one without an account row
    Corrupt,            // stored data unreadable; `detail` names what ("item type", ...)
    Crypto,             // a CryptoError, in `crypto`
    Db,                 // a database error: `detail` is SQLite's text, `db_code` its code
    Io,                 // a file-system error: `detail` is the system's text
  };

  Kind kind = Kind::Db;
  crypto::CryptoError crypto{};
  std::string detail;
  int db_code = 0;

  static VaultError Locked() { return {Kind::Locked}; }
  static VaultError WrongCredentials() { return {Kind::WrongCredentials}; }
  static VaultError WrongRecoveryCode() { return {Kind::WrongRecoveryCode}; }
  static VaultError NotFound() { return {Kind::NotFound}; }
  static VaultError AlreadyExists() { return {Kind::AlreadyExists}; }
  static VaultError NotInitialized() { return {Kind::NotInitialized}; }
  static VaultError Corrupt(std::string what) { return {Kind::Corrupt, {}, std::move(what)}; }
  static VaultError Crypto(crypto::CryptoError e) { return {Kind::Crypto, e}; }
  static VaultError Db(const core::sql::DbError& e);
  static VaultError Io(std::string system_text) { return {Kind::Io, {}, std::move(system_text)}; }

  // The Chinese text shown to the user, e.g. "保险库已锁定",
  // "数据损坏：item type", "数据库错误：" + SQLite's text.
  std::string message() const;

  friend bool operator==(const VaultError&, const VaultError&) = default;
};

template <class T>
using VaultResult = std::expected<T, VaultError>;

}  // namespace zq::vault
