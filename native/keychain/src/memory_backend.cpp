/*
 * Keeps entries in a map under one mutex, which also guards the counters and the injected failure.
 * The Backend operations count first, then check the failure, then touch the map, so a failing
 * call is counted but changes nothing. The outside methods and peek() go straight to the map: they
 * neither count nor fail.
 */
#include <zq/native/keychain/backend.hpp>

namespace zq::keystore {

std::expected<Value, KeystoreError> MemoryBackend::read(const std::string& account) {
  std::lock_guard lock(mutex_);
  ++counts_.reads;
  if (failure_) return std::unexpected(*failure_);
  auto it = entries_.find(account);
  if (it == entries_.end()) return std::unexpected(KeystoreError{KeystoreError::Kind::NoEntry, {}});
  return it->second;
}

std::expected<void, KeystoreError> MemoryBackend::write(const std::string& account,
                                                        std::span<const std::uint8_t> value) {
  std::lock_guard lock(mutex_);
  ++counts_.writes;
  if (failure_) return std::unexpected(*failure_);
  // An empty span still creates an entry, so a later read() answers an empty value rather than
  // NoEntry.
  entries_.insert_or_assign(account, Value(value));
  return {};
}

std::expected<void, KeystoreError> MemoryBackend::erase(const std::string& account) {
  std::lock_guard lock(mutex_);
  ++counts_.erases;
  if (failure_) return std::unexpected(*failure_);
  if (entries_.erase(account) == 0)
    return std::unexpected(KeystoreError{KeystoreError::Kind::NoEntry, {}});
  return {};
}

MemoryBackend::Counts MemoryBackend::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

void MemoryBackend::fail_with(std::optional<KeystoreError> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

void MemoryBackend::put_outside(const std::string& account, std::span<const std::uint8_t> value) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(account, Value(value));
}

void MemoryBackend::remove_outside(const std::string& account) {
  std::lock_guard lock(mutex_);
  // An absent account is no error here, unlike in erase().
  entries_.erase(account);
}

std::optional<Value> MemoryBackend::peek(const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(account);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

}  // namespace zq::keystore
