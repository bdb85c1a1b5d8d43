// Import of another local vault: every item under a new id, groups joined by
// kind and name, file blobs re-sealed for their new items, device-local
// values resealed, all written in one transaction.
#include <algorithm>
#include <set>

#include "internal.hpp"
#include "zq/core/blob.hpp"
#include "zq/core/text_case.hpp"
#include "zq/core/time.hpp"
#include "zq/core/unicode.hpp"
#include "zq/core/uuid.hpp"
#include "zq/core/vault.hpp"
#include "zq/proto/b64.hpp"

namespace zq::vault {
namespace {

namespace fs = std::filesystem;
using core::sql::Transaction;
using files::Part;

std::string normalized_name(std::string_view name) { return core::to_lower(core::trim_white_space(name)); }

// The text member `key` of an object body, or "".
std::string text_member(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) return "";
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

bool blob_file_exists(const fs::path& dir, const std::string& blob_id) {
  const auto path = files::blob_path(dir, blob_id);  // never a path for a non-UUID id
  if (!path) return false;
  std::error_code ec;
  return fs::is_regular_file(*path, ec);
}

// Every chunk of the original is a text naming a blob present in `dir`.
bool chunks_complete(const nlohmann::json& body, const fs::path& dir) {
  if (!body.is_object()) return false;
  auto it = body.find("chunks");
  if (it == body.end() || !it->is_array()) return false;
  return std::ranges::all_of(*it, [&](const nlohmann::json& e) {
    return e.is_string() && blob_file_exists(dir, e.get_ref<const std::string&>());
  });
}

VaultResult<std::vector<std::uint8_t>> read_blob(const fs::path& dir, const std::string& blob_id) {
  auto bytes = files::read_blob(dir, blob_id);
  if (bytes) return std::move(*bytes);
  const files::FileError& e = bytes.error();
  if (e.kind == files::FileError::Kind::Io) return std::unexpected(VaultError::Io(e.io.message()));
  if (e.kind == files::FileError::Kind::NotLocal) {
    return std::unexpected(VaultError::Io(std::make_error_code(std::errc::no_such_file_or_directory).message()));
  }
  // Larger than any blob we write (or not a blob id): refused unread.
  return std::unexpected(VaultError::Io(std::make_error_code(std::errc::file_too_large).message()));
}

struct Chunk {
  std::string blob_id;
  std::int64_t index = 0;
};

// Opens each chunk of one part of the source item and seals it again for the
// new item under a new blob id; position p of n keeps its index and flag.
VaultResult<void> reseal_part(const fs::path& source_dir, const fs::path& target_dir,
                              const crypto::Key32& file_key, Part part, std::string_view source_id,
                              std::string_view new_id, const std::vector<Chunk>& chunks,
                              std::vector<std::string>& written, std::vector<ImportedBlob>& out) {
  const std::string from = files::aad_id(part, source_id);
  const std::string to = files::aad_id(part, new_id);
  for (std::size_t p = 0; p < chunks.size(); ++p) {
    const bool final_chunk = p + 1 == chunks.size();
    auto sealed = read_blob(source_dir, chunks[p].blob_id);
    if (!sealed) return std::unexpected(sealed.error());
    // Padding included: the new blob has the same size as the old one.
    auto plain = crypto::open_chunk(file_key, from, p, final_chunk, *sealed);
    if (!plain) return std::unexpected(VaultError::Crypto(plain.error()));
    auto resealed = crypto::seal(file_key, crypto::Aad::chunk(to, p, final_chunk), plain->span());
    if (!resealed) return std::unexpected(VaultError::Crypto(resealed.error()));
    std::string id = files::new_blob_id();
    if (auto w = files::write_blob(target_dir, id, *resealed); !w) {
      return std::unexpected(VaultError::Io(w.error().message()));
    }
    written.push_back(id);
    out.push_back(ImportedBlob{std::move(id), chunks[p].index, resealed->size()});
  }
  return {};
}

}  // namespace

std::string group_stable_key(std::string_view kind, std::string_view name) {
  std::string key = "group";
  key.push_back('\0');
  key.append(kind);
  key.push_back('\0');
  key.append(normalized_name(name));
  return key;
}

void remap(nlohmann::json& value, const std::map<std::string, std::string>& id_map) {
  if (id_map.empty()) return;
  if (value.is_string()) {
    if (auto it = id_map.find(value.get_ref<const std::string&>()); it != id_map.end()) value = it->second;
  } else if (value.is_array() || value.is_object()) {
    for (auto& child : value) remap(child, id_map);
  }
}

VaultResult<std::vector<ImportedBlob>> rekey_file(Vault& source, const fs::path& target_blob_dir,
                                                  const crypto::Key32& source_key,
                                                  const crypto::Key32& target_key,
                                                  std::string_view source_id, std::string_view new_id,
                                                  nlohmann::json& body, std::vector<std::string>& written) {
  if (!body.is_object()) return std::unexpected(VaultError::Corrupt("file item"));
  auto fk = body.find("file_key");
  if (fk == body.end() || !fk->is_string()) return std::unexpected(VaultError::Corrupt("file_key"));
  auto wrapped = proto::b64::decode(fk->get_ref<const std::string&>());
  if (!wrapped) return std::unexpected(VaultError::Corrupt("file_key"));
  auto file_key = Vault::unwrap_key(source_key, crypto::Aad::file_key(source_id),
                                    std::span<const std::uint8_t>(wrapped->data(), wrapped->size()));
  if (!file_key) return std::unexpected(file_key.error());
  // The file key itself stays: only its wrapping changes owner.
  auto rewrapped = crypto::seal(target_key, crypto::Aad::file_key(new_id), file_key->bytes());
  if (!rewrapped) return std::unexpected(VaultError::Crypto(rewrapped.error()));
  body["file_key"] = proto::b64::encode(*rewrapped);

  const fs::path& source_dir = source.blob_dir();
  std::vector<ImportedBlob> out;

  if (auto it = body.find("chunks"); it != body.end() && it->is_array()) {
    std::vector<Chunk> chunks;
    for (auto& [index, id] : part_blob_ids(body, Part::Original)) chunks.push_back(Chunk{std::move(id), index});
    const std::size_t first = out.size();
    if (auto r = reseal_part(source_dir, target_blob_dir, *file_key, Part::Original, source_id, new_id, chunks,
                             written, out);
        !r) {
      return std::unexpected(r.error());
    }
    nlohmann::json ids = nlohmann::json::array();
    for (std::size_t i = first; i < out.size(); ++i) ids.push_back(out[i].blob_id);
    body["chunks"] = std::move(ids);
  }

  for (Part part : {Part::Thumb, Part::Preview}) {
    const char* key = part == Part::Thumb ? "thumb" : "preview";
    auto parts = part_blob_ids(body, part);
    if (parts.empty()) continue;  // absent, or an object without a text blob: unchanged
    auto& [index, blob_id] = parts.front();
    if (!blob_file_exists(source_dir, blob_id)) {
      body.erase(key);
      continue;
    }
    const std::size_t first = out.size();
    if (auto r = reseal_part(source_dir, target_blob_dir, *file_key, part, source_id, new_id,
                             {Chunk{blob_id, index}}, written, out);
        !r) {
      return std::unexpected(r.error());
    }
    body[key]["blob"] = out[first].blob_id;
  }
  return out;
}

VaultResult<ImportReport> Vault::import_from(Vault& source) {
  if (!source.unlocked_) return std::unexpected(VaultError::Locked());
  if (!unlocked_) return std::unexpected(VaultError::Locked());
  const crypto::Key32 source_key = source.unlocked_->key;
  const crypto::Key32 target_key = unlocked_->key;

  // Rows of types a newer version wrote cannot be read, remapped or sealed
  // again here: they are passed over (and counted) on both sides, so that
  // one of them never stops the import of everything else.
  auto source_items = source.load_items(source_key, /*skip_unknown_types=*/true);
  if (!source_items) return std::unexpected(source_items.error());
  auto target_items = load_items(target_key, /*skip_unknown_types=*/true);
  if (!target_items) return std::unexpected(target_items.error());

  ImportReport report;
  {
    auto st = source.db_.prepare("SELECT COUNT(*) FROM items WHERE NOT " + known_item_types_sql());
    if (!st) return std::unexpected(VaultError::Db(st.error()));
    auto row = st->step();
    if (!row) return std::unexpected(VaultError::Db(row.error()));
    report.skipped_unknown = *row ? static_cast<std::uint64_t>(st->int64(0)) : 0;
  }
  if (report.skipped_unknown > 0) report_unknown_rows("not imported", report.skipped_unknown);

  // ---- Mapping: decide for every source item what it becomes.
  // Every id of the target is taken, also those of rows passed over above.
  std::set<std::string> taken;
  {
    auto st = db_.prepare("SELECT id FROM items");
    if (!st) return std::unexpected(VaultError::Db(st.error()));
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(VaultError::Db(row.error()));
      if (!*row) break;
      taken.insert(st->text(0));
    }
  }
  std::set<std::string> skip;
  for (const auto& item : *source_items) {
    std::optional<std::string> new_id;
    if (item.type == ItemType::File) {
      if (!chunks_complete(item.data, source.blob_dir_)) {
        ++report.skipped_files;
        skip.insert(item.id);
        continue;
      }
    } else if (item.type == ItemType::Group && !item.deleted) {
      const std::string kind = text_member(item.data, "kind");
      const std::string name = normalized_name(text_member(item.data, "name"));
      auto match = std::ranges::find_if(*target_items, [&](const Item& t) {
        return t.type == ItemType::Group && !t.deleted && text_member(t.data, "kind") == kind &&
               normalized_name(text_member(t.data, "name")) == name;
      });
      if (match != target_items->end()) {
        report.id_map[item.id] = match->id;
        ++report.merged_groups;
        skip.insert(item.id);
        continue;
      }
      std::string candidate = stable_id(group_stable_key(kind, text_member(item.data, "name")));
      if (!taken.contains(candidate)) new_id = std::move(candidate);
    }
    if (!new_id) new_id = core::uuid_v7();
    taken.insert(*new_id);
    report.id_map[item.id] = *new_id;
  }

  // ---- Writing: one transaction; blob files are removed again on failure.
  const std::int64_t now = core::now_ms();
  std::vector<std::string> written;
  auto write = [&]() -> VaultResult<void> {
    auto tx = Transaction::begin(db_);
    if (!tx) return std::unexpected(VaultError::Db(tx.error()));

    auto insert_item = db_.prepare(
        "INSERT INTO items (id, type, ciphertext, revision, updated_at, deleted, dirty)"
        " VALUES (?1, ?2, ?3, 0, ?4, ?5, 1)");
    if (!insert_item) return std::unexpected(VaultError::Db(insert_item.error()));
    auto insert_blob = db_.prepare(
        "INSERT INTO blobs (blob_id, file_item_id, chunk_index, size, state, last_access)"
        " VALUES (?1, ?2, ?3, ?4, 'pending_upload', ?5)");
    if (!insert_blob) return std::unexpected(VaultError::Db(insert_blob.error()));

    for (const auto& item : *source_items) {
      if (skip.contains(item.id)) continue;
      const std::string& new_id = report.id_map.at(item.id);
      nlohmann::json body = item.data;
      remap(body, report.id_map);
      if (item.type == ItemType::File) {
        auto blobs = rekey_file(source, blob_dir_, source_key, target_key, item.id, new_id, body, written);
        if (!blobs) return std::unexpected(blobs.error());
        for (const auto& b : *blobs) {
          insert_blob->reset();
          insert_blob->bind(1, b.blob_id).bind(2, new_id).bind(3, b.chunk_index)
              .bind(4, static_cast<std::int64_t>(b.size)).bind(5, now);
          if (auto r = insert_blob->run(); !r) return std::unexpected(VaultError::Db(r.error()));
        }
      }
      auto sealed = encrypt_item(target_key, new_id, item.type, body);
      if (!sealed) return std::unexpected(sealed.error());
      insert_item->reset();
      insert_item->bind(1, new_id).bind(2, item_type_name(item.type)).bind(3, std::span<const std::uint8_t>(*sealed))
          .bind(4, item.updated_at).bind(5, item.deleted ? 1 : 0);
      if (auto r = insert_item->run(); !r) return std::unexpected(VaultError::Db(r.error()));
      ++report.imported;
    }

    // Device-local values follow their items; those of items not imported
    // (skipped files) are dropped, existing values here are kept.
    auto read_local = source.db_.prepare("SELECT item_id, key, value FROM device_local");
    if (!read_local) return std::unexpected(VaultError::Db(read_local.error()));
    auto insert_local = db_.prepare(
        "INSERT INTO device_local (item_id, key, value) VALUES (?1, ?2, ?3)"
        " ON CONFLICT (item_id, key) DO NOTHING");
    if (!insert_local) return std::unexpected(VaultError::Db(insert_local.error()));
    for (;;) {
      auto row = read_local->step();
      if (!row) return std::unexpected(VaultError::Db(row.error()));
      if (!*row) break;
      const std::string item_id = read_local->text(0);
      auto mapped = report.id_map.find(item_id);
      if (mapped == report.id_map.end()) continue;
      const std::string key = read_local->text(1);
      auto plain = crypto::open(source_key, crypto::Aad::device_local(item_id, key), read_local->blob(2));
      if (!plain) return std::unexpected(VaultError::Crypto(plain.error()));
      auto sealed = crypto::seal(target_key, crypto::Aad::device_local(mapped->second, key), plain->span());
      if (!sealed) return std::unexpected(VaultError::Crypto(sealed.error()));
      insert_local->reset();
      insert_local->bind(1, mapped->second).bind(2, key).bind(3, std::span<const std::uint8_t>(*sealed));
      if (auto r = insert_local->run(); !r) return std::unexpected(VaultError::Db(r.error()));
    }

    // The installation id names this device to the secret-file feature; read
    // the column itself, as asking the source would create one there.
    auto read_install = source.db_.prepare("SELECT install_id FROM account LIMIT 1");
    if (!read_install) return std::unexpected(VaultError::Db(read_install.error()));
    auto row = read_install->step();
    if (!row) return std::unexpected(VaultError::Db(row.error()));
    if (*row && !read_install->is_null(0)) {
      auto st = db_.prepare("UPDATE account SET install_id = ?1");
      if (!st) return std::unexpected(VaultError::Db(st.error()));
      st->bind(1, read_install->text(0));
      if (auto r = st->run(); !r) return std::unexpected(VaultError::Db(r.error()));
    }
    return db_result(tx->commit());
  };

  if (auto r = write(); !r) {
    // The transaction rolled back when `write` returned; take the files too.
    for (const auto& id : written) files::remove_blob(blob_dir_, id);
    return std::unexpected(r.error());
  }
  if (auto r = rebuild_index(); !r) return std::unexpected(r.error());
  return report;
}

}  // namespace zq::vault
