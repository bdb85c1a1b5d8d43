/*
 * Wraps the SQLite C API in movable owners that release their handle on destruction and report
 * failures as DbError values instead of throwing. Db opens a connection and prepares Stmt objects,
 * which keep its raw handle to fetch error details. A statement is bound, stepped, read column by
 * column, and reset before it is bound afresh; a failed bind is remembered and surfaces at the
 * next step. Transaction points at the Db it was begun on, so that Db must outlive it, and rolls
 * back unless a commit has ended it.
 */
#include "zq/core/sqlite.hpp"

#include <sqlite3.h>

#include <utility>

namespace zq::core::sql {

// ---- Stmt -----------------------------------------------------------------

Stmt::Stmt(Stmt&& o) noexcept
    : stmt_(std::exchange(o.stmt_, nullptr)), db_(o.db_), bind_error_(o.bind_error_) {}

// The statement already held is finalised first, or it would leak and keep its connection from
// closing. Without the self-check, a self-move would finalise the very statement it then keeps.
Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(o.stmt_, nullptr);
    db_ = o.db_;
    bind_error_ = o.bind_error_;
  }
  return *this;
}

Stmt::~Stmt() { sqlite3_finalize(stmt_); }

namespace {
// Keeps the first failure, so a chain of binds reports the one that went wrong first; later
// results do not overwrite it.
void note(int& slot, int rc) {
  if (rc != SQLITE_OK && slot == 0) slot = rc;
}
}  // namespace

Stmt& Stmt::bind(int i, std::string_view t) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away before step(). Parameter numbers start at 1, unlike the column numbers of the readers
  // below, which start at 0.
  note(bind_error_, sqlite3_bind_text64(stmt_, i, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Stmt& Stmt::bind(int i, std::span<const std::uint8_t> b) {
  // A zero-length blob must still be a blob, not NULL: pass a valid pointer.
  static const std::uint8_t empty = 0;
  note(bind_error_, sqlite3_bind_blob64(stmt_, i, b.empty() ? &empty : b.data(), b.size(), SQLITE_TRANSIENT));
  return *this;
}

Stmt& Stmt::bind(int i, std::int64_t v) {
  note(bind_error_, sqlite3_bind_int64(stmt_, i, v));
  return *this;
}

Stmt& Stmt::bind_null(int i) {
  note(bind_error_, sqlite3_bind_null(stmt_, i));
  return *this;
}

Stmt& Stmt::bind(int i, const std::optional<std::string>& t) { return t ? bind(i, std::string_view(*t)) : bind_null(i); }

Stmt& Stmt::bind(int i, const std::optional<std::vector<std::uint8_t>>& b) {
  return b ? bind(i, std::span<const std::uint8_t>(*b)) : bind_null(i);
}

// True means a row is ready to read, false that the statement has finished. A remembered bind
// error is returned before SQLite is called, so a statement with a missing parameter never runs.
Result<bool> Stmt::step() {
  if (bind_error_ != 0) return std::unexpected(DbError{bind_error_, sqlite3_errstr(bind_error_)});
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(DbError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)});
}

// Steps to the end and discards any rows, for statements run for their effect.
Result<void> Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

void Stmt::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bound values; clearing them makes a parameter not bound again NULL
  // rather than a leftover from the previous run.
  sqlite3_clear_bindings(stmt_);
  bind_error_ = 0;
}

bool Stmt::is_null(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }

std::string Stmt::text(int c) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
  // The length is asked for after the text, because fetching the text may convert the value and
  // change its byte count. Using it also keeps embedded NUL characters.
  const int n = sqlite3_column_bytes(stmt_, c);
  return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::string> Stmt::opt_text(int c) const {
  if (is_null(c)) return std::nullopt;
  return text(c);
}

std::vector<std::uint8_t> Stmt::blob(int c) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, c));
  const int n = sqlite3_column_bytes(stmt_, c);
  // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both come out
  // empty here; opt_blob() tells them apart by column type.
  return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
}

std::optional<std::vector<std::uint8_t>> Stmt::opt_blob(int c) const {
  if (is_null(c)) return std::nullopt;
  return blob(c);
}

// NULL reads as 0; use opt_int64() where the difference matters.
std::int64_t Stmt::int64(int c) const { return sqlite3_column_int64(stmt_, c); }

std::optional<std::int64_t> Stmt::opt_int64(int c) const {
  if (is_null(c)) return std::nullopt;
  return int64(c);
}

// ---- Db -------------------------------------------------------------------

Result<Db> Db::open(const std::string& path) {
  sqlite3* h = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &h,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    // The message belongs to the handle, so it is read before the close. SQLite leaves the handle
    // null when it could not allocate one, hence the fallback to the generic text.
    DbError e{rc, h ? sqlite3_errmsg(h) : sqlite3_errstr(rc)};
    sqlite3_close_v2(h);
    return std::unexpected(std::move(e));
  }
  // Codes now carry detail in their upper bits, so a caller testing for a primary code must mask
  // with 0xff, as exec_retrying_busy does.
  sqlite3_extended_result_codes(h, 1);
  // Another connection to the same file (a second process, or a creation
  // racing this one) holds the write lock only briefly: wait for it rather
  // than fail at once.
  sqlite3_busy_timeout(h, kBusyTimeoutMs);
  return Db(h);
}

Db::Db(Db&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

// close_v2 defers the close until outstanding statements are finalised, so
// member destruction order never leaks the connection.
Db::~Db() { sqlite3_close_v2(db_); }

Result<void> Db::exec(const char* q) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, q, nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  DbError e{sqlite3_extended_errcode(db_), msg ? msg : sqlite3_errstr(rc)};
  // SQLite allocated the message, so it must be freed with sqlite3_free, which accepts null.
  sqlite3_free(msg);
  return std::unexpected(std::move(e));
}

Result<Stmt> Db::prepare(std::string_view q) {
  sqlite3_stmt* s = nullptr;
  // The length is passed, so the query need not be NUL-terminated. One statement is compiled per
  // call; scripts of several go through exec().
  const int rc = sqlite3_prepare_v2(db_, q.data(), static_cast<int>(q.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    return std::unexpected(error());
  }
  return Stmt(s, db_);
}

std::int64_t Db::changes() const { return sqlite3_changes64(db_); }

DbError Db::error() const { return DbError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)}; }

DbError Db::error(int code) const { return DbError{code, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code)}; }

// ---- Transaction ----------------------------------------------------------

Result<Transaction> Transaction::begin(Db& db) {
  // A plain BEGIN takes no lock until the first read or write, so SQLITE_BUSY can still turn up
  // midway.
  if (auto r = db.exec("BEGIN"); !r) return std::unexpected(r.error());
  return Transaction(db);
}

// Takes the write lock at once, so what is read inside cannot be changed by another connection
// before the commit. migrate() relies on this when it checks the version.
Result<Transaction> Transaction::begin_immediate(Db& db) {
  if (auto r = db.exec("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
  return Transaction(db);
}

Transaction::~Transaction() {
  if (open_) (void)db_->exec("ROLLBACK");
}

Result<void> Transaction::commit() {
  auto r = db_->exec("COMMIT");
  if (r) {
    open_ = false;
    return r;
  }
  // A failed COMMIT may leave the transaction open (e.g. SQLITE_BUSY);
  // the destructor rolls it back.
  if (sqlite3_get_autocommit(db_->handle())) open_ = false;
  return r;
}

}  // namespace zq::core::sql
