// Schema of the vault database and its migrations.
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <thread>

#include "zq/core/vault.hpp"

namespace zq::vault {
namespace {

using core::sql::Db;
using core::sql::Result;

// Batch n moves user_version from n-1 to n. Each ends by recording its number
// so that the version inside the transaction always matches the schema.
constexpr std::array<const char*, kSchemaVersion> kBatches = {
    // 1
    "CREATE TABLE account ("
    " id TEXT PRIMARY KEY,"
    " email TEXT,"
    " server_url TEXT,"
    " kdf_params TEXT NOT NULL,"
    " salt BLOB NOT NULL,"
    " wrapped_vault_key BLOB NOT NULL,"
    " wrapped_by_recovery BLOB,"
    " key_check BLOB NOT NULL,"
    " last_seen_revision INTEGER NOT NULL DEFAULT 0,"
    " last_password_unlock_at INTEGER NOT NULL);"
    "CREATE TABLE items ("
    " id TEXT PRIMARY KEY,"
    " type TEXT NOT NULL,"
    " ciphertext BLOB NOT NULL,"
    " revision INTEGER NOT NULL DEFAULT 0,"
    " updated_at INTEGER NOT NULL,"
    " deleted INTEGER NOT NULL DEFAULT 0,"
    " dirty INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE item_history ("
    " item_id TEXT NOT NULL,"
    " revision INTEGER NOT NULL,"
    " ciphertext BLOB NOT NULL,"
    " replaced_at INTEGER NOT NULL);"
    "CREATE INDEX item_history_item ON item_history(item_id, replaced_at);"
    "CREATE TABLE blobs ("
    " blob_id TEXT PRIMARY KEY,"
    " file_item_id TEXT,"
    " chunk_index INTEGER,"
    " size INTEGER,"
    " local_path TEXT,"
    " state TEXT);"
    "CREATE TABLE device_local ("
    " item_id TEXT NOT NULL,"
    " key TEXT NOT NULL,"
    " value BLOB NOT NULL,"
    " PRIMARY KEY (item_id, key));"
    "CREATE TABLE search_index (id INTEGER PRIMARY KEY, ciphertext BLOB);"
    "PRAGMA user_version = 1;",
    // 2
    "ALTER TABLE account ADD COLUMN device_id TEXT;"
    "ALTER TABLE account ADD COLUMN role TEXT;"
    "ALTER TABLE account ADD COLUMN last_sync_at INTEGER;"
    "PRAGMA user_version = 2;",
    // 3
    "ALTER TABLE account ADD COLUMN remote_wrapped_vault_key BLOB;"
    "PRAGMA user_version = 3;",
    // 4: new item types arrived; pull everything again so that items an older
    // program skipped are fetched.
    "ALTER TABLE account ADD COLUMN install_id TEXT;"
    "UPDATE account SET last_seen_revision = 0;"
    "PRAGMA user_version = 4;",
    // 5: the same for the next new item type.
    "UPDATE account SET last_seen_revision = 0;"
    "PRAGMA user_version = 5;",
    // 6
    "ALTER TABLE blobs ADD COLUMN last_access INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX blobs_item ON blobs(file_item_id);"
    "PRAGMA user_version = 6;",
};

Result<std::int64_t> user_version(Db& db) {
  auto st = db.prepare("PRAGMA user_version");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return *row ? st->int64(0) : 0;
}

// Runs a statement that SQLite may refuse with SQLITE_BUSY at once, without
// calling the busy handler: switching a new file to WAL needs an exclusive
// lock, and when two connections switch at the same moment one of them is
// refused to avoid a deadlock. The other finishes within moments, after
// which the switch is a no-op; so try again for up to the busy timeout.
Result<void> exec_retrying_busy(Db& db, const char* sql) {
  constexpr auto kPause = std::chrono::milliseconds(10);
  constexpr int kAttempts = Db::kBusyTimeoutMs / 10;
  for (int attempt = 1;; ++attempt) {
    auto r = db.exec(sql);
    if (r || (r.error().code & 0xff) != SQLITE_BUSY || attempt >= kAttempts) return r;
    std::this_thread::sleep_for(kPause);
  }
}

}  // namespace

Result<void> migrate(Db& db) {
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON", "PRAGMA secure_delete = ON"}) {
    if (auto r = exec_retrying_busy(db, pragma); !r) return r;
  }
  // The version is read under the write lock: two connections migrating a
  // new file at once must not both run the same batches.
  auto tx = core::sql::Transaction::begin_immediate(db);
  if (!tx) return std::unexpected(tx.error());
  auto version = user_version(db);
  if (!version) return std::unexpected(version.error());
  if (*version >= 0 && *version < kSchemaVersion) {
    for (std::int64_t batch = *version + 1; batch <= kSchemaVersion; ++batch) {
      if (auto r = db.exec(kBatches[static_cast<std::size_t>(batch - 1)]); !r) return r;
    }
  }
  return tx->commit();
}

std::filesystem::path blob_dir_for(const std::filesystem::path& db_path) {
  const auto parent = db_path.parent_path();
  return (parent.empty() ? std::filesystem::path(".") : parent) / "blobs";
}

}  // namespace zq::vault
