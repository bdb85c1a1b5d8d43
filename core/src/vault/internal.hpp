#pragma once
// Helpers shared by the vault's source files; not part of the public API.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zq/core/sqlite.hpp"
#include "zq/core/summary.hpp"
#include "zq/core/vault_error.hpp"

namespace zq::vault {

// Sealed with the vault key at creation; the same text on every device. A key
// check that opens but holds anything else is refused.
inline constexpr std::string_view kKeyCheckText = "zq-key-check-v1";
static_assert(kKeyCheckText.size() == 15);

// Maps a database result to VaultError::Db.
template <class T>
VaultResult<T> db_result(core::sql::Result<T>&& r) {
  if (!r) return std::unexpected(VaultError::Db(r.error()));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*r);
}

struct Account;

// The summary of a row a sync step wrote, and whether the row is new here.
struct IndexChange {
  ItemSummary summary;
  bool inserted = false;
};

// Writes the one account row of a new vault.
VaultResult<void> insert_account(core::sql::Db& db, const Account& a, const std::optional<std::string>& email);
// The same for creation: in one write transaction, AlreadyExists when the
// database already holds an account row (which stays untouched).
VaultResult<void> insert_first_account(core::sql::Db& db, const Account& a,
                                       const std::optional<std::string>& email);

// The vault's folder 0700, vault.db 0600 (a missing one is created so,
// which SQLite's -wal and -shm files then copy); before the connection opens.
void make_private_before_open(const std::filesystem::path& db_path) noexcept;
// -wal and -shm 0600, for companions made by an older version.
void make_private_after_open(const std::filesystem::path& db_path) noexcept;

// Opens (creating when missing) the vault database and migrates it, keeping
// its files private.
VaultResult<core::sql::Db> open_and_migrate(const std::filesystem::path& path);

// Brings the blob folder in line with the `blobs` table when a vault is
// opened: deletes blob files no row names and ".part" files (left by failed
// or interrupted writes and imports), and narrows the folders to 0700 and
// the files to 0600. Only names of our own blob layout (<shard>/<uuid> and
// <shard>/<uuid>.part) are ever deleted; when the table cannot be read,
// nothing is. Best effort: errors are ignored.
void tidy_blob_folder(core::sql::Db& db, const std::filesystem::path& blob_dir) noexcept;

// "type IN ('api_key', ...)" over every item type this program knows, for
// statements that must pass over rows written by a newer version.
const std::string& known_item_types_sql();

// Tells the log (logger "vault") that `count` rows of unknown item types
// were passed over by `what`. Only the count is written.
void report_unknown_rows(std::string_view what, std::uint64_t count) noexcept;
// A pulled record that did not open and was set aside: its id (a random
// UUID, nothing of its content) is logged so that it can be traced.
void report_set_aside(std::string_view id) noexcept;

// The database layer's error for a single-row read that found no row.
core::sql::DbError no_rows_error();

}  // namespace zq::vault
