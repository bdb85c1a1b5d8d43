#pragma once
// Types and helpers of the vault's bookkeeping of file blobs and of the
// import of another vault (the methods themselves are members of Vault).
//
// A file item's body names its blobs: `chunks` (the original's chunk blob
// ids in order), `thumb` and `preview` (derivative objects with a `blob`),
// and holds the file key sealed under the vault key (`file_key`). The
// `blobs` table has one row per blob present (or expected) on this device:
// its chunk index (0, 1, ... for the original, -1 thumbnail, -2 preview),
// stored size, state ("pending_upload" or "cached") and last access time.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <zq/core/blob.hpp>
#include <zq/core/crypto/keys.hpp>
#include <zq/core/vault_error.hpp>

namespace zq::vault {

// A stored thumbnail or preview of a file item.
struct Derivative {
  std::string blob;              // blob id
  std::string mime;
  std::uint64_t stored_size = 0;  // byte length of the blob file (the `blobs` row)
  std::uint64_t size = 0;         // plaintext length (the body)
  std::uint32_t w = 0;
  std::uint32_t h = 0;
};

// One blob waiting for upload.
struct PendingBlob {
  std::string blob_id;
  std::string file_item_id;
  std::int64_t size = 0;  // stored bytes
};

// Byte totals of the local blob store (sums of the `size` column).
struct CacheUsage {
  std::uint64_t cached_bytes = 0;   // "cached" chunks of originals (index >= 0)
  std::uint64_t pending_bytes = 0;  // every "pending_upload" row
  std::uint64_t derived_bytes = 0;  // "cached" thumbnails and previews (index < 0)

  friend bool operator==(const CacheUsage&, const CacheUsage&) = default;
};

// (chunk index, blob id) of the blobs a body names for `part`. Original: the
// text elements of `chunks`, each with its position in the array (other
// elements are skipped but keep their position). Thumb / preview: the text
// `blob` of `thumb` / `preview`, index -1 / -2. Anything missing or of
// another type gives nothing.
std::vector<std::pair<std::int64_t, std::string>> part_blob_ids(const nlohmann::json& body,
                                                                files::Part part);

// {"blob", "size", "w", "h", "mime"} of a derivative, as stored in the body.
nlohmann::json derivative_json(const Derivative& d);

// ---- Import of another vault ------------------------------------------------

struct ImportReport {
  std::map<std::string, std::string> id_map;  // source id -> id in this vault
  std::uint64_t imported = 0;                 // source items written
  std::uint64_t merged_groups = 0;            // source groups joined to existing ones
  std::uint64_t skipped_files = 0;            // file items with a chunk blob missing
  std::uint64_t skipped_unknown = 0;          // source rows of types a newer version wrote
};

// "group", NUL, kind, NUL, then the name with Unicode white space trimmed at
// both ends and lower-cased (root locale). Deterministic group ids derive
// from it.
std::string group_stable_key(std::string_view kind, std::string_view name);

// Replaces, anywhere in `value` (array elements and object member values at
// any depth), every text equal to a key of `id_map` by its mapped id. Object
// keys, numbers and texts that merely contain an id are left alone.
void remap(nlohmann::json& value, const std::map<std::string, std::string>& id_map);

// A blob written for an imported file: its new id, chunk index and stored size.
struct ImportedBlob {
  std::string blob_id;
  std::int64_t chunk_index = 0;
  std::uint64_t size = 0;
};

class Vault;

// Re-keys one file item of `source` for this vault under `new_id`: the file
// key is resealed under `target_key` for the new id (in `body`), and every
// chunk, thumbnail and preview blob is opened with the source's associated
// data and sealed again for the new id under a new blob id in
// `target_blob_dir`. A missing thumbnail or preview blob drops that member
// from `body`. Every blob file written is appended to `written` as soon as it
// exists, so that the caller can remove them all after a failure.
VaultResult<std::vector<ImportedBlob>> rekey_file(Vault& source,
                                                  const std::filesystem::path& target_blob_dir,
                                                  const crypto::Key32& source_key,
                                                  const crypto::Key32& target_key,
                                                  std::string_view source_id, std::string_view new_id,
                                                  nlohmann::json& body,
                                                  std::vector<std::string>& written);

}  // namespace zq::vault

namespace zq::files {

// The whole decrypted content of one part of a file item, for showing it.
// Takes `vault_mutex` (the application's vault lock) only to build the
// handle and, afterwards, to mark the blobs as just used (for the cache's
// least-recently-used order); the decryption itself runs unlocked. An empty
// `vault` slot gives FileError::Vault carrying VaultError::NotInitialized;
// vault errors come back as FileError::Vault.
std::expected<core::SecretBytes, FileError> read(std::mutex& vault_mutex,
                                                 std::unique_ptr<vault::Vault>& vault,
                                                 std::string_view item_id, Part part);

// After a read of `handle`'s part failed with FileError::Crypto or
// Integrity: opens each of its chunks again and drops the downloaded copies
// (Vault::drop_cached_blob) of those that do not open, so the next read
// fetches them anew. Takes `vault_mutex` only around each drop. Returns how
// many were dropped; failures to drop are left for a later read.
std::size_t drop_damaged(std::mutex& vault_mutex, std::unique_ptr<vault::Vault>& vault,
                         const std::filesystem::path& dir, const FileHandle& handle);

}  // namespace zq::files
