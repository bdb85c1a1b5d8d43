#pragma once
// Shared helpers of the vault tests: temporary folders, cheap key derivation
// and direct SQL access to the file under test.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "zq/core/hex.hpp"
#include "zq/core/uuid.hpp"
#include "zq/core/vault.hpp"

namespace zq::vault::testing {

// Argon2id at its minimum accepted cost keeps the tests fast.
inline crypto::KdfParams cheap_kdf() { return crypto::KdfParams{crypto::KdfAlg::Argon2id, 65536, 1, 1}; }

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("zq-vault-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs constant SQL on a second connection to the file (fixtures, checks).
inline void sql_exec(const std::filesystem::path& db, const std::string& q) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(h, q.c_str(), nullptr, nullptr, &err);
  const std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(h);
  ASSERT_EQ(rc, SQLITE_OK) << msg << "\n" << q;
}

// First column of the first row as text ("" when NULL or no row).
inline std::string sql_text(const std::filesystem::path& db, const std::string& q) {
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  sqlite3_stmt* st = nullptr;
  std::string out = "<prepare failed>";
  if (sqlite3_prepare_v2(h, q.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    out = "";
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

// Bytes as SQLite's hex() writes them, to compare with sql_text.
inline std::string upper_hex(std::span<const std::uint8_t> b) {
  std::string s = core::to_hex(b);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

inline std::int64_t sql_int(const std::filesystem::path& db, const std::string& q) {
  const std::string text = sql_text(db, q);
  return text.empty() ? 0 : std::stoll(text);
}

// A freshly created, unlocked vault in its own folder.
struct CreatedFixture {
  TempDir dir;
  std::filesystem::path db = dir / "vault.db";
  std::optional<Vault> vault;
  crypto::SecretKey secret_key;
  std::optional<crypto::RecoveryCode> recovery;

  explicit CreatedFixture(bool with_recovery = false, std::string password = "correct horse") {
    auto c = Vault::create(db, password, std::string("me@example.com"), cheap_kdf(), with_recovery);
    if (!c) throw std::runtime_error(c.error().message());
    secret_key = c->secret_key;
    recovery = c->recovery_code;
    vault.emplace(std::move(c->vault));
  }
};

}  // namespace zq::vault::testing
