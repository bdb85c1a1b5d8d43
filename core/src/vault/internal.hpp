#pragma once
// Helpers shared by the vault's source files; not part of the public API.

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

// Writes the one account row of a new vault.
VaultResult<void> insert_account(core::sql::Db& db, const Account& a, const std::optional<std::string>& email);

// The database layer's error for a single-row read that found no row.
core::sql::DbError no_rows_error();

}  // namespace zq::vault
