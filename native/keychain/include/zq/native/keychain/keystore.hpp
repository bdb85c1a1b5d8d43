#pragma once
// The keychain store: small secrets kept outside the vault database, one entry
// per vault account and key name ("{account id}/{key}" of the service
// "Torvanel"). Used by the vault commands (Secret Key), the Touch ID code
// (sealed vault key, key blob), the sync service (device token) and the SSH
// agent (its cache key).
//
// Two caches sit in front of the keychain and live as long as the store:
// - PRESENT: account attribute → whether the entry exists. Filled by every
//   successful get, set and delete; answers has().
// - VALUES: account attribute → value or absent. An account gets a slot only
//   through get_cached(); afterwards every successful get, set and delete of
//   that account refreshes the slot.
// Entries changed by other programs keep being answered from the caches until
// this process itself reads, writes or deletes them. A keychain error leaves
// both caches untouched, so the next call asks the keychain again.
//
// Threads: every operation may be called from any thread. The cache locks are
// never held together nor while the keychain is called. Keychain calls of one
// store are made one at a time, together with the cache update that follows,
// so a get_cached() that overlaps a set() of the same entry can never leave
// the older value in VALUES. Calls that reach the keychain block (bounded by
// the backend, see backend.hpp): run them off the main thread.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <zq/native/keychain/backend.hpp>
#include <zq/native/keychain/error.hpp>
#include <zq/native/keychain/value.hpp>

namespace zq::keystore {

// Key names in use.
inline constexpr std::string_view kSecretKey = "secret-key";
inline constexpr std::string_view kDeviceToken = "device-token";
inline constexpr std::string_view kBiometricVaultKey = "biometric-vault-key";
inline constexpr std::string_view kBiometricSeKey = "biometric-se-key";
inline constexpr std::string_view kAgentCacheKey = "agent-cache-key";

// The account attribute: scope, "/", key, joined without any escaping.
std::string account_attribute(std::string_view scope, std::string_view key);

using BackendFactory = std::function<std::expected<std::shared_ptr<Backend>, KeystoreError>()>;

class Store {
 public:
  // The backend is made by `factory` on the first operation that reaches the
  // keychain (once; concurrent first callers wait for it). A failed set-up is
  // not retried: every later call that needs the keychain answers its error.
  explicit Store(BackendFactory factory);
  // A store over a ready backend.
  explicit Store(std::shared_ptr<Backend> backend);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Reads the entry from the keychain (always): its value, or nullopt when there is none.
  std::expected<std::optional<Value>, KeystoreError> get(std::string_view scope, std::string_view key);
  // As get(), answered from VALUES once the account has a slot there.
  std::expected<std::optional<Value>, KeystoreError> get_cached(std::string_view scope,
                                                                std::string_view key);
  // Whether the entry exists, from PRESENT once the account is known there.
  std::expected<bool, KeystoreError> has(std::string_view scope, std::string_view key);
  // Creates or replaces the entry.
  std::expected<void, KeystoreError> set(std::string_view scope, std::string_view key,
                                         std::span<const std::uint8_t> value);
  // Removes the entry; a missing entry counts as success.
  std::expected<void, KeystoreError> delete_(std::string_view scope, std::string_view key);

  // Whether the one-time set-up has started (or finished).
  bool set_up() const;

 private:
  enum class Setup : std::uint8_t { NotRun, Done, Failed };

  std::expected<Backend*, KeystoreError> init();
  std::expected<std::optional<Value>, KeystoreError> read_and_remember(const std::string& account,
                                                                       bool make_slot);
  void remember(const std::string& account, const Value* value, bool make_slot);
  std::optional<std::optional<Value>> cached_slot(const std::string& account);

  BackendFactory factory_;
  mutable std::mutex setup_mutex_;
  Setup setup_ = Setup::NotRun;
  std::atomic<bool> started_{false};  // read without the set-up mutex (see use_backend)
  std::shared_ptr<Backend> backend_;
  KeystoreError setup_error_;

  std::mutex io_mutex_;  // one keychain call (and its cache update) at a time

  std::mutex present_mutex_;
  std::unordered_map<std::string, bool> present_;
  std::mutex values_mutex_;
  std::unordered_map<std::string, std::optional<Value>> values_;
};

// The process-wide store. Its backend is the Secret Service unless
// use_backend() installed another one before the first operation.
Store& global();

// Makes the process-wide store use `backend` (the headless driver's in-memory
// keychain). Only possible before the store's first keychain call; false after.
bool use_backend(std::shared_ptr<Backend> backend);

// The operations on the process-wide store.
std::expected<std::optional<Value>, KeystoreError> get(std::string_view scope, std::string_view key);
std::expected<std::optional<Value>, KeystoreError> get_cached(std::string_view scope,
                                                              std::string_view key);
std::expected<bool, KeystoreError> has(std::string_view scope, std::string_view key);
std::expected<void, KeystoreError> set(std::string_view scope, std::string_view key,
                                       std::span<const std::uint8_t> value);
std::expected<void, KeystoreError> delete_(std::string_view scope, std::string_view key);

}  // namespace zq::keystore
