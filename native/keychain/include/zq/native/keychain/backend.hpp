#pragma once
// The keychain underneath the store: reads, writes and deletes one entry of
// the service "Torvanel", named by its account attribute. Backends keep no
// caches of their own; the store (keystore.hpp) does the caching.
//
// Two backends exist: the Secret Service through libsecret, used by the
// application, and an in-memory one for tests and the headless command driver.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <zq/native/keychain/error.hpp>
#include <zq/native/keychain/value.hpp>

namespace zq::keystore {

// The service attribute of every entry.
inline constexpr std::string_view kService = "Torvanel";

class Backend {
 public:
  virtual ~Backend() = default;

  // The entry's bytes; KeystoreError::Kind::NoEntry when there is none.
  virtual std::expected<Value, KeystoreError> read(const std::string& account) = 0;
  // Creates the entry or replaces its bytes.
  virtual std::expected<void, KeystoreError> write(const std::string& account,
                                                   std::span<const std::uint8_t> value) = 0;
  // Deletes the entry; KeystoreError::Kind::NoEntry when there was none.
  virtual std::expected<void, KeystoreError> erase(const std::string& account) = 0;
};

// The freedesktop Secret Service (gnome-keyring, KWallet, KeePassXC…) through
// libsecret. Items carry the attributes "service" and "account" under the
// schema "org.torvanel.Keychain" and go into the default collection.
//
// Every call runs on a thread of its own and is waited for at most `timeout`:
// the Secret Service may show an unlock prompt or hang, and callers must never
// be stuck behind it. A call that runs out of time is cancelled and answers
// KeystoreError::Kind::Timeout.
//
// A collection that stays locked makes libsecret answer "nothing found"; the
// backend then looks for a locked item of that name and answers
// KeystoreError::Kind::Locked rather than a false "no entry".
std::unique_ptr<Backend> make_secret_service_backend(
    std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Entries kept in process memory. Counts the calls that reach it so tests can
// tell which answers came from the store's caches; can be told to fail.
class MemoryBackend final : public Backend {
 public:
  struct Counts {
    int reads = 0;
    int writes = 0;
    int erases = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
  };

  std::expected<Value, KeystoreError> read(const std::string& account) override;
  std::expected<void, KeystoreError> write(const std::string& account,
                                           std::span<const std::uint8_t> value) override;
  std::expected<void, KeystoreError> erase(const std::string& account) override;

  Counts counts() const;
  // Every following call (counted all the same) answers `error` until
  // fail_with(std::nullopt).
  void fail_with(std::optional<KeystoreError> error);

  // Changes made behind the store's back, as another program would; not counted.
  void put_outside(const std::string& account, std::span<const std::uint8_t> value);
  void remove_outside(const std::string& account);
  std::optional<Value> peek(const std::string& account) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Value> entries_;
  Counts counts_;
  std::optional<KeystoreError> failure_;
};

}  // namespace zq::keystore
