// Items: create, read, update with history, trash, purge; device-local values.
#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <system_error>
#include <thread>

#include "internal.hpp"
#include "zq/core/blob.hpp"
#include "zq/core/text_case.hpp"
#include "zq/core/time.hpp"
#include "zq/core/uuid.hpp"
#include "zq/core/vault.hpp"

namespace zq::vault {
namespace {

using core::sql::Db;
using core::sql::Transaction;

// Per item, and shared by the versions push_history and archive_version add: with ten kept, the
// eleventh pushes out the oldest.
constexpr int kHistoryKept = 10;

// Deletes blobs/<shard>/<id> through the blob store, which accepts only
// UUID-text ids, so a stored id can never name a path outside the blobs
// folder. Failures are ignored: a stray file is harmless.
void remove_blob_file(const std::filesystem::path& blob_dir, const std::string& blob_id) {
  files::remove_blob(blob_dir, blob_id);
}

// An item without blobs gives an empty list, not an error. Callers must ask before they delete the
// rows, as they need the ids afterwards to remove the files.
VaultResult<std::vector<std::string>> blob_ids_of(Db& db, std::string_view item_id) {
  auto st = db.prepare("SELECT blob_id FROM blobs WHERE file_item_id = ?1");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, item_id);
  std::vector<std::string> ids;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(VaultError::Db(row.error()));
    if (!*row) break;
    ids.push_back(st->text(0));
  }
  return ids;
}

// For statements whose one parameter is ?1. A statement that matches no row still succeeds.
VaultResult<void> run(Db& db, std::string_view sql, std::string_view a) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, a);
  return db_result(st->run());
}

// Keeps the newest kHistoryKept versions of one item. `replaced_at` is in milliseconds, so two
// versions can share it; the higher rowid then counts as the newer. Callers run this in the
// transaction that added the version, so both take effect or neither does.
VaultResult<void> prune_history(Db& db, std::string_view item_id) {
  auto st = db.prepare(
      "DELETE FROM item_history WHERE item_id = ?1 AND rowid NOT IN ("
      " SELECT rowid FROM item_history WHERE item_id = ?1"
      " ORDER BY replaced_at DESC, rowid DESC LIMIT ?2)");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, item_id).bind(2, kHistoryKept);
  return db_result(st->run());
}

// Below this many rows a second thread costs more than it saves.
constexpr std::size_t kRowsPerThread = 512;
// Counts the calling thread too, so at most seven helpers are started.
constexpr unsigned kMaxThreads = 8;
// Rows are handed out in small blocks, so that a thread the system holds
// back on a busy machine delays the whole by one block at most.
constexpr std::size_t kBlock = 64;

// Runs `work(begin, end)` over [0, count) in blocks, on this thread and a
// few short-lived ones joined before returning. `work` stops at its first
// failing row; the error answered is that of the lowest failing block, so
// the same row as one pass in order would report. An exception is passed on
// to the caller.
VaultResult<void> run_in_parts(std::size_t count,
                               const std::function<VaultResult<void>(std::size_t, std::size_t)>& work) {
  // hardware_concurrency() may answer 0 when the number is not known; the outer max keeps the
  // upper bound of the clamp below from falling under its lower bound, which std::clamp does not
  // allow.
  const unsigned cores = std::max(1U, std::min(std::thread::hardware_concurrency(), kMaxThreads));
  // One thread per full 512 rows: 1023 rows give 1, 1024 give 2, and 5000 rows on eight cores give
  // 9, cut to 8. An empty set also takes the single-thread path and calls work(0, 0).
  const std::size_t threads = std::clamp<std::size_t>(count / kRowsPerThread, 1, cores);
  if (threads == 1) return work(0, count);

  // Rounded up so that the last block may be short: 1100 rows make 18 blocks, the last covering
  // rows 1088 to 1099.
  const std::size_t blocks = (count + kBlock - 1) / kBlock;
  // One slot per block, written only by the thread that claimed the block, so neither vector needs
  // a lock. A slot nobody touched reads as success.
  std::vector<VaultResult<void>> results(blocks);
  std::vector<std::exception_ptr> thrown(blocks);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_failed{blocks};  // blocks after it need not run
  // An exception that left a helper thread would end the process, so each one is caught and kept
  // in `thrown` for the caller.
  auto run = [&]() noexcept {
    // fetch_add gives each block to one thread, in ascending order. When block b fails, all lower
    // blocks are therefore already claimed, and they still run because they lie below
    // `first_failed`. That is what makes the lowest failure certain to be found.
    for (std::size_t b = next.fetch_add(1); b < blocks && b < first_failed.load(); b = next.fetch_add(1)) {
      bool failed = false;
      try {
        results[b] = work(b * kBlock, std::min(count, (b + 1) * kBlock));
        failed = !results[b];
      } catch (...) {
        thrown[b] = std::current_exception();
        failed = true;
      }
      if (failed) {
        std::size_t seen = first_failed.load();
        // Lowers `first_failed` to b unless a lower block is already there; a failed exchange
        // reloads `seen`. If blocks 3 and 5 fail together and 3 is stored first, the thread of
        // block 5 sees 3 and leaves it.
        while (b < seen && !first_failed.compare_exchange_weak(seen, b)) {
        }
      }
    }
  };
  {
    // The inner scope matters: the jthread destructors join here, so all slots are final before
    // they are read below.
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back(run);
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the others share the blocks
      }
    }
    // The caller takes blocks as well, so the work gets done even if no helper could be started.
    run();
  }  // joined
  // Goes upwards and stops at the first failure. Skipped blocks look like successes, but they all
  // lie above a failed one and so are not reached.
  for (std::size_t b = 0; b < blocks; ++b) {
    if (thrown[b]) std::rethrow_exception(thrown[b]);
    if (!results[b]) return results[b];
  }
  return {};
}

}  // namespace

// Items in the trash are found too, with `deleted` set. The type is parsed before the body is
// opened, as its name is part of the data the seal is bound to.
VaultResult<Item> Vault::get_item(std::string_view id) {
  if (!unlocked_) return std::unexpected(VaultError::Locked());
  auto st = db_.prepare("SELECT type, ciphertext, updated_at, deleted FROM items WHERE id = ?1");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, id);
  auto row = st->step();
  if (!row) return std::unexpected(VaultError::Db(row.error()));
  if (!*row) return std::unexpected(VaultError::NotFound());
  auto type = parse_item_type(st->text(0));
  if (!type) return std::unexpected(VaultError::Corrupt("item type"));
  auto data = decrypt_item(unlocked_->key, id, *type, st->blob(1));
  if (!data) return std::unexpected(data.error());
  return Item{std::string(id), *type, std::move(*data), st->int64(2), st->int64(3) != 0};
}

VaultResult<ItemSummary> Vault::create_item(ItemType type, const nlohmann::json& data) {
  return create_item_with_id(core::uuid_v7(), type, data);
}

// The index is touched only after the row is written, so a failed insert leaves it as it was.
// Success also means the vault is unlocked, which is why `unlocked_` is used unchecked.
VaultResult<ItemSummary> Vault::create_item_with_id(std::string_view id, ItemType type, const nlohmann::json& data) {
  auto summary = insert_new_item(id, type, data);
  if (!summary) return summary;
  unlocked_->append(*summary);
  return summary;
}

// Writes the row but not the index: the caller has to append the summary it gets back. Row and
// summary carry the same `now`, so the index agrees with what a reload would read.
VaultResult<ItemSummary> Vault::insert_new_item(std::string_view id, ItemType type, const nlohmann::json& data) {
  if (!unlocked_) return std::unexpected(VaultError::Locked());
  auto sealed = encrypt_item(unlocked_->key, id, type, data);
  if (!sealed) return std::unexpected(sealed.error());
  const std::int64_t now = core::now_ms();
  auto st = db_.prepare("INSERT INTO items (id, type, ciphertext, updated_at) VALUES (?1, ?2, ?3, ?4)");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, id).bind(2, item_type_name(type)).bind(3, std::span<const std::uint8_t>(*sealed)).bind(4, now);
  if (auto r = st->run(); !r) return std::unexpected(VaultError::Db(r.error()));
  return ItemSummary::from_item(Item{std::string(id), type, data, now, false});
}

// Copies the sealed body inside the database, without opening it. It has to run before the row is
// overwritten, or the history would hold the new version. An id without a row copies nothing.
VaultResult<void> Vault::push_history(Db& db, std::string_view item_id, std::int64_t replaced_at) {
  auto st = db.prepare(
      "INSERT INTO item_history (item_id, revision, ciphertext, replaced_at)"
      " SELECT id, revision, ciphertext, ?2 FROM items WHERE id = ?1");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, item_id).bind(2, replaced_at);
  if (auto r = st->run(); !r) return std::unexpected(VaultError::Db(r.error()));
  return prune_history(db, item_id);
}

// An update keeps the type and the trash flag of the item. The new body is sealed before the
// transaction begins, so a sealing failure leaves the database untouched.
VaultResult<ItemSummary> Vault::update_item(std::string_view id, const nlohmann::json& data) {
  auto current = get_item(id);
  if (!current) return std::unexpected(current.error());
  auto sealed = encrypt_item(unlocked_->key, id, current->type, data);
  if (!sealed) return std::unexpected(sealed.error());
  const std::int64_t now = core::now_ms();
  {
    auto tx = Transaction::begin(db_);
    if (!tx) return std::unexpected(VaultError::Db(tx.error()));
    // First the old version into the history, then the new one over it. A return from here to the
    // commit rolls both back.
    if (auto r = push_history(db_, id, now); !r) return std::unexpected(r.error());
    auto st = db_.prepare("UPDATE items SET ciphertext = ?1, updated_at = ?2, dirty = 1 WHERE id = ?3");
    if (!st) return std::unexpected(VaultError::Db(st.error()));
    st->bind(1, std::span<const std::uint8_t>(*sealed)).bind(2, now).bind(3, id);
    if (auto r = st->run(); !r) return std::unexpected(VaultError::Db(r.error()));
    if (auto r = tx->commit(); !r) return std::unexpected(VaultError::Db(r.error()));
  }
  // Built only after the commit, so the index does not show a version the database refused.
  ItemSummary summary = ItemSummary::from_item(Item{std::string(id), current->type, data, now, current->deleted});
  replace_in_index(summary);
  return summary;
}

VaultResult<void> Vault::delete_item(std::string_view id) { return set_deleted(id, true); }
VaultResult<void> Vault::restore_item(std::string_view id) { return set_deleted(id, false); }

// Moves an item into or out of the trash. The body stays as it is and no history entry is made,
// but the time and `dirty` are set even when the flag already had this value.
VaultResult<void> Vault::set_deleted(std::string_view id, bool deleted) {
  if (!unlocked_) return std::unexpected(VaultError::Locked());
  const std::int64_t now = core::now_ms();
  auto st = db_.prepare("UPDATE items SET deleted = ?1, updated_at = ?2, dirty = 1 WHERE id = ?3");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, deleted ? 1 : 0).bind(2, now).bind(3, id);
  if (auto r = st->run(); !r) return std::unexpected(VaultError::Db(r.error()));
  // SQLite counts matched rows, also those whose values stay the same, so zero means that no item
  // has this id.
  if (db_.changes() == 0) return std::unexpected(VaultError::NotFound());
  auto& index = unlocked_->index;
  // The entry can be missing for a row of an unknown type, which read_sealed_rows passes over; the
  // row itself has still been changed.
  if (auto it = std::ranges::find(index, id, &ItemSummary::id); it != index.end()) {
    it->deleted = deleted;
    it->updated_at = now;
  }
  return {};
}

// Removes the item for good, with its history, device-local values and blobs. An unknown id is no
// error: the statements simply match nothing.
VaultResult<void> Vault::purge_item(std::string_view id) {
  if (!unlocked_) return std::unexpected(VaultError::Locked());
  // Rows first, files after the commit: a purge that fails part-way leaves
  // the item and all its blobs intact.
  std::vector<std::string> blob_ids;
  {
    auto tx = Transaction::begin(db_);
    if (!tx) return std::unexpected(VaultError::Db(tx.error()));
    // Read inside the transaction and before the first DELETE, which removes the rows that name
    // the files.
    auto ids = blob_ids_of(db_, id);
    if (!ids) return std::unexpected(ids.error());
    blob_ids = std::move(*ids);
    for (const char* sql : {"DELETE FROM blobs WHERE file_item_id = ?1", "DELETE FROM item_history WHERE item_id = ?1",
                            "DELETE FROM device_local WHERE item_id = ?1", "DELETE FROM items WHERE id = ?1"}) {
      if (auto r = run(db_, sql, id); !r) return r;
    }
    if (auto r = tx->commit(); !r) return std::unexpected(VaultError::Db(r.error()));
  }
  for (const auto& blob_id : blob_ids) remove_blob_file(blob_dir_, blob_id);
  unlocked_->erase(id);
  return {};
}

// Drops the blobs held here but keeps the item, its history and its index entry. No key is needed,
// so it also works while locked. If the delete fails, no file is touched.
VaultResult<void> Vault::remove_local_blobs(std::string_view id) {
  auto ids = blob_ids_of(db_, id);
  if (!ids) return std::unexpected(ids.error());
  if (auto r = run(db_, "DELETE FROM blobs WHERE file_item_id = ?1", id); !r) return r;
  for (const auto& blob_id : *ids) remove_blob_file(blob_dir_, blob_id);
  return {};
}

// Adds a given body to the history without making it the current one: the item row, its `dirty`
// flag and the index stay unchanged. get_item supplies the type for sealing and refuses an id that
// does not exist. The revision is a fixed -1, where push_history copies that of the item.
VaultResult<void> Vault::archive_version(std::string_view id, const nlohmann::json& data) {
  auto current = get_item(id);
  if (!current) return std::unexpected(current.error());
  auto sealed = encrypt_item(unlocked_->key, id, current->type, data);
  if (!sealed) return std::unexpected(sealed.error());
  const std::int64_t now = core::now_ms();
  auto tx = Transaction::begin(db_);
  if (!tx) return std::unexpected(VaultError::Db(tx.error()));
  auto st = db_.prepare(
      "INSERT INTO item_history (item_id, revision, ciphertext, replaced_at) VALUES (?1, -1, ?2, ?3)");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, id).bind(2, std::span<const std::uint8_t>(*sealed)).bind(3, now);
  if (auto r = st->run(); !r) return std::unexpected(VaultError::Db(r.error()));
  if (auto r = prune_history(db_, id); !r) return r;
  return db_result(tx->commit());
}

// A body that is no object, a missing member and a member that is not text all answer NotFound.
VaultResult<core::SecretBytes> Vault::reveal_field(std::string_view id, std::string_view name) {
  auto item = get_item(id);
  if (!item) return std::unexpected(item.error());
  if (!item->data.is_object()) return std::unexpected(VaultError::NotFound());
  // The body dies with this call; the member asked for is a secret.
  MemberWipe wipe(item->data, std::string(name));
  auto it = item->data.find(name);
  if (it == item->data.end() || !it->is_string()) return std::unexpected(VaultError::NotFound());
  // The result is built before the locals are destroyed, so it is copied while the text is still
  // whole.
  return core::SecretBytes::from_string(it->get_ref<const std::string&>());
}

// Strict, unlike import_from: one row of an unknown type fails the whole load with Corrupt.
VaultResult<std::vector<Item>> Vault::load_all(const crypto::Key32& key) { return load_items(key, false); }

// Split in two because only the first step uses the database; the second works on memory alone and
// can be spread over threads.
VaultResult<Vault::LoadedIndex> Vault::load_summaries(const crypto::Key32& key) {
  auto rows = read_sealed_rows();
  if (!rows) return std::unexpected(rows.error());
  return summarise(key, std::move(*rows));
}

// Needs no key, as the bodies stay sealed. Without an ORDER BY the order of the rows, and so that
// of the index, is not fixed.
VaultResult<std::vector<Vault::SealedRow>> Vault::read_sealed_rows() {
  auto st = db_.prepare("SELECT id, type, ciphertext, updated_at, deleted FROM items");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  std::vector<SealedRow> rows;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(VaultError::Db(row.error()));
    if (!*row) break;
    auto type = parse_item_type(st->text(1));
    if (!type) continue;  // a newer program's type: the row stays as it is
    rows.push_back({st->text(0), *type, st->blob(2), st->int64(3), st->int64(4) != 0});
  }
  return rows;
}

VaultResult<Vault::LoadedIndex> Vault::summarise(const crypto::Key32& key, std::vector<SealedRow> rows) {
  // Opened and summarised on a few threads: unlocking waits for all of it,
  // and for thousands of items opening, parsing and summarising each body
  // is most of that wait.
  LoadedIndex out;
  // Sized up front so that each thread writes only its own positions and nothing is reallocated
  // under another. Position i means the same item in `rows`, `index` and `haystacks`.
  out.index.resize(rows.size());
  out.haystacks.resize(rows.size());
  // Each part stops at its first failure; the failure of the earliest part
  // that has one is the first failing row, as a plain loop would report.
  auto summarise_part = [&](std::size_t begin, std::size_t end) -> VaultResult<void> {
    for (std::size_t i = begin; i < end; ++i) {
      SealedRow& r = rows[i];
      // Has to come before the move of `r.id` below, as the id is needed to open the body.
      auto data = decrypt_item(key, r.id, r.type, r.ciphertext);
      if (!data) return std::unexpected(data.error());
      std::vector<std::uint8_t>().swap(r.ciphertext);  // released as it goes
      out.index[i] = ItemSummary::from_item(Item{std::move(r.id), r.type, std::move(*data), r.updated_at, r.deleted});
      out.haystacks[i] = out.index[i].haystack();
    }
    return {};
  };
  if (auto r = run_in_parts(rows.size(), summarise_part); !r) return std::unexpected(r.error());
  return out;
}

// Returns whole opened bodies, read and decrypted one row at a time on the calling thread. The
// first row that does not open ends the load with its error.
VaultResult<std::vector<Item>> Vault::load_items(const crypto::Key32& key, bool skip_unknown_types) {
  auto st = db_.prepare("SELECT id, type, ciphertext, updated_at, deleted FROM items");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  std::vector<Item> items;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(VaultError::Db(row.error()));
    if (!*row) break;
    auto type = parse_item_type(st->text(1));
    if (!type) {
      if (skip_unknown_types) continue;  // the row stays as it is
      return std::unexpected(VaultError::Corrupt("item type"));
    }
    Item item{st->text(0), *type, {}, st->int64(3), st->int64(4) != 0};
    auto data = decrypt_item(key, item.id, *type, st->blob(2));
    if (!data) return std::unexpected(data.error());
    item.data = std::move(*data);
    items.push_back(std::move(item));
  }
  return items;
}

// The new index is complete before the old one is replaced, so a failure leaves the old one in
// use.
VaultResult<void> Vault::rebuild_index() {
  if (!unlocked_) return std::unexpected(VaultError::Locked());
  const crypto::Key32 key = unlocked_->key;
  auto summaries = load_summaries(key);
  if (!summaries) return std::unexpected(summaries.error());
  unlocked_->assign(std::move(summaries->index), std::move(summaries->haystacks));
  return {};
}

// Does nothing when the vault is locked or the index has no such id; it never adds an entry.
void Vault::replace_in_index(ItemSummary summary) {
  if (!unlocked_) return;
  auto& index = unlocked_->index;
  if (auto it = std::ranges::find(index, summary.id, &ItemSummary::id); it != index.end())
    unlocked_->replace(static_cast<std::size_t>(it - index.begin()), std::move(summary));
}

// ---- The index and its search texts ---------------------------------------

void Vault::Unlocked::append(ItemSummary summary) {
  // haystacks[i] is the search text of index[i], so the methods here change both vectors together.
  // The text is taken first, because the next line moves the summary away.
  haystacks.push_back(summary.haystack());
  index.push_back(std::move(summary));
}

// `pos` is not checked and must be below the size of the index.
void Vault::Unlocked::replace(std::size_t pos, ItemSummary summary) {
  haystacks[pos] = summary.haystack();
  index[pos] = std::move(summary);
}

// Both vectors must have the same length and order, as summarise produces them.
void Vault::Unlocked::assign(std::vector<ItemSummary> summaries, std::vector<std::string> texts) {
  index = std::move(summaries);
  haystacks = std::move(texts);
}

// Closes the gap in place and keeps the order. Erasing B from A, B, C leaves A alone, skips B,
// moves C to position 1 and cuts both vectors to two. An unknown id changes nothing. `id` must not
// point into the index itself, whose strings move while it is still being compared.
void Vault::Unlocked::erase(std::string_view id) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < index.size(); ++i) {
    if (index[i].id == id) continue;
    if (out != i) {
      index[out] = std::move(index[i]);
      haystacks[out] = std::move(haystacks[i]);
    }
    ++out;
  }
  index.resize(out);
  haystacks.resize(out);
}

// ---- Device-local values --------------------------------------------------

VaultResult<std::optional<std::string>> Vault::device_local(std::string_view item_id, std::string_view key) {
  if (!unlocked_) return std::unexpected(VaultError::Locked());
  auto st = db_.prepare("SELECT value FROM device_local WHERE item_id = ?1 AND key = ?2");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, item_id).bind(2, key);
  auto row = st->step();
  if (!row) return std::unexpected(VaultError::Db(row.error()));
  // No stored value is a normal answer here, an empty optional and not NotFound.
  if (!*row) return std::optional<std::string>();
  // The seal is bound to the item id and the key, so a value cannot be carried to another item by
  // copying its row; import_from seals each one again for that reason.
  auto plain = crypto::open(unlocked_->key, crypto::Aad::device_local(item_id, key), st->blob(0));
  if (!plain) return std::unexpected(VaultError::Crypto(plain.error()));
  const std::string_view text = plain->view();
  if (!core::is_valid_utf8(text)) return std::unexpected(VaultError::Corrupt("device_local utf8"));
  return std::optional<std::string>(std::string(text));
}

VaultResult<void> Vault::set_device_local(std::string_view item_id, std::string_view key,
                                          const std::optional<std::string>& value) {
  if (!value) {
    // Clearing needs no key, so it also works while locked.
    auto st = db_.prepare("DELETE FROM device_local WHERE item_id = ?1 AND key = ?2");
    if (!st) return std::unexpected(VaultError::Db(st.error()));
    st->bind(1, item_id).bind(2, key);
    return db_result(st->run());
  }
  // An empty text is a value like any other: it is sealed, stored and read back as "", while
  // nullopt removes the row.
  if (!unlocked_) return std::unexpected(VaultError::Locked());
  auto sealed = crypto::seal(unlocked_->key, crypto::Aad::device_local(item_id, key),
                             std::span(reinterpret_cast<const std::uint8_t*>(value->data()), value->size()));
  if (!sealed) return std::unexpected(VaultError::Crypto(sealed.error()));
  // One value per item and key: a second write replaces the first.
  auto st = db_.prepare(
      "INSERT INTO device_local (item_id, key, value) VALUES (?1, ?2, ?3)"
      " ON CONFLICT (item_id, key) DO UPDATE SET value = excluded.value");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, item_id).bind(2, key).bind(3, std::span<const std::uint8_t>(*sealed));
  return db_result(st->run());
}

}  // namespace zq::vault
