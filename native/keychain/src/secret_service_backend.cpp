// The keychain on the freedesktop Secret Service, through libsecret.

#include <zq/native/keychain/backend.hpp>

#include <libsecret/secret.h>

#include <string>
#include <utility>

#include "bounded.hpp"

namespace zq::keystore {
namespace {

// Lookups match "xdg:schema" too, so only items this application stored are found.
const SecretSchema kSchema = {
    "org.torvanel.Keychain",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

KeystoreError error_of(KeystoreError::Kind kind, std::string detail = {}) {
  return KeystoreError{kind, std::move(detail)};
}

// Turns a GError from libsecret or GIO into the layer's error, and frees it.
KeystoreError take_error(GError* error) {
  KeystoreError out{KeystoreError::Kind::Failed, error->message ? error->message : ""};
  if (error->domain == G_DBUS_ERROR || error->domain == G_SPAWN_ERROR) {
    out.kind = KeystoreError::Kind::Unavailable;
  } else if (error->domain == G_IO_ERROR) {
    // Cancellation only happens when the call ran out of time.
    out.kind = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
                   ? KeystoreError::Kind::Timeout
                   : KeystoreError::Kind::Unavailable;
  } else if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
    out.kind = KeystoreError::Kind::Locked;
  } else if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) {
    out.kind = KeystoreError::Kind::NoEntry;
  }
  if (out.kind == KeystoreError::Kind::Timeout || out.kind == KeystoreError::Kind::Locked)
    out.detail.clear();
  g_error_free(error);
  return out;
}

// Attribute table for one entry; owns the GHashTable.
class Attributes {
 public:
  explicit Attributes(const std::string& account)
      : table_(secret_attributes_build(&kSchema, "service", std::string(kService).c_str(),
                                       "account", account.c_str(), nullptr)) {}
  ~Attributes() {
    if (table_) g_hash_table_unref(table_);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
};

// Whether a locked item of that name exists. Searching without
// SECRET_SEARCH_UNLOCK lists locked items too and never prompts.
std::expected<bool, KeystoreError> locked_item_exists(const std::string& account,
                                                      GCancellable* cancellable) {
  Attributes attributes(account);
  GError* error = nullptr;
  GList* items = secret_password_searchv_sync(&kSchema, attributes.get(), SECRET_SEARCH_NONE,
                                              cancellable, &error);
  if (error) return std::unexpected(take_error(error));
  const bool found = items != nullptr;
  g_list_free_full(items, g_object_unref);
  return found;
}

std::expected<Value, KeystoreError> read_now(const std::string& account, GCancellable* cancellable) {
  Attributes attributes(account);
  GError* error = nullptr;
  SecretValue* secret =
      secret_password_lookupv_binary_sync(&kSchema, attributes.get(), cancellable, &error);
  if (error) return std::unexpected(take_error(error));
  if (secret) {
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret, &length);
    Value value(std::span(reinterpret_cast<const std::uint8_t*>(bytes), length));
    secret_value_unref(secret);  // libsecret wipes its own copy
    return value;
  }
  // Nothing came back: either there is no such item, or it sits in a locked
  // collection that was not unlocked (libsecret answers both the same way).
  auto locked = locked_item_exists(account, cancellable);
  if (!locked) return std::unexpected(locked.error());
  return std::unexpected(error_of(*locked ? KeystoreError::Kind::Locked : KeystoreError::Kind::NoEntry));
}

std::expected<void, KeystoreError> write_now(const std::string& account,
                                             std::span<const std::uint8_t> bytes,
                                             GCancellable* cancellable) {
  Attributes attributes(account);
  static const char kEmpty[] = "";
  SecretValue* secret =
      secret_value_new(bytes.empty() ? kEmpty : reinterpret_cast<const gchar*>(bytes.data()),
                       static_cast<gssize>(bytes.size()), "application/octet-stream");
  const std::string label = std::string(kService) + ": " + account;
  GError* error = nullptr;
  const gboolean stored = secret_password_storev_binary_sync(
      &kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, cancellable, &error);
  secret_value_unref(secret);
  if (error) return std::unexpected(take_error(error));
  // A refused unlock prompt ends the call without an error.
  if (!stored) return std::unexpected(error_of(KeystoreError::Kind::Locked));
  return {};
}

std::expected<void, KeystoreError> erase_now(const std::string& account, GCancellable* cancellable) {
  Attributes attributes(account);
  GError* error = nullptr;
  const gboolean removed = secret_password_clearv_sync(&kSchema, attributes.get(), cancellable, &error);
  if (error) return std::unexpected(take_error(error));
  if (!removed) {
    // Nothing removed: no such item, or a locked one that stays.
    auto locked = locked_item_exists(account, cancellable);
    if (!locked) return std::unexpected(locked.error());
    return std::unexpected(error_of(*locked ? KeystoreError::Kind::Locked : KeystoreError::Kind::NoEntry));
  }
  return {};
}

class SecretServiceBackend final : public Backend {
 public:
  explicit SecretServiceBackend(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  std::expected<Value, KeystoreError> read(const std::string& account) override {
    return bounded<Value>([account](GCancellable* c) { return read_now(account, c); });
  }

  std::expected<void, KeystoreError> write(const std::string& account,
                                           std::span<const std::uint8_t> value) override {
    // The job may outlive this call (time-out), so it owns a wiped copy.
    auto copy = std::make_shared<Value>(value);
    return bounded<void>([account, copy](GCancellable* c) { return write_now(account, copy->span(), c); });
  }

  std::expected<void, KeystoreError> erase(const std::string& account) override {
    return bounded<void>([account](GCancellable* c) { return erase_now(account, c); });
  }

 private:
  template <class T, class Job>
  std::expected<T, KeystoreError> bounded(Job job) {
    using Result = std::expected<T, KeystoreError>;
    GCancellable* cancellable = g_cancellable_new();
    g_object_ref(cancellable);  // one reference for the job, one for this call
    auto outcome = detail::run_bounded<Result>(
        [job = std::move(job), cancellable]() {
          Result result = job(cancellable);
          g_object_unref(cancellable);
          return result;
        },
        [cancellable] { g_cancellable_cancel(cancellable); }, timeout_);
    if (!outcome) {
      if (outcome.error() == detail::BoundedFailure::NoThread) g_object_unref(cancellable);  // job never ran
      g_object_unref(cancellable);
      if (outcome.error() == detail::BoundedFailure::NoThread)
        return std::unexpected(error_of(KeystoreError::Kind::Failed, "无法启动密钥库调用线程"));
      return std::unexpected(error_of(KeystoreError::Kind::Timeout));
    }
    g_object_unref(cancellable);
    return std::move(*outcome);
  }

  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<Backend> make_secret_service_backend(std::chrono::milliseconds timeout) {
  return std::make_unique<SecretServiceBackend>(timeout);
}

}  // namespace zq::keystore
