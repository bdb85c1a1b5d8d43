#pragma once
// The one error type of the keychain layer.

#include <cstdint>
#include <string>

namespace zq::keystore {

struct KeystoreError {
  enum class Kind : std::uint8_t {
    NoEntry,      // no such entry; the store turns it into "absent" (get) or success (delete)
    Unavailable,  // no Secret Service answers on the session bus, or there is no session bus
    Locked,       // the entry or its collection is locked and was not unlocked
    Timeout,      // the Secret Service did not answer in time (a prompt left open, a hung daemon)
    Failed,       // anything else the keychain reports; `detail` carries its text
  };

  Kind kind = Kind::Failed;
  std::string detail;  // the system's own text, where there is one

  // The layer's own text of the error, e.g. "密钥库已锁定".
  std::string message() const;
  // The text the user sees: "系统密钥库错误：" followed by message().
  std::string display() const;

  friend bool operator==(const KeystoreError&, const KeystoreError&) = default;
};

}  // namespace zq::keystore
