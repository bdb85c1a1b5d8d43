// Bookkeeping of file blobs: recording new files, handles for reading,
// upload states, local presence, cache usage and eviction.
#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "internal.hpp"
#include "zq/core/blob.hpp"
#include "zq/proto/b64.hpp"
#include "zq/core/time.hpp"
#include "zq/core/vault.hpp"

namespace zq::vault {
namespace {

using core::sql::Db;
using core::sql::Transaction;
using files::Part;

// The SQL texts in this file spell the same state out as a literal, so a change here has to be
// made in each of them too.
constexpr std::string_view kPending = "pending_upload";

// Derivatives share the chunk_index column with the original's chunks, which count from 0, so the
// sign alone tells them apart: cache_usage and evict_cache select on chunk_index >= 0. Anything
// but Thumb gives -2, so Part::Original must be handled before this is called. add_file writes the
// same -1 and -2 as literals.
std::int64_t derivative_index(Part part) { return part == Part::Thumb ? -1 : -2; }
// These are the body keys under which add_file stores the derivatives; Original has none and would
// come out as "preview".
const char* derivative_key(Part part) { return part == Part::Thumb ? "thumb" : "preview"; }

// A blob is on this device when its file exists as a regular file. Ids that
// are not UUID texts are never turned into paths: such a blob is "not here".
bool blob_file_exists(const std::filesystem::path& dir, const std::string& blob_id) {
  const auto path = files::blob_path(dir, blob_id);
  if (!path) return false;
  std::error_code ec;
  // The error_code overload turns a path that cannot be examined into false instead of an
  // exception.
  return std::filesystem::is_regular_file(*path, ec);
}

// A non-negative JSON integer.
std::optional<std::uint64_t> json_size(const nlohmann::json* v) {
  if (v == nullptr) return std::nullopt;
  // nlohmann::json keeps signed and unsigned integers as separate kinds, and a non-negative number
  // can be held as either, so both are tried. A negative number, a fraction such as 5.0 or a
  // string gives nullopt.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  }
  return std::nullopt;
}

// The pointer refers into `obj` and is valid only while that value lives unchanged. nullptr stands
// both for an absent key and for an `obj` that is not an object; a key holding JSON null still
// gives a pointer.
const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// An empty optional means there is no row. A row whose state is NULL gives "" instead, so callers
// can still tell that the row exists.
VaultResult<std::optional<std::string>> blob_state(Db& db, std::string_view blob_id) {
  auto st = db.prepare("SELECT state FROM blobs WHERE blob_id = ?1");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, blob_id);
  auto row = st->step();
  if (!row) return std::unexpected(VaultError::Db(row.error()));
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(st->opt_text(0).value_or(""));
}

// `sql` must take exactly one parameter, ?1, and return the number in its first column.
VaultResult<std::int64_t> count(Db& db, std::string_view sql, std::string_view a) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, a);
  auto row = st->step();
  if (!row) return std::unexpected(VaultError::Db(row.error()));
  return *row ? st->int64(0) : 0;
}

// Sizes are signed in the database but unsigned in the results. A plain cast would turn -1 into
// 18446744073709551615 and upset the cache arithmetic, so negative values count as 0.
std::uint64_t non_negative(std::int64_t v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0; }

// Sets `path`'s mode to exactly `want` unless it already is.
void narrow(const std::filesystem::path& path, std::filesystem::perms current, std::filesystem::perms want) {
  // The mask leaves just the permission bits to compare. A folder at 0755 with 0700 wanted is
  // changed, one already at 0700 costs no call, and a failure is ignored.
  if ((current & std::filesystem::perms::mask) == want) return;
  std::error_code ec;
  std::filesystem::permissions(path, want, std::filesystem::perm_options::replace, ec);
}

}  // namespace

// Collects the blob ids of the whole table first, then walks the shard folders one level deep,
// removing temporaries and blobs without a row and tightening the modes of the rest. A blob file
// is written before add_file records it, so this must not run between the two: the new file would
// look unowned and be removed.
void tidy_blob_folder(Db& db, const std::filesystem::path& blob_dir) noexcept {
  namespace fs = std::filesystem;
  constexpr auto kDirMode = fs::perms::owner_all;
  constexpr auto kFileMode = fs::perms::owner_read | fs::perms::owner_write;
  constexpr std::string_view kPartSuffix = ".part";
  try {
    std::error_code ec;
    // symlink_status does not follow links, so a blob folder that is itself a symbolic link is
    // left alone, and the same holds for linked shards and files below.
    const auto top = fs::symlink_status(blob_dir, ec);
    if (ec || !fs::is_directory(top)) return;
    narrow(blob_dir, top.permissions(), kDirMode);

    // A file is only ever judged against the complete list of names.
    std::unordered_set<std::string> named;
    {
      auto st = db.prepare("SELECT blob_id FROM blobs");
      if (!st) return;
      for (;;) {
        auto row = st->step();
        if (!row) return;
        if (!*row) break;
        named.insert(st->text(0));
      }
    }

    for (fs::directory_iterator shards(blob_dir, ec), end; !ec && shards != end; shards.increment(ec)) {
      const auto shard_status = shards->symlink_status(ec);
      if (ec || !fs::is_directory(shard_status)) {
        // The loop condition tests `ec`, so it has to be cleared here; otherwise one unreadable
        // entry would end the walk over all remaining shards.
        ec.clear();
        continue;
      }
      const std::string shard = shards->path().filename().string();
      narrow(shards->path(), shard_status.permissions(), kDirMode);
      std::error_code inner;
      for (fs::directory_iterator it(shards->path(), inner); !inner && it != end; it.increment(inner)) {
        const auto status = it->symlink_status(inner);
        if (inner || !fs::is_regular_file(status)) {
          inner.clear();
          continue;
        }
        const std::string name = it->path().filename().string();
        std::string_view id = name;
        // Both forms of temporary name reduce to the id. "<uuid>.12-3.part" loses its suffix and
        // is then cut at the first dot; "<uuid>.part" has no dot left after the suffix is gone,
        // find returns npos and substr keeps the whole text.
        const bool part = id.ends_with(kPartSuffix);
        if (part) {
          id.remove_suffix(kPartSuffix.size());
          // A single write's temporary: "<uuid>.<pid>-<n>.part".
          id = id.substr(0, id.find('.'));
        }
        // The folder has to match as well as the name: a file lying in a shard other than the one
        // its id maps to is neither removed nor given a new mode.
        if (!files::is_blob_id(id) || files::shard_of(id) != shard) continue;  // not ours
        // A temporary goes even when its id has a row, since the row stands for the finished file
        // and not for the partial write.
        if (part || !named.contains(name)) {
          fs::remove(it->path(), inner);
          inner.clear();
        } else {
          narrow(it->path(), status.permissions(), kFileMode);
        }
      }
    }
  } catch (...) {
    // Only allocation can throw here; tidying is best effort.
  }
}

// Pairs each blob id with its chunk_index. For the original that is the position in "chunks", and
// entries that are not strings are skipped without renumbering: ["a", 5, "c"] gives (0, "a") and
// (2, "c"). A thumb gives one pair with -1, a preview one with -2. Missing or malformed members
// give an empty list, not an error.
std::vector<std::pair<std::int64_t, std::string>> part_blob_ids(const nlohmann::json& body,
                                                                Part part) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  if (part == Part::Original) {
    const auto* chunks = member(body, "chunks");
    if (chunks == nullptr || !chunks->is_array()) return out;
    for (std::size_t i = 0; i < chunks->size(); ++i) {
      const auto& e = (*chunks)[i];
      if (e.is_string()) out.emplace_back(static_cast<std::int64_t>(i), e.get<std::string>());
    }
    return out;
  }
  const auto* d = member(body, derivative_key(part));
  if (d == nullptr) return out;
  const auto* blob = member(*d, "blob");
  if (blob != nullptr && blob->is_string()) out.emplace_back(derivative_index(part), blob->get<std::string>());
  return out;
}

// `stored_size` is deliberately not part of this object: add_file puts it in the blob's row, while
// file_handle reads "size" back from here.
nlohmann::json derivative_json(const Derivative& d) {
  return nlohmann::json{{"blob", d.blob}, {"size", d.size}, {"w", d.w}, {"h", d.h}, {"mime", d.mime}};
}

// Seals the file key under the vault key, completes `body` and inserts the blob rows and the item
// in one transaction. The encrypted files must already be in the blob folder. On failure they may
// be removed, depending on how far the inserts came, so the caller must not count on them still
// being there.
VaultResult<ItemSummary> Vault::add_file(std::string_view item_id, const crypto::Key32& file_key,
                                         const files::EncryptedFile& enc, nlohmann::json body,
                                         const std::optional<Derivative>& thumb,
                                         const std::optional<Derivative>& preview) {
  if (!unlocked_) return std::unexpected(VaultError::Locked());
  if (body.is_null()) body = nlohmann::json::object();
  if (!body.is_object()) return std::unexpected(VaultError::Corrupt("file item"));
  // Every chunk needs its row, or it would never be uploaded.
  if (enc.blob_ids.size() != enc.sizes.size()) return std::unexpected(VaultError::Corrupt("file chunks"));

  // The item id goes in as associated data, so the sealed key opens only for this item;
  // file_handle has to pass the same id.
  auto wrapped = crypto::seal(unlocked_->key, crypto::Aad::file_key(item_id), file_key.bytes());
  if (!wrapped) return std::unexpected(VaultError::Crypto(wrapped.error()));

  body["size"] = enc.size;
  body["sha256"] = enc.sha256;
  body["file_key"] = proto::b64::encode(*wrapped);
  body["chunks"] = enc.blob_ids;
  // A null written here is taken out again by the loop below. This way an absent thumb or preview
  // also clears any such entry the caller's body came with.
  body["thumb"] = thumb ? derivative_json(*thumb) : nlohmann::json();
  body["preview"] = preview ? derivative_json(*preview) : nlohmann::json();
  for (auto it = body.begin(); it != body.end();) {
    if (it->is_null()) {
      // erase returns the iterator after the removed member, so the loop advances only in the
      // other branch. Only top-level nulls are dropped; nested ones stay.
      it = body.erase(it);
    } else {
      ++it;
    }
  }
  // A time supplied by the caller is kept. A null one was removed just above and is therefore
  // replaced by the current time.
  if (!body.contains("imported_at")) body["imported_at"] = core::now_ms();

  // Rows and item go in together: a crash in between must not leave
  // "pending_upload" rows that no item owns and nothing would ever remove.
  const std::int64_t now = core::now_ms();
  bool rows_in = false;
  auto created = [&]() -> VaultResult<ItemSummary> {
    auto tx = Transaction::begin(db_);
    if (!tx) return std::unexpected(VaultError::Db(tx.error()));
    auto st = db_.prepare(
        "INSERT INTO blobs (blob_id, file_item_id, chunk_index, size, state, last_access)"
        " VALUES (?1, ?2, ?3, ?4, 'pending_upload', ?5)");
    if (!st) return std::unexpected(VaultError::Db(st.error()));
    auto insert = [&](const std::string& blob_id, std::int64_t index, std::uint64_t size) -> VaultResult<void> {
      // One prepared statement serves all rows, so it is reset before each new set of values is
      // bound.
      st->reset();
      st->bind(1, blob_id).bind(2, item_id).bind(3, index).bind(4, static_cast<std::int64_t>(size)).bind(5, now);
      return db_result(st->run());
    };
    for (std::size_t i = 0; i < enc.blob_ids.size(); ++i) {
      if (auto r = insert(enc.blob_ids[i], static_cast<std::int64_t>(i), enc.sizes[i]); !r) return std::unexpected(r.error());
    }
    if (thumb) {
      // The row takes the size of the encrypted blob, as it does for the chunks, because
      // cache_usage adds these up as space used on disk.
      if (auto r = insert(thumb->blob, -1, thumb->stored_size); !r) return std::unexpected(r.error());
    }
    if (preview) {
      if (auto r = insert(preview->blob, -2, preview->stored_size); !r) return std::unexpected(r.error());
    }
    rows_in = true;
    auto item = insert_new_item(item_id, ItemType::File, body);
    if (!item) return item;
    if (auto r = tx->commit(); !r) return std::unexpected(VaultError::Db(r.error()));
    return item;
  }();  // a transaction that did not commit has been rolled back here

  if (!created) {
    // Every blob row went in, so these ids were free and the files are the
    // ones the caller wrote for this item: they go with the rows. When a row
    // did not go in, an id may belong to another item; the files stay the
    // caller's.
    if (rows_in) {
      for (const auto& id : enc.blob_ids) files::remove_blob(blob_dir_, id);
      if (thumb) files::remove_blob(blob_dir_, thumb->blob);
      if (preview) files::remove_blob(blob_dir_, preview->blob);
    }
    return created;
  }
  // The in-memory index is extended only after the commit, so it cannot list an item whose rows
  // were rolled back.
  unlocked_->append(*created);
  return created;
}

// Gathers what is needed to read one part: blob ids, unwrapped key, size and, for the original,
// the hash. All three parts share the item's one file key. NotFound covers an item that is not a
// file as well as a part that has no blobs; unusable key or size entries give Corrupt.
VaultResult<files::FileHandle> Vault::file_handle(std::string_view item_id, Part part) {
  auto item = get_item(item_id);
  if (!item) return std::unexpected(item.error());
  if (item->type != ItemType::File) return std::unexpected(VaultError::NotFound());
  const nlohmann::json& body = item->data;

  const auto* wrapped_text = member(body, "file_key");
  if (wrapped_text == nullptr || !wrapped_text->is_string()) return std::unexpected(VaultError::Corrupt("file_key"));
  auto wrapped = proto::b64::decode(wrapped_text->get_ref<const std::string&>());
  if (!wrapped) return std::unexpected(VaultError::Corrupt("file_key"));
  if (!unlocked_) return std::unexpected(VaultError::Locked());
  auto key = unwrap_key(unlocked_->key, crypto::Aad::file_key(item_id),
                        std::span<const std::uint8_t>(wrapped->data(), wrapped->size()));
  if (!key) return std::unexpected(key.error());

  files::FileHandle h;
  for (auto& [index, id] : part_blob_ids(body, part)) h.blob_ids.push_back(std::move(id));
  if (h.blob_ids.empty()) return std::unexpected(VaultError::NotFound());

  // The original's size sits at the top of the body, a derivative's inside its own object,
  // matching what add_file and derivative_json write.
  const nlohmann::json* size_value =
      part == Part::Original ? member(body, "size") : [&]() -> const nlohmann::json* {
        const auto* d = member(body, derivative_key(part));
        return d == nullptr ? nullptr : member(*d, "size");
      }();
  const auto size = json_size(size_value);
  if (!size) return std::unexpected(VaultError::Corrupt("file size"));

  h.item_id = std::string(item_id);
  h.part = part;
  h.key = std::move(*key);
  h.size = *size;
  // The body holds a hash for the original only. Its absence is not an error; `sha256` is then
  // simply not set.
  if (part == Part::Original) {
    if (const auto* sha = member(body, "sha256"); sha != nullptr && sha->is_string()) h.sha256 = sha->get<std::string>();
  }
  return h;
}

// Lists the original's chunks first, then thumb, then preview. The item type is not checked: an
// item without these members gives an empty list.
VaultResult<std::vector<std::string>> Vault::file_blob_ids(std::string_view item_id) {
  auto item = get_item(item_id);
  if (!item) return std::unexpected(item.error());
  std::vector<std::string> ids;
  for (Part part : {Part::Original, Part::Thumb, Part::Preview}) {
    for (auto& [index, id] : part_blob_ids(item->data, part)) ids.push_back(std::move(id));
  }
  return ids;
}

// The join leaves out rows whose item is not in `items`. Within one item the negative indexes sort
// first, so the order is preview (-2), thumb (-1), then chunks 0, 1, 2 and so on.
VaultResult<std::vector<PendingBlob>> Vault::pending_uploads() {
  auto st = db_.prepare(
      "SELECT b.blob_id, b.file_item_id, b.size FROM blobs b JOIN items i ON i.id = b.file_item_id"
      " WHERE b.state = 'pending_upload' ORDER BY b.file_item_id, b.chunk_index");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  std::vector<PendingBlob> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(VaultError::Db(row.error()));
    if (!*row) break;
    out.push_back(PendingBlob{st->text(0), st->text(1), st->int64(2)});
  }
  return out;
}

VaultResult<void> Vault::mark_blob_uploaded(std::string_view blob_id) {
  // Only a row still waiting moves: one put back to pending meanwhile by a
  // missing-check, or dropped, stays as it is.
  auto st = db_.prepare("UPDATE blobs SET state = 'cached' WHERE blob_id = ?1 AND state = 'pending_upload'");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, blob_id);
  return db_result(st->run());
}

// Matching on the item too keeps an id that belongs to another item untouched. No transaction is
// opened here, so after an error the ids handled before it stay pending unless the caller has one
// open.
VaultResult<void> Vault::mark_blobs_pending(std::string_view item_id, const std::vector<std::string>& blob_ids) {
  auto st = db_.prepare("UPDATE blobs SET state = 'pending_upload' WHERE blob_id = ?1 AND file_item_id = ?2");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  for (const auto& id : blob_ids) {
    st->reset();
    st->bind(1, id).bind(2, item_id);
    if (auto r = st->run(); !r) return std::unexpected(VaultError::Db(r.error()));
  }
  return {};
}

// For a blob that already has a row, only the state and the access time change; item, index and
// size keep their recorded values. A row that was waiting for upload becomes cached as well.
VaultResult<void> Vault::record_downloaded_blob(std::string_view blob_id, std::string_view item_id,
                                                std::int64_t chunk_index, std::int64_t size) {
  auto st = db_.prepare(
      "INSERT INTO blobs (blob_id, file_item_id, chunk_index, size, state, last_access)"
      " VALUES (?1, ?2, ?3, ?4, 'cached', ?5)"
      " ON CONFLICT (blob_id) DO UPDATE SET state = excluded.state, last_access = excluded.last_access");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, blob_id).bind(2, item_id).bind(3, chunk_index).bind(4, size).bind(5, core::now_ms());
  return db_result(st->run());
}

// Returns false, not an error, when there is no row, when the state is anything but 'cached', or
// when the file cannot be deleted. A pending blob is refused because its local file may be the
// only copy.
VaultResult<bool> Vault::drop_cached_blob(std::string_view blob_id) {
  auto state = blob_state(db_, blob_id);
  if (!state) return std::unexpected(state.error());
  if (!*state || **state != "cached") return false;
  // The file goes before the row. If the work stops in between, the row left over names a missing
  // file, which missing_local_blobs cleans up; the other order would leave a file that no row
  // knows.
  if (!files::delete_blob(blob_dir_, blob_id)) return false;
  auto st = db_.prepare("DELETE FROM blobs WHERE blob_id = ?1 AND state = 'cached'");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, blob_id);
  if (auto r = st->run(); !r) return std::unexpected(VaultError::Db(r.error()));
  return true;
}

VaultResult<void> Vault::touch_blobs(const std::vector<std::string>& blob_ids) {
  if (blob_ids.empty()) return {};
  // One statement, one time for all; the ids are bound, only the count of
  // placeholders is written into the text.
  std::string sql = "UPDATE blobs SET last_access = ?1 WHERE blob_id IN (";
  for (std::size_t i = 0; i < blob_ids.size(); ++i) {
    if (i != 0) sql += ", ";
    // ?1 is the time, so the ids start at ?2: two ids give "IN (?2, ?3)". The bind loop below uses
    // the same offset of 2.
    sql += "?" + std::to_string(i + 2);
  }
  sql += ")";
  auto st = db_.prepare(sql);
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  st->bind(1, core::now_ms());
  for (std::size_t i = 0; i < blob_ids.size(); ++i) st->bind(static_cast<int>(i + 2), blob_ids[i]);
  return db_result(st->run());
}

VaultResult<bool> Vault::blob_registered(std::string_view blob_id) {
  auto n = count(db_, "SELECT COUNT(*) FROM blobs WHERE blob_id = ?1", blob_id);
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

// Thumb and preview rows count too, so an item is still uploading when all its chunks are done but
// a derivative waits.
VaultResult<bool> Vault::is_uploading(std::string_view item_id) {
  auto n = count(db_, "SELECT COUNT(*) FROM blobs WHERE file_item_id = ?1 AND state = 'pending_upload'", item_id);
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

// A blob counts as present only when it has both a row and a file. This is not a pure query: a
// cached row without its file is deleted on the way. A file without a row is listed as missing but
// left on disk.
VaultResult<std::vector<std::pair<std::int64_t, std::string>>> Vault::missing_local_blobs(std::string_view item_id,
                                                                                          Part part) {
  auto item = get_item(item_id);
  if (!item) return std::unexpected(item.error());
  std::vector<std::pair<std::int64_t, std::string>> missing;
  for (auto& [index, id] : part_blob_ids(item->data, part)) {
    auto state = blob_state(db_, id);
    if (!state) return std::unexpected(state.error());
    const bool on_disk = blob_file_exists(blob_dir_, id);
    if (*state && on_disk) continue;
    // A pending row stays even when its file is gone, since it is the record that the upload is
    // still outstanding.
    if (*state && **state != kPending) {
      // A cached copy that vanished is just a blob that lives on the server.
      auto st = db_.prepare("DELETE FROM blobs WHERE blob_id = ?1");
      if (!st) return std::unexpected(VaultError::Db(st.error()));
      st->bind(1, id);
      if (auto r = st->run(); !r) return std::unexpected(VaultError::Db(r.error()));
    }
    missing.emplace_back(index, std::move(id));
  }
  return missing;
}

// Shares the side effect of missing_local_blobs on stale rows. A part the item does not have
// counts as local, because nothing of it is missing.
VaultResult<bool> Vault::is_local(std::string_view item_id, Part part) {
  auto missing = missing_local_blobs(item_id, part);
  if (!missing) return std::unexpected(missing.error());
  return missing->empty();
}

// Counts files, not blobs: a file lacking one of ten chunks adds 1, just like a file lacking all
// ten. Missing thumbs and previews are not considered.
VaultResult<std::uint64_t> Vault::remote_only_files() {
  if (!unlocked_) return std::unexpected(VaultError::Locked());
  std::vector<std::string> ids;
  for (const auto& s : unlocked_->index) {
    if (s.type == ItemType::File) ids.push_back(s.id);
  }
  std::uint64_t n = 0;
  for (const auto& id : ids) {
    auto missing = missing_local_blobs(id, Part::Original);
    if (!missing) return std::unexpected(missing.error());
    if (!missing->empty()) ++n;
  }
  return n;
}

// One pass yields three separate sums. Rows of cached chunk 0 with 100 bytes, a cached thumb with
// 5 and a pending chunk with 40 give 100, 40 and 5. CASE without ELSE yields NULL, which SUM
// skips, and COALESCE turns a sum over nothing into 0.
VaultResult<CacheUsage> Vault::cache_usage() {
  auto st = db_.prepare(
      "SELECT"
      " COALESCE(SUM(CASE WHEN state = 'cached' AND chunk_index >= 0 THEN size END), 0),"
      " COALESCE(SUM(CASE WHEN state = 'pending_upload' THEN size END), 0),"
      " COALESCE(SUM(CASE WHEN state = 'cached' AND chunk_index < 0 THEN size END), 0)"
      " FROM blobs");
  if (!st) return std::unexpected(VaultError::Db(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(VaultError::Db(row.error()));
  if (!*row) return CacheUsage{};
  // The values are filled in by position, so the column order of the query and the field order of
  // CacheUsage must change together.
  return CacheUsage{non_negative(st->int64(0)), non_negative(st->int64(1)), non_negative(st->int64(2))};
}

// Frees whole files, least recently used first, until the cached original chunks fit `limit`, and
// returns the bytes freed. Thumbs, previews and pending blobs are neither counted nor removed.
// With a limit of 100 and files of 60, 50 and 40 bytes, oldest first, usage falls from 150 to 90
// after the first and the loop stops with 60 freed. `keep` holds item ids.
VaultResult<std::uint64_t> Vault::evict_cache(std::uint64_t limit, const std::vector<std::string>& keep) {
  auto link = remote();
  if (!link) return std::unexpected(link.error());
  // Without a server the local copy is the only one: never evict it.
  if (!*link) return 0;
  auto usage_now = cache_usage();
  if (!usage_now) return std::unexpected(usage_now.error());
  std::uint64_t usage = usage_now->cached_bytes;
  if (usage <= limit) return 0;

  struct Candidate {
    std::string item_id;
    std::uint64_t bytes;
  };
  std::vector<Candidate> files;
  {
    // MAX makes a file as recent as its latest used chunk, so reading one part of a large file
    // protects all of it.
    auto st = db_.prepare(
        "SELECT file_item_id, MAX(last_access) AS last, SUM(size) FROM blobs"
        " WHERE state = 'cached' AND chunk_index >= 0 GROUP BY file_item_id ORDER BY last ASC");
    if (!st) return std::unexpected(VaultError::Db(st.error()));
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(VaultError::Db(row.error()));
      if (!*row) break;
      files.push_back(Candidate{st->opt_text(0).value_or(""), non_negative(st->int64(2))});
    }
  }

  std::uint64_t freed = 0;
  for (const auto& file : files) {
    // The limit is checked between files only. Once a file is begun all its cached chunks are
    // tried, which may take usage well below the limit.
    if (usage <= limit) break;
    if (std::ranges::find(keep, file.item_id) != keep.end()) continue;
    auto offline = device_local(file.item_id, "offline");
    if (!offline) return std::unexpected(offline.error());
    // Skipped files still count towards usage, so the result can stay above the limit when kept
    // and offline items fill the cache.
    if (*offline) continue;

    // The ids are read out completely first, so that no SELECT on `blobs` is still being stepped
    // while rows of that table are deleted.
    std::vector<std::pair<std::string, std::uint64_t>> blobs;
    {
      auto st = db_.prepare(
          "SELECT blob_id, size FROM blobs WHERE file_item_id = ?1 AND state = 'cached' AND chunk_index >= 0");
      if (!st) return std::unexpected(VaultError::Db(st.error()));
      st->bind(1, file.item_id);
      for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(VaultError::Db(row.error()));
        if (!*row) break;
        blobs.emplace_back(st->text(0), non_negative(st->int64(1)));
      }
    }
    auto del = db_.prepare("DELETE FROM blobs WHERE blob_id = ?1");
    if (!del) return std::unexpected(VaultError::Db(del.error()));
    for (const auto& [id, size] : blobs) {
      // A file that cannot be removed keeps its row: dropping the row would
      // report the space freed and leave the file behind for good.
      if (!files::delete_blob(blob_dir_, id)) continue;
      del->reset();
      del->bind(1, id);
      if (auto r = del->run(); !r) return std::unexpected(VaultError::Db(r.error()));
      freed += size;
      // The subtraction stops at 0 because an unsigned value would wrap to a huge number and keep
      // the eviction going.
      usage = usage > size ? usage - size : 0;
    }
  }
  return freed;
}

}  // namespace zq::vault
