#pragma once
// Thin RAII layer over SQLite's C API, used by the vault and its extensions.
//
// Only constant SQL text goes into `prepare`/`exec`; every outside value is
// bound to a parameter. Statements and the connection are finalised/closed by
// their destructors. A `Transaction` that is not committed rolls back.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zq::core::sql {

// A database failure: SQLite's (extended) result code and its message.
struct DbError {
  int code = 0;
  std::string message;
};

template <class T>
using Result = std::expected<T, DbError>;

class Db;

class Stmt {
 public:
  Stmt() = default;
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Parameters are numbered from 1. Text and blobs are copied by SQLite.
  Stmt& bind(int index, std::string_view text);
  Stmt& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Stmt& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Stmt& bind(int index, std::span<const std::uint8_t> blob);
  Stmt& bind(int index, std::int64_t value);
  Stmt& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind_null(int index);
  Stmt& bind(int index, const std::optional<std::string>& text);
  Stmt& bind(int index, const std::optional<std::vector<std::uint8_t>>& blob);

  // One step: true when a row is ready, false when the statement is done.
  // A bind failure recorded above is reported here.
  Result<bool> step();
  // Steps to the end (for statements that return no rows).
  Result<void> run();
  // Ready to run again with new bindings.
  void reset();

  // Columns are numbered from 0.
  bool is_null(int col) const;
  std::string text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  std::vector<std::uint8_t> blob(int col) const;
  std::optional<std::vector<std::uint8_t>> opt_blob(int col) const;
  std::int64_t int64(int col) const;
  std::optional<std::int64_t> opt_int64(int col) const;

 private:
  friend class Db;
  Stmt(sqlite3_stmt* s, sqlite3* db) : stmt_(s), db_(db) {}
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  int bind_error_ = 0;
};

class Db {
 public:
  // Opens read-write, creating a missing file, with URI names allowed and no
  // per-connection mutex (the caller serialises all use). A lock held by
  // another connection is waited for up to kBusyTimeoutMs.
  static Result<Db> open(const std::string& path);
  static constexpr int kBusyTimeoutMs = 5000;

  Db() = default;
  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }

  // Constant SQL only (may hold several statements).
  Result<void> exec(const char* sql);
  Result<Stmt> prepare(std::string_view sql);
  // Rows changed by the last INSERT/UPDATE/DELETE.
  std::int64_t changes() const;
  // The connection's current error.
  DbError error() const;
  // Error for a code when the connection may not be usable.
  DbError error(int code) const;

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// BEGIN on construction (call `begin`), ROLLBACK on destruction unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Db& db);
  // BEGIN IMMEDIATE: takes the write lock at once, so what the transaction
  // reads cannot be changed by another connection before it writes.
  static Result<Transaction> begin_immediate(Db& db);
  Transaction(Transaction&& other) noexcept : db_(other.db_), open_(other.open_) { other.open_ = false; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Result<void> commit();

 private:
  explicit Transaction(Db& db) : db_(&db), open_(true) {}
  Db* db_;
  bool open_;
};

}  // namespace zq::core::sql
