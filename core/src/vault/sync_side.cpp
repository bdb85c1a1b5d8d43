// The vault's half of synchronisation: the link to the server, choosing and
// packing the changed items to push, and applying the server's answers and
// pulled records (merging concurrent changes) to the local tables.
//
// Bookkeeping in `items`: `revision` is the server revision the row is based
// on (0 if the server never accepted it); `dirty` is 1 while the row holds a
// local change the server has not accepted. Only this file clears `dirty`,
// moves `revision` or writes server versions. Local edits never move
// `revision`, so a dirty row's history row with the same revision is the
// version its edits started from: the base of a three-way merge.
#include <sqlite3.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "internal.hpp"
#include "type_tags.hpp"
#include "zq/core/json_equal.hpp"
#include "zq/core/merge.hpp"
#include "zq/core/password_list.hpp"
#include "zq/core/time.hpp"
#include "zq/core/vault.hpp"
#include "zq/core/vault_sync.hpp"
#include "zq/proto/sync.hpp"

namespace zq::vault {
namespace {

using core::sql::Db;
using core::sql::Stmt;
using core::sql::Transaction;
using crypto::Key32;
using Blob = std::span<const std::uint8_t>;

// Dirty rows that may be pushed now. A live file item waits while any of its
// blobs is still only on this device: other devices could not fetch its
// contents yet. A trashed one goes regardless.
#define ZQ_PUSHABLE                                                                          \
  "dirty = 1 AND NOT (type = 'file' AND deleted = 0 AND EXISTS (SELECT 1 FROM blobs"        \
  " WHERE blobs.file_item_id = items.id AND blobs.state = 'pending_upload'))"

// A row of a type this program does not know (written by a newer version)
// has no type tag here, so this program can never push it: it is left out
// of the choice and of the pending count, so that it neither blocks the
// other rows nor keeps a sync loop asking for another round. It stays dirty
// and untouched for a version that knows its type.
//
// The rows are chosen and ordered by their keys alone and then read in
// storage order (and put in order again in memory): sorting whole rows would
// drag every sealed body through SQLite's sorter.
const std::string& select_pushable_sql() {
  static const std::string sql =
      "SELECT rowid, id, type, ciphertext, revision, updated_at, deleted FROM items"
      " WHERE rowid IN (SELECT rowid FROM items WHERE " ZQ_PUSHABLE " AND " + known_item_types_sql() +
      " ORDER BY updated_at ASC, rowid ASC LIMIT ?1)";
  return sql;
}
const std::string& any_pushable_sql() {
  static const std::string sql =
      "SELECT EXISTS (SELECT 1 FROM items WHERE " ZQ_PUSHABLE " AND " + known_item_types_sql() + ")";
  return sql;
}
const std::string& count_unknown_dirty_sql() {
  static const std::string sql = "SELECT COUNT(*) FROM items WHERE dirty = 1 AND NOT " + known_item_types_sql();
  return sql;
}
#undef ZQ_PUSHABLE

constexpr const char* kSelectLocal =
    "SELECT ciphertext, revision, dirty, updated_at, deleted FROM items WHERE id = ?1";
constexpr const char* kInsertRemote =
    "INSERT INTO items (id, type, ciphertext, revision, updated_at, deleted, dirty)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0)";
constexpr const char* kReplaceWithRemote =
    "UPDATE items SET type = ?2, ciphertext = ?3, revision = ?4, updated_at = ?5, deleted = ?6,"
    " dirty = 0 WHERE id = ?1";
// The base of a merge: the oldest history row at the row's revision.
constexpr const char* kSelectBase =
    "SELECT ciphertext FROM item_history WHERE item_id = ?1 AND revision = ?2"
    " ORDER BY replaced_at ASC, rowid ASC LIMIT 1";
constexpr const char* kInsertServerHistory =
    "INSERT INTO item_history (item_id, revision, ciphertext, replaced_at) VALUES (?1, ?2, ?3, ?4)";
constexpr const char* kTakeServerVersion =
    "UPDATE items SET ciphertext = ?2, revision = ?3, updated_at = ?4, deleted = ?5, dirty = 0"
    " WHERE id = ?1";
constexpr const char* kStoreMerged =
    "UPDATE items SET ciphertext = ?2, revision = ?3, updated_at = ?4, deleted = ?5, dirty = 1"
    " WHERE id = ?1";
// An accepted push: the row is clean only if it still holds what was pushed;
// a change made while the push travelled stays dirty, now based on the new
// revision.
constexpr const char* kAccepted =
    "UPDATE items SET revision = ?2,"
    " dirty = CASE WHEN ciphertext = ?3 AND deleted = ?4 THEN 0 ELSE 1 END WHERE id = ?1";
// The version just accepted is the server's copy at the new revision. When
// the row moved on meanwhile (still dirty), that copy is the base its edits
// started from, so it joins the history like a pulled server version does:
// the next merge of this row finds it there.
constexpr const char* kAcceptedBase =
    "INSERT INTO item_history (item_id, revision, ciphertext, replaced_at)"
    " SELECT id, ?2, ?3, ?4 FROM items WHERE id = ?1 AND dirty = 1";

// Prepared statements reused across the records of one batch; each is reset
// before it is handed out again. Keyed by the address of the SQL constant.
class Statements {
 public:
  explicit Statements(Db& db) : db_(db) {}

  VaultResult<Stmt*> get(const char* sql) {
    for (auto& [key, st] : cache_) {
      if (key == sql) {
        st.reset();
        return &st;
      }
    }
    auto st = db_.prepare(sql);
    if (!st) return std::unexpected(VaultError::Db(st.error()));
    return &cache_.emplace_back(sql, std::move(*st)).second;
  }

 private:
  Db& db_;
  std::deque<std::pair<const char*, Stmt>> cache_;
};

// One server record is applied as a unit: a savepoint, which is a
// transaction of its own when no batch is open, and otherwise nests inside
// the batch so that a failing record leaves the records before it applied.
class RecordScope {
 public:
  static VaultResult<RecordScope> begin(Db& db) {
    if (auto r = db.exec("SAVEPOINT apply_remote"); !r) return std::unexpected(VaultError::Db(r.error()));
    return RecordScope(db);
  }
  RecordScope(RecordScope&& other) noexcept : db_(other.db_), open_(std::exchange(other.open_, false)) {}
  RecordScope(const RecordScope&) = delete;
  RecordScope& operator=(const RecordScope&) = delete;
  RecordScope& operator=(RecordScope&&) = delete;
  ~RecordScope() {
    if (!open_) return;
    // Undo this record only. If SQLite already rolled the whole transaction
    // back (I/O error, full disk) there is nothing left to undo.
    (void)db_->exec("ROLLBACK TO apply_remote");
    (void)db_->exec("RELEASE apply_remote");
  }

  VaultResult<void> commit() {
    if (auto r = db_->exec("RELEASE apply_remote"); !r) return std::unexpected(VaultError::Db(r.error()));
    open_ = false;
    return {};
  }

 private:
  explicit RecordScope(Db& db) : db_(&db), open_(true) {}
  Db* db_;
  bool open_;
};

// Holds the records of one pulled page or push answer in one transaction.
// Each record keeps its own scope, and whatever was applied before a failure
// is committed when the batch ends, exactly as if every record had been
// committed on its own; but the disk is synced once per batch instead of
// once per record, which is what makes large pages fast.
class BatchScope {
 public:
  static VaultResult<BatchScope> begin(Db& db) {
    if (auto r = db.exec("BEGIN"); !r) return std::unexpected(VaultError::Db(r.error()));
    return BatchScope(db);
  }
  BatchScope(BatchScope&& other) noexcept : db_(other.db_), open_(std::exchange(other.open_, false)) {}
  BatchScope(const BatchScope&) = delete;
  BatchScope& operator=(const BatchScope&) = delete;
  BatchScope& operator=(BatchScope&&) = delete;
  // Ending early (a record failed) keeps what was applied before it.
  ~BatchScope() { (void)commit(); }

  VaultResult<void> commit() {
    if (!open_) return {};
    open_ = false;
    auto r = db_->exec("COMMIT");
    // A failed commit may leave the transaction open; never leave it so.
    if (!r && !sqlite3_get_autocommit(db_->handle())) (void)db_->exec("ROLLBACK");
    return db_result(std::move(r));
  }

 private:
  explicit BatchScope(Db& db) : db_(&db), open_(true) {}
  Db* db_;
  bool open_;
};

struct LocalRow {
  std::vector<std::uint8_t> ciphertext;
  std::int64_t revision = 0;
  bool dirty = false;
  std::int64_t updated_at = 0;
  bool deleted = false;
};

VaultResult<std::optional<LocalRow>> read_local(Statements& sql, std::string_view id) {
  auto st = sql.get(kSelectLocal);
  if (!st) return std::unexpected(st.error());
  (*st)->bind(1, id);
  auto row = (*st)->step();
  if (!row) return std::unexpected(VaultError::Db(row.error()));
  if (!*row) {
    (*st)->reset();
    return std::nullopt;
  }
  LocalRow local{(*st)->blob(0), (*st)->int64(1), (*st)->int64(2) != 0, (*st)->int64(3),
                 (*st)->int64(4) != 0};
  (*st)->reset();  // no read left pending across the write transaction
  return local;
}

// Merges a dirty local row with a newer server version of it. Runs inside
// the caller's transaction; answers the merge's conflict flag and leaves the
// row's new body, time and trash flag in `stored`.
VaultResult<bool> merge_into_local(Db& db, Statements& sql, const Key32& key, ItemType type,
                                   const proto::SyncItem& item, const nlohmann::json& remote,
                                   const LocalRow& local, Item& stored) {
  auto local_body = Vault::decrypt_item(key, item.id, type, local.ciphertext);
  if (!local_body) return std::unexpected(local_body.error());

  std::optional<nlohmann::json> base;
  {
    auto st = sql.get(kSelectBase);
    if (!st) return std::unexpected(st.error());
    (*st)->bind(1, item.id).bind(2, local.revision);
    auto row = (*st)->step();
    if (!row) return std::unexpected(VaultError::Db(row.error()));
    if (*row) {
      auto opened = Vault::decrypt_item(key, item.id, type, (*st)->blob(0));
      if (!opened) return std::unexpected(opened.error());
      base = std::move(*opened);
    }
    (*st)->reset();
  }
  const nlohmann::json* base_ptr = base ? &*base : nullptr;

  // Clashes go to the later change; equal times go to the server.
  const bool prefer_local = local.updated_at > item.updated_at;
  auto merged = merge::merge3(base_ptr, *local_body, remote, prefer_local);
  if (type == ItemType::Note &&
      (password_list::is_password_list(*local_body) || password_list::is_password_list(remote))) {
    merged.conflict =
        password_list::merge_sync(base_ptr, *local_body, remote, merged.body, prefer_local);
  }
  if (type == ItemType::RepoSecret) {
    merge::keep_secret_conflict(base_ptr, *local_body, remote, merged.body, prefer_local);
  }
  const bool deleted = prefer_local ? local.deleted : item.deleted;

  const std::int64_t now = core::now_ms();
  if (auto r = Vault::push_history(db, item.id, now); !r) return std::unexpected(r.error());
  // The server's version joins the history too (not pruned yet): it is the
  // base of the next merge if another server version arrives before the
  // merged one has been pushed.
  {
    auto st = sql.get(kInsertServerHistory);
    if (!st) return std::unexpected(st.error());
    (*st)->bind(1, item.id).bind(2, item.revision).bind(3, Blob(item.ciphertext)).bind(4, now);
    if (auto r = db_result((*st)->run()); !r) return std::unexpected(r.error());
  }

  if (json_equal(merged.body, remote) && deleted == item.deleted) {
    auto st = sql.get(kTakeServerVersion);
    if (!st) return std::unexpected(st.error());
    (*st)->bind(1, item.id).bind(2, Blob(item.ciphertext)).bind(3, item.revision)
        .bind(4, item.updated_at).bind(5, item.deleted ? 1 : 0);
    if (auto r = db_result((*st)->run()); !r) return std::unexpected(r.error());
    stored.data = remote;
    stored.updated_at = item.updated_at;
    stored.deleted = item.deleted;
  } else {
    // The merged version is pushed later, based on the server's revision.
    auto sealed = Vault::encrypt_item(key, item.id, type, merged.body);
    if (!sealed) return std::unexpected(sealed.error());
    auto st = sql.get(kStoreMerged);
    if (!st) return std::unexpected(st.error());
    (*st)->bind(1, item.id).bind(2, Blob(*sealed)).bind(3, item.revision)
        .bind(4, std::max(now, local.updated_at)).bind(5, deleted ? 1 : 0);
    if (auto r = db_result((*st)->run()); !r) return std::unexpected(r.error());
    stored.data = std::move(merged.body);
    stored.updated_at = std::max(now, local.updated_at);
    stored.deleted = deleted;
  }
  return merged.conflict;
}

// Pulled records that did not open, kept sealed as received so that one bad
// record does not hold up the rest. Made on first use: a vault that never
// met one has no such table.
constexpr const char* kSetAsideTable =
    "CREATE TABLE IF NOT EXISTS sync_set_aside ("
    " id TEXT PRIMARY KEY,"
    " revision INTEGER NOT NULL,"
    " type_enc TEXT NOT NULL,"
    " ciphertext BLOB NOT NULL,"
    " updated_at INTEGER NOT NULL,"
    " deleted INTEGER NOT NULL)";

VaultResult<void> set_aside(Db& db, const proto::SyncItem& item) {
  if (auto r = db.exec(kSetAsideTable); !r) return std::unexpected(VaultError::Db(r.error()));
  auto st = db.prepare(
      "INSERT INTO sync_set_aside (id, revision, type_enc, ciphertext, updated_at, deleted)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET revision = excluded.revision,"
      " type_enc = excluded.type_enc, ciphertext = excluded.ciphertext,"
      " updated_at = excluded.updated_at, deleted = excluded.deleted"
      " WHERE excluded.revision >= sync_set_aside.revision");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, item.id).bind(2, item.revision).bind(3, item.type_enc).bind(4, Blob(item.ciphertext))
      .bind(5, item.updated_at).bind(6, item.deleted ? 1 : 0);
  return db_result(st->run());
}

// Elements of pulled pages that did not even read as records, kept as they
// came; made on first use like sync_set_aside. The text is the key: the same
// element pulled again is not kept twice.
constexpr const char* kUnreadTable =
    "CREATE TABLE IF NOT EXISTS sync_set_aside_unread ("
    " text TEXT PRIMARY KEY,"
    " id TEXT,"
    " revision INTEGER)";

VaultResult<void> set_aside(Db& db, const proto::UnreadItem& element) {
  if (auto r = db.exec(kUnreadTable); !r) return std::unexpected(VaultError::Db(r.error()));
  auto st = db.prepare("INSERT OR IGNORE INTO sync_set_aside_unread (text, id, revision) VALUES (?1, ?2, ?3)");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, element.text);
  if (element.id) st->bind(2, *element.id);
  if (element.revision) st->bind(3, *element.revision);
  return db_result(st->run());
}

// A good version of a record replaces whatever was set aside for it.
VaultResult<void> forget_set_aside(Db& db, const proto::SyncItem& item) {
  for (const char* sql : {"DELETE FROM sync_set_aside WHERE id = ?1 AND revision <= ?2",
                          "DELETE FROM sync_set_aside_unread WHERE id = ?1 AND revision <= ?2"}) {
    auto st = db.prepare(sql);
    if (!st) continue;  // no table: nothing of that kind was ever set aside
    st->bind(1, item.id).bind(2, item.revision);
    if (auto r = db_result(st->run()); !r) return r;
  }
  return {};
}

// Applies one server record to the local tables in its own transaction;
// answers whether a merge reported a conflict. The index is left to the
// caller: with `changes` given, the summary of a row this record wrote is
// added there once the record is committed. With `aside` given, a record
// that does not open is kept sealed in sync_set_aside (and *aside set)
// instead of failing.
VaultResult<bool> apply_one(Db& db, Statements& sql, const Key32& key, const TypeTags& tags,
                            const proto::SyncItem& item, bool* aside = nullptr,
                            std::vector<IndexChange>* changes = nullptr) {
  // Records of types this program does not know are skipped; a later
  // version that knows them pulls everything again.
  const std::optional<ItemType> type = tags.type_of(item.type_enc);
  if (!type) return false;
  // Opening proves the record was sealed with our vault key for this id and
  // type before anything of it is stored.
  auto remote = Vault::decrypt_item(key, item.id, *type, item.ciphertext);
  if (!remote) {
    if (aside == nullptr) return std::unexpected(remote.error());
    if (auto r = set_aside(db, item); !r) return std::unexpected(r.error());
    *aside = true;
    return false;
  }
  if (aside != nullptr) {
    if (auto r = forget_set_aside(db, item); !r) return std::unexpected(r.error());
  }
  auto local = read_local(sql, item.id);
  if (!local) return std::unexpected(local.error());

  auto scope = RecordScope::begin(db);
  if (!scope) return std::unexpected(scope.error());
  bool conflict = false;
  const std::string_view type_name = item_type_name(*type);
  const bool inserted = !*local;
  Item stored{item.id, *type, {}, item.updated_at, item.deleted};
  if (!*local) {
    auto st = sql.get(kInsertRemote);
    if (!st) return std::unexpected(st.error());
    (*st)->bind(1, item.id).bind(2, type_name).bind(3, Blob(item.ciphertext))
        .bind(4, item.revision).bind(5, item.updated_at).bind(6, item.deleted ? 1 : 0);
    if (auto r = db_result((*st)->run()); !r) return std::unexpected(r.error());
  } else if ((*local)->revision >= item.revision) {
    return false;  // already known; the scope ends having done nothing
  } else if (!(*local)->dirty) {
    if (auto r = Vault::push_history(db, item.id, core::now_ms()); !r) {
      return std::unexpected(r.error());
    }
    auto st = sql.get(kReplaceWithRemote);
    if (!st) return std::unexpected(st.error());
    (*st)->bind(1, item.id).bind(2, type_name).bind(3, Blob(item.ciphertext))
        .bind(4, item.revision).bind(5, item.updated_at).bind(6, item.deleted ? 1 : 0);
    if (auto r = db_result((*st)->run()); !r) return std::unexpected(r.error());
  } else {
    auto merged = merge_into_local(db, sql, key, *type, item, *remote, **local, stored);
    if (!merged) return std::unexpected(merged.error());
    conflict = *merged;
  }
  if (auto r = scope->commit(); !r) return std::unexpected(r.error());
  if (changes != nullptr) {
    if (inserted || (*local)->dirty == false) stored.data = std::move(*remote);
    changes->push_back({ItemSummary::from_item(stored), inserted});
  }
  return conflict;
}

}  // namespace

nlohmann::ordered_json RemoteInfo::to_json() const {
  nlohmann::ordered_json j;
  j["server_url"] = server_url;
  j["email"] = email;
  j["device_id"] = device_id;
  j["role"] = role;
  j["last_seen_revision"] = last_seen_revision;
  j["last_sync_at"] = last_sync_at ? nlohmann::ordered_json(*last_sync_at) : nullptr;
  return j;
}

VaultResult<std::optional<RemoteInfo>> Vault::remote() {
  auto st = db_.prepare(
      "SELECT server_url, email, device_id, role, last_seen_revision, last_sync_at"
      " FROM account LIMIT 1");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(VaultError::Db(row.error()));
  if (!*row || st->is_null(0) || st->is_null(2)) return std::nullopt;
  return RemoteInfo{
      .server_url = st->text(0),
      .email = st->opt_text(1).value_or(""),
      .device_id = st->text(2),
      .role = st->opt_text(3).value_or("member"),
      .last_seen_revision = st->int64(4),
      .last_sync_at = st->opt_int64(5),
  };
}

VaultResult<std::int64_t> Vault::last_seen_revision() {
  auto st = db_.prepare("SELECT last_seen_revision FROM account LIMIT 1");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(VaultError::Db(row.error()));
  if (!*row) return std::unexpected(VaultError::Db(no_rows_error()));
  return st->int64(0);
}

VaultResult<std::vector<proto::PushItem>> Vault::prepare_push(std::int64_t limit) {
  if (!unlocked_) return std::unexpected(VaultError::Locked());
  if (!unknown_rows_reported_) {
    auto st = db_.prepare(count_unknown_dirty_sql());
    if (!st) return std::unexpected(VaultError::Db(st.error()));
    auto row = st->step();
    if (!row) return std::unexpected(VaultError::Db(row.error()));
    if (*row && st->int64(0) > 0) {
      report_unknown_rows("held back from sync", static_cast<std::uint64_t>(st->int64(0)));
      unknown_rows_reported_ = true;
    }
  }
  const TypeTags tags(unlocked_->key);
  auto st = db_.prepare(select_pushable_sql());
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  // "At most `limit`": a negative limit selects nothing (SQLite would read it
  // as no limit at all).
  st->bind(1, std::max<std::int64_t>(limit, 0));
  std::vector<std::pair<std::int64_t, proto::PushItem>> rows;  // rowid, record
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(VaultError::Db(row.error()));
    if (!*row) break;
    const auto type = parse_item_type(st->text(2));
    if (!type) continue;  // the choice holds known types only
    const auto blob = st->blob(3);
    rows.emplace_back(st->int64(0), proto::PushItem{
                                        .id = st->text(1),
                                        .base_revision = st->int64(4),
                                        .type_enc = tags.tag(*type),
                                        .ciphertext = proto::Bytes(blob.begin(), blob.end()),
                                        .updated_at = st->int64(5),
                                        .deleted = st->int64(6) != 0,
                                    });
  }
  // Oldest change first, as selected.
  std::ranges::sort(rows, {}, [](const auto& r) { return std::pair(r.second.updated_at, r.first); });
  std::vector<proto::PushItem> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r.second));
  return out;
}

VaultResult<bool> Vault::has_pending_changes() {
  auto st = db_.prepare(any_pushable_sql());
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(VaultError::Db(row.error()));
  return *row && st->int64(0) != 0;
}

VaultResult<ApplyStats> Vault::apply_push(const std::vector<proto::PushItem>& pushed,
                                          const std::vector<proto::PushResult>& results) {
  std::unordered_map<std::string_view, const proto::PushItem*> by_id;
  by_id.reserve(pushed.size());
  for (const auto& p : pushed) by_id.try_emplace(p.id, &p);  // the first one of an id counts

  ApplyStats stats;
  Statements sql(db_);
  std::optional<TypeTags> tags;  // made at the first conflict; accepted results need no key
  // Only conflicts change bodies; an accepted result changes nothing shown.
  std::vector<IndexChange> changes;
  auto batch = BatchScope::begin(db_);
  if (!batch) return std::unexpected(batch.error());
  for (const auto& result : results) {
    if (const auto* ok = std::get_if<proto::PushResult::Ok>(&result.value)) {
      const auto it = by_id.find(ok->id);
      if (it == by_id.end()) continue;
      const proto::PushItem& item = *it->second;
      auto st = sql.get(kAccepted);
      if (!st) return std::unexpected(st.error());
      (*st)->bind(1, item.id).bind(2, ok->revision).bind(3, Blob(item.ciphertext))
          .bind(4, item.deleted ? 1 : 0);
      if (auto r = db_result((*st)->run()); !r) return std::unexpected(r.error());
      auto base = sql.get(kAcceptedBase);
      if (!base) return std::unexpected(base.error());
      (*base)->bind(1, item.id).bind(2, ok->revision).bind(3, Blob(item.ciphertext)).bind(4, core::now_ms());
      if (auto r = db_result((*base)->run()); !r) return std::unexpected(r.error());
      ++stats.applied;
    } else {
      const auto& conflict = std::get<proto::PushResult::Conflict>(result.value);
      if (!unlocked_) return std::unexpected(VaultError::Locked());
      if (!tags) tags.emplace(unlocked_->key);
      auto merged = apply_one(db_, sql, unlocked_->key, *tags, conflict.server, nullptr, &changes);
      if (!merged) return std::unexpected(merged.error());
      if (*merged) ++stats.conflicts;
    }
  }
  if (auto r = batch->commit(); !r) return std::unexpected(r.error());
  if (auto r = update_index(std::move(changes)); !r) return std::unexpected(r.error());
  return stats;
}

VaultResult<ApplyStats> Vault::apply_pull(const std::vector<proto::SyncItem>& items,
                                          std::int64_t cursor,
                                          const std::vector<proto::UnreadItem>& unread) {
  ApplyStats stats;
  if (!items.empty() && !unlocked_) return std::unexpected(VaultError::Locked());
  auto batch = BatchScope::begin(db_);
  if (!batch) return std::unexpected(batch.error());
  // The index follows the rows this page wrote, not the whole vault, so
  // that a first sync of many pages costs in proportion to what it pulls.
  std::vector<IndexChange> changes;
  // Elements that did not read are set aside at their places in the page,
  // so that a good version of the same record later in the page wins.
  std::size_t next_unread = 0;
  // Those before items[*before] (all that are left for none).
  auto unread_up_to = [&](std::optional<std::size_t> before) -> VaultResult<void> {
    for (; next_unread < unread.size() && (!before || unread[next_unread].index <= *before + next_unread);
         ++next_unread) {
      if (auto r = set_aside(db_, unread[next_unread]); !r) return r;
      ++stats.set_aside;
      report_set_aside(unread[next_unread].id.value_or("without an id"));
    }
    return {};
  };
  auto stop = [&](VaultError error) -> VaultResult<ApplyStats> {
    // What was applied before the failure stays: commit it and make it
    // visible.
    if (batch->commit()) (void)update_index(std::move(changes));
    return std::unexpected(std::move(error));
  };
  if (!items.empty()) {
    const TypeTags tags(unlocked_->key);
    Statements sql(db_);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto& item = items[i];
      if (auto r = unread_up_to(i); !r) return stop(r.error());
      // A record that does not open is set aside and the page goes on. Any
      // other failure stops it without moving the cursor: the next pull
      // fetches this page again and the records already applied are known.
      bool aside = false;
      auto merged = apply_one(db_, sql, unlocked_->key, tags, item, &aside, &changes);
      if (!merged) return stop(merged.error());
      if (*merged) ++stats.conflicts;
      if (aside) {
        ++stats.set_aside;
        report_set_aside(item.id);
      }
    }
  }
  if (auto r = unread_up_to(std::nullopt); !r) return stop(r.error());
  {
    auto st = db_.prepare(
        "UPDATE account SET last_seen_revision = max(last_seen_revision, ?1), last_sync_at = ?2"
        " WHERE id = ?3");
    if (!st) return std::unexpected(VaultError::Db(st.error()));
    st->bind(1, cursor).bind(2, core::now_ms()).bind(3, account_.id);
    if (auto r = db_result(st->run()); !r) return std::unexpected(r.error());
  }
  if (auto r = batch->commit(); !r) return std::unexpected(r.error());
  if (auto r = update_index(std::move(changes)); !r) return std::unexpected(r.error());
  stats.applied = items.size();
  return stats;
}

VaultResult<ApplyStats> Vault::apply_pull(const std::vector<proto::SyncItem>& items,
                                          std::int64_t cursor) {
  return apply_pull(items, cursor, {});
}

VaultResult<std::uint64_t> Vault::set_aside_count() {
  std::uint64_t total = 0;
  for (const char* table : {"sync_set_aside", "sync_set_aside_unread"}) {
    auto st = db_.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
    if (!st) return std::unexpected(VaultError::Db(st.error()));
    st->bind(1, table);
    auto row = st->step();
    if (!row) return std::unexpected(VaultError::Db(row.error()));
    if (!*row || st->int64(0) == 0) continue;
    auto count = db_.prepare(std::string("SELECT count(*) FROM ") + table);
    if (!count) return std::unexpected(VaultError::Db(count.error()));
    auto counted = count->step();
    if (!counted) return std::unexpected(VaultError::Db(counted.error()));
    if (*counted) total += static_cast<std::uint64_t>(count->int64(0));
  }
  return total;
}

VaultResult<bool> Vault::apply_remote(const proto::SyncItem& item) {
  if (!unlocked_) return std::unexpected(VaultError::Locked());
  Statements sql(db_);
  return apply_one(db_, sql, unlocked_->key, TypeTags(unlocked_->key), item);
}

VaultResult<void> Vault::update_index(std::vector<IndexChange> changes) {
  if (!unlocked_) return std::unexpected(VaultError::Locked());
  // One entry per id: a later record of the same id replaces the earlier
  // one's summary where that one would have gone.
  std::vector<IndexChange> once;
  once.reserve(changes.size());
  {
    std::unordered_map<std::string, std::size_t> slot;
    for (auto& change : changes) {
      if (auto it = slot.find(change.summary.id); it != slot.end()) {
        once[it->second].summary = std::move(change.summary);
        continue;
      }
      slot.emplace(change.summary.id, once.size());
      once.push_back(std::move(change));
    }
  }
  // Where the rows changed in place sit, all looked up before the index
  // changes; one map over the index when there are several. A row that is
  // new here has the highest rowid, so appending it keeps the index in row
  // order, as a rebuild would have it.
  const auto& index = unlocked_->index;
  std::vector<std::optional<std::size_t>> pos(once.size());
  const auto in_place = std::ranges::count(once, false, &IndexChange::inserted);
  if (in_place > 1) {
    std::unordered_map<std::string_view, std::size_t> where;
    where.reserve(index.size());
    for (std::size_t i = 0; i < index.size(); ++i) where.try_emplace(index[i].id, i);
    for (std::size_t c = 0; c < once.size(); ++c)
      if (!once[c].inserted)
        if (auto it = where.find(once[c].summary.id); it != where.end()) pos[c] = it->second;
  } else if (in_place == 1) {
    for (std::size_t c = 0; c < once.size(); ++c)
      if (!once[c].inserted)
        if (auto it = std::ranges::find(index, once[c].summary.id, &ItemSummary::id); it != index.end())
          pos[c] = static_cast<std::size_t>(it - index.begin());
  }
  for (std::size_t c = 0; c < once.size(); ++c) {
    if (pos[c]) unlocked_->replace(*pos[c], std::move(once[c].summary));
    else unlocked_->append(std::move(once[c].summary));
  }
  return {};
}

VaultResult<void> Vault::clear_remote() {
  // Everything local counts as new afterwards, so linking again (to this
  // server or another) uploads it all.
  auto tx = Transaction::begin(db_);
  if (!tx) return std::unexpected(VaultError::Db(tx.error()));
  for (const char* sql :
       {"UPDATE account SET server_url = NULL, device_id = NULL, role = NULL, last_sync_at = NULL,"
        " last_seen_revision = 0",
        "UPDATE items SET revision = 0, dirty = 1",
        "UPDATE blobs SET state = 'pending_upload' WHERE state = 'cached'",
        // Records set aside came from the server this vault leaves.
        kSetAsideTable, "DELETE FROM sync_set_aside", kUnreadTable, "DELETE FROM sync_set_aside_unread"}) {
    if (auto r = db_.exec(sql); !r) return std::unexpected(VaultError::Db(r.error()));
  }
  return db_result(tx->commit());
}

}  // namespace zq::vault
