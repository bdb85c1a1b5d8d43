#pragma once
// The error of the encrypted file store: blob files, chunk sealing, reading,
// exporting and blob transfers.

#include <any>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include <zq/core/crypto/error.hpp>

namespace zq::files {

struct FileError {
  enum class Kind : std::uint8_t {
    TooLarge,   // content over its limit (200 MiB original, 4 MiB thumbnail or preview)
    NotLocal,   // a blob file of the part is not on this device
    Integrity,  // decrypted length or SHA-256 wrong
    Cancelled,  // a transfer saw its cancel flag
    Io,         // a file-system error, in `io`
    Crypto,     // sealing or opening failed, in `crypto`
    Vault,      // a vault operation failed, in `cause`
    Sync,       // a request to the sync server failed, in `cause`
  };

  Kind kind = Kind::Io;
  std::error_code io;             // Io
  crypto::CryptoError crypto{};   // Crypto
  std::any cause;                 // Vault / Sync: the carried error (vault::VaultError, ...)
  std::string detail;             // Vault / Sync: the carried error's own text

  static FileError TooLarge() { return FileError{Kind::TooLarge}; }
  static FileError NotLocal() { return FileError{Kind::NotLocal}; }
  static FileError Integrity() { return FileError{Kind::Integrity}; }
  static FileError Cancelled() { return FileError{Kind::Cancelled}; }
  static FileError Io(std::error_code ec) {
    FileError e{Kind::Io};
    e.io = ec;
    return e;
  }
  static FileError Crypto(crypto::CryptoError c) {
    FileError e{Kind::Crypto};
    e.crypto = c;
    return e;
  }
  // A failed vault operation; `E` is vault::VaultError. The vault and the
  // sync client sit above this library, so their errors are carried as
  // values of any type with a `message()` giving the display text; read them
  // back with `cause_as<E>()`.
  template <class E>
  static FileError Vault(E v) {
    return carrying(Kind::Vault, std::move(v));
  }
  // A failed request to the sync server; `E` is the sync client's error.
  template <class E>
  static FileError Sync(E s) {
    return carrying(Kind::Sync, std::move(s));
  }
  template <class E>
  const E* cause_as() const noexcept {
    return std::any_cast<E>(&cause);
  }

  // The Chinese text shown to the user, e.g. "文件超过 200 MB 上限" or
  // "读写文件失败：No such file or directory".
  std::string message() const;

 private:
  template <class E>
  static FileError carrying(Kind k, E err) {
    FileError e{k};
    e.detail = err.message();
    e.cause = std::move(err);
    return e;
  }
};

}  // namespace zq::files
