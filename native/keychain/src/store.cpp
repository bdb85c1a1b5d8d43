/*
 * Answers secret lookups from two in-memory maps where it can and from a lazily made Backend
 * otherwise. Operations that need the keychain take io_mutex_, obtain the backend from init(),
 * call it and hand the outcome to remember(), which updates both maps. Locks nest in one
 * direction: io_mutex_ first, then setup_mutex_ or one cache mutex, each released before the next
 * is taken. The free functions at the end forward to one process-wide Store, whose factory prefers
 * a backend left by use_backend().
 */
#include <zq/native/keychain/keystore.hpp>

#include <exception>
#include <utility>

namespace zq::keystore {

std::string account_attribute(std::string_view scope, std::string_view key) {
  std::string account;
  // Scope "a1" with key "secret-key" reserves 2 + 1 + 10 = 13 bytes and gives "a1/secret-key".
  account.reserve(scope.size() + 1 + key.size());
  account.append(scope).append("/").append(key);
  return account;
}

Store::Store(BackendFactory factory) : factory_(std::move(factory)) {}

// Starts out as Done, so init() never consults the empty factory_ and set_up() is true from the
// beginning.
Store::Store(std::shared_ptr<Backend> backend)
    : setup_(Setup::Done), started_(true), backend_(std::move(backend)) {}

bool Store::set_up() const { return started_.load(); }

// The one-time set-up. The set-up mutex is held while the factory runs, so a
// second thread that arrives meanwhile waits for the outcome.
std::expected<Backend*, KeystoreError> Store::init() {
  std::lock_guard lock(setup_mutex_);
  if (setup_ == Setup::NotRun) {
    // Must come before the factory runs. use_backend() tests this flag under installed_mutex,
    // which the global store's factory also takes, so a backend accepted while the flag was false
    // is in place when the factory looks for it.
    started_.store(true);
    // Starts as an error so that an empty factory_ ends in Failed like any other unsuccessful
    // set-up.
    std::expected<std::shared_ptr<Backend>, KeystoreError> made =
        std::unexpected(KeystoreError{KeystoreError::Kind::Failed, "没有可用的密钥库"});
    try {
      if (factory_) made = factory_();
    } catch (const std::exception& e) {
      // Turns the exception into a stored error; if it escaped, setup_ would stay NotRun and the
      // next call would run the factory again.
      made = std::unexpected(KeystoreError{KeystoreError::Kind::Failed, e.what()});
    }
    if (made && *made) {
      backend_ = std::move(*made);
      setup_ = Setup::Done;
    } else {
      // Two cases arrive here: the factory reported an error, or it succeeded with a null pointer,
      // which has no error of its own to keep.
      setup_error_ = made ? KeystoreError{KeystoreError::Kind::Failed, "没有可用的密钥库"}
                          : std::move(made.error());
      setup_ = Setup::Failed;
    }
  }
  if (setup_ == Setup::Failed) return std::unexpected(setup_error_);
  // The raw pointer stays usable after the lock is released, because backend_ is not reassigned
  // once set-up is Done.
  return backend_.get();
}

// Records an outcome in both caches; a null value means the entry is known to be absent. Callers
// hold io_mutex_, which keeps cache updates in the same order as the keychain calls they describe.
void Store::remember(const std::string& account, const Value* value, bool make_slot) {
  {
    std::lock_guard lock(present_mutex_);
    present_.insert_or_assign(account, value != nullptr);
  }
  std::lock_guard lock(values_mutex_);
  auto it = values_.find(account);
  std::optional<Value> fresh = value ? std::optional<Value>(*value) : std::nullopt;
  // An existing slot is refreshed even when make_slot is false; otherwise get_cached() would go on
  // answering the old value after a set() or delete_().
  if (it != values_.end()) {
    it->second = std::move(fresh);  // the old value is wiped by Value's assignment
  } else if (make_slot) {
    values_.emplace(account, std::move(fresh));
  }
}

// The outer optional says whether a slot exists, the inner one whether the entry does: a slot
// holding nullopt is a cached "absent", not a miss.
std::optional<std::optional<Value>> Store::cached_slot(const std::string& account) {
  std::lock_guard lock(values_mutex_);
  auto it = values_.find(account);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::expected<std::optional<Value>, KeystoreError> Store::read_and_remember(
    const std::string& account, bool make_slot) {
  std::lock_guard io(io_mutex_);
  if (make_slot) {
    // Another get_cached() may have filled the slot while this one waited.
    if (auto slot = cached_slot(account)) return std::move(*slot);
  }
  auto backend = init();
  if (!backend) return std::unexpected(backend.error());
  auto read = (*backend)->read(account);
  if (!read) {
    // NoEntry is a valid answer and is remembered as absent; any other error returns before
    // remember().
    if (read.error().kind != KeystoreError::Kind::NoEntry) return std::unexpected(read.error());
    remember(account, nullptr, make_slot);
    return std::optional<Value>();
  }
  remember(account, &*read, make_slot);
  return std::optional<Value>(std::move(*read));
}

std::expected<std::optional<Value>, KeystoreError> Store::get(std::string_view scope,
                                                              std::string_view key) {
  return read_and_remember(account_attribute(scope, key), false);
}

std::expected<std::optional<Value>, KeystoreError> Store::get_cached(std::string_view scope,
                                                                     std::string_view key) {
  const std::string account = account_attribute(scope, key);
  // Checked before io_mutex_ is taken, so a hit does not wait for a keychain call in progress.
  if (auto slot = cached_slot(account)) return std::move(*slot);
  return read_and_remember(account, true);
}

std::expected<bool, KeystoreError> Store::has(std::string_view scope, std::string_view key) {
  const std::string account = account_attribute(scope, key);
  {
    std::lock_guard lock(present_mutex_);
    auto it = present_.find(account);
    if (it != present_.end()) return it->second;
  }
  // Passing false keeps an existence check from creating a slot that would hold the secret in
  // VALUES.
  auto read = read_and_remember(account, false);
  if (!read) return std::unexpected(read.error());
  return read->has_value();  // the value itself is wiped as `read` goes
}

std::expected<void, KeystoreError> Store::set(std::string_view scope, std::string_view key,
                                              std::span<const std::uint8_t> value) {
  const std::string account = account_attribute(scope, key);
  std::lock_guard io(io_mutex_);
  auto backend = init();
  if (!backend) return std::unexpected(backend.error());
  if (auto written = (*backend)->write(account, value); !written)
    return std::unexpected(written.error());
  const Value copy(value);
  // Runs only after the write succeeded, so a failed write leaves the caches as they were.
  remember(account, &copy, false);
  return {};
}

std::expected<void, KeystoreError> Store::delete_(std::string_view scope, std::string_view key) {
  const std::string account = account_attribute(scope, key);
  std::lock_guard io(io_mutex_);
  auto backend = init();
  if (!backend) return std::unexpected(backend.error());
  // NoEntry falls through, so an entry that was already gone is still recorded as absent.
  if (auto erased = (*backend)->erase(account);
      !erased && erased.error().kind != KeystoreError::Kind::NoEntry)
    return std::unexpected(erased.error());
  remember(account, nullptr, false);
  return {};
}

namespace {

std::mutex installed_mutex;
std::shared_ptr<Backend> installed;  // taken by the global store's set-up

}  // namespace

Store& global() {
  // Never destroyed: a keychain call still running on another thread at exit
  // must not meet a dead store.
  static Store* store = new Store([]() -> std::expected<std::shared_ptr<Backend>, KeystoreError> {
    {
      std::lock_guard lock(installed_mutex);
      if (installed) return std::move(installed);
    }
    return std::shared_ptr<Backend>(make_secret_service_backend());
  });
  return *store;
}

bool use_backend(std::shared_ptr<Backend> backend) {
  Store& store = global();
  // Held across both the check and the assignment, so the factory cannot look at installed between
  // them.
  std::lock_guard lock(installed_mutex);
  if (store.set_up()) return false;
  installed = std::move(backend);
  return true;
}

std::expected<std::optional<Value>, KeystoreError> get(std::string_view scope, std::string_view key) {
  return global().get(scope, key);
}
std::expected<std::optional<Value>, KeystoreError> get_cached(std::string_view scope,
                                                              std::string_view key) {
  return global().get_cached(scope, key);
}
std::expected<bool, KeystoreError> has(std::string_view scope, std::string_view key) {
  return global().has(scope, key);
}
std::expected<void, KeystoreError> set(std::string_view scope, std::string_view key,
                                       std::span<const std::uint8_t> value) {
  return global().set(scope, key, value);
}
std::expected<void, KeystoreError> delete_(std::string_view scope, std::string_view key) {
  return global().delete_(scope, key);
}

}  // namespace zq::keystore
