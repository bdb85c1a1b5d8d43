#pragma once
// `Vault`: the one handle on an open vault database.
//
// A vault is a SQLite file (normally `vault.db`) with a `blobs` folder beside
// it. The handle holds the connection, the account row and, while unlocked,
// the vault key and the decrypted summaries of every item (the index), from
// which listing and search are answered without touching the database.
//
// States: opened -> locked; create / unlock_* / recover -> unlocked;
// lock() or destruction wipes the key and drops the index.
//
// Threading: a Vault does no locking of its own. The application keeps it
// behind one mutex and calls every operation with that mutex held; the
// handle may be moved (std::optional, std::unique_ptr) but is not copyable.
//
// Writes follow the sync rules: every change of an item's body or trash flag
// sets `updated_at` to now and `dirty` to 1 and never changes `revision`;
// history rows and device-local values leave the item row alone.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <zq/core/crypto.hpp>
#include <zq/core/item.hpp>
#include <zq/core/secret_bytes.hpp>
#include <zq/core/sqlite.hpp>
#include <zq/core/summary.hpp>
#include <zq/core/vault_error.hpp>
#include <zq/core/vault_files.hpp>
#include <zq/core/vault_sync.hpp>

namespace zq::vault {

// The latest schema version (`PRAGMA user_version`) this program writes.
inline constexpr int kSchemaVersion = 6;

// Sets WAL, foreign keys and secure delete, then brings the schema up to
// kSchemaVersion in one transaction. A newer file is left unchanged; a
// failed migration leaves the file at the version it had.
core::sql::Result<void> migrate(core::sql::Db& db);

// The blobs folder of a vault database: its parent folder joined with
// "blobs" ("./blobs" when the path has no folder part).
std::filesystem::path blob_dir_for(const std::filesystem::path& db_path);

// The account columns read at opening.
struct Account {
  std::string id;  // UUID v7 text
  crypto::KdfParams kdf_params;
  std::vector<std::uint8_t> salt;  // 16 bytes
  std::vector<std::uint8_t> wrapped_vault_key;
  std::optional<std::vector<std::uint8_t>> wrapped_by_recovery;
  std::vector<std::uint8_t> key_check;
  std::int64_t last_password_unlock_at = 0;
};

struct CreatedVault;
struct IndexChange;  // the vault's own, for keeping the index in step with sync

class Vault {
 public:
  // ---- Opening and creating ------------------------------------------

  // Opens an existing vault, locked. A missing file gives NotInitialized
  // (and nothing is created); a file that cannot be examined gives Io; a
  // file without account row gives NotInitialized; a damaged kdf_params
  // gives Corrupt("kdf_params").
  static VaultResult<Vault> open(const std::filesystem::path& db_path);

  // Creates the account in a new (or account-less) database and returns the
  // unlocked vault with its Secret Key and, when asked for, a recovery code.
  // The caller shows both once; the vault keeps neither. AlreadyExists when
  // the file already holds an account (which stays untouched).
  static VaultResult<CreatedVault> create(const std::filesystem::path& db_path,
                                          std::string_view password,
                                          std::optional<std::string> email,
                                          const crypto::KdfParams& params, bool with_recovery);

  Vault(Vault&&) noexcept;
  Vault& operator=(Vault&&) noexcept;
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;
  ~Vault();

  // ---- Unlocking and locking -----------------------------------------

  // Master password + Secret Key. Falls back to `remote_wrapped_vault_key`
  // (a password changed on another device) and promotes it on success.
  VaultResult<void> unlock_with_password(std::string_view password,
                                         const crypto::SecretKey& secret_key);
  // Unwraps the recovery copy, sets `new_password` and unlocks. The
  // recovery code stays valid.
  VaultResult<void> recover(const crypto::RecoveryCode& code, const crypto::SecretKey& secret_key,
                            std::string_view new_password);
  // A vault key obtained elsewhere (biometric unlock, account switch). It
  // must open the key check, else WrongCredentials; consumed either way.
  VaultResult<void> unlock_with_vault_key(crypto::Key32 key);
  // Wipes the key and drops the index. Never fails; harmless when locked.
  void lock() noexcept;
  bool is_unlocked() const noexcept { return unlocked_.has_value(); }

  // This installation's id, made and stored on first use. Works while locked.
  VaultResult<std::string> install_id();
  // A deterministic id (UUID v5) for `key` within this account: the same on
  // every device of the account, different across accounts. Works while locked.
  std::string stable_id(std::string_view key) const;

  // ---- Access for the rest of the vault library ----------------------

  VaultResult<const crypto::Key32*> vault_key() const;
  const Account& account() const noexcept { return account_; }
  core::sql::Db& db() noexcept { return db_; }
  const std::filesystem::path& blob_dir() const noexcept { return blob_dir_; }
  // The summary index (every item, trashed ones included); null while locked.
  const std::vector<ItemSummary>* index() const noexcept;

  // Internal steps shared with the account-key code.
  // Opens `envelope` and expects exactly 32 bytes (else CryptoError::Format).
  static VaultResult<crypto::Key32> unwrap_key(const crypto::Key32& kek, const crypto::Aad& aad,
                                               std::span<const std::uint8_t> envelope);
  // Loads every item with `key`, builds the index and installs both.
  VaultResult<void> finish_unlock(crypto::Key32 key);
  // Wraps `key` under a new password (same salt and parameters) and stores it.
  VaultResult<void> rewrap_with_password(const crypto::Key32& key, std::string_view new_password,
                                         const crypto::SecretKey& secret_key);

  // ---- Items -------------------------------------------------------------

  VaultResult<Item> get_item(std::string_view id);
  // New item with a fresh UUID v7 id.
  VaultResult<ItemSummary> create_item(ItemType type, const nlohmann::json& data);
  // New item with the given id; an existing id fails with Db (constraint).
  VaultResult<ItemSummary> create_item_with_id(std::string_view id, ItemType type,
                                               const nlohmann::json& data);
  // Replaces the body; the stored version goes to the history (max 10 kept).
  VaultResult<ItemSummary> update_item(std::string_view id, const nlohmann::json& data);
  VaultResult<void> delete_item(std::string_view id);   // to the trash
  VaultResult<void> restore_item(std::string_view id);  // out of the trash
  VaultResult<void> set_deleted(std::string_view id, bool deleted);
  // Deletes the item, its history, device-local values, blob rows and
  // (after the database commit) its blob files. A missing id succeeds.
  VaultResult<void> purge_item(std::string_view id);
  // Stores `data` as an extra history version (revision -1); the item row
  // and the index stay as they are.
  VaultResult<void> archive_version(std::string_view id, const nlohmann::json& data);
  // The text of one top-level string member of the body, in a wiped buffer;
  // NotFound when missing or not a string.
  VaultResult<core::SecretBytes> reveal_field(std::string_view id, std::string_view name);

  // Every item row, decrypted with `key`, in row order. A stored type name
  // this program does not know fails it with Corrupt("item type").
  VaultResult<std::vector<Item>> load_all(const crypto::Key32& key);
  // Rebuilds the index from the database. Like unlocking, it skips rows of
  // unknown types (leaving them untouched), so an item type written by a
  // newer program never locks the user out of the whole vault.
  VaultResult<void> rebuild_index();
  // Replaces the first index entry with the same id; otherwise does nothing.
  void replace_in_index(ItemSummary summary);
  // Deletes the item's blob rows, then their files (file errors ignored).
  VaultResult<void> remove_local_blobs(std::string_view id);

  static VaultResult<std::vector<std::uint8_t>> encrypt_item(const crypto::Key32& key,
                                                             std::string_view id, ItemType type,
                                                             const nlohmann::json& data);
  static VaultResult<nlohmann::json> decrypt_item(const crypto::Key32& key, std::string_view id,
                                                  ItemType type,
                                                  std::span<const std::uint8_t> sealed);
  // Copies the item's current row into its history with `replaced_at` and
  // prunes the history to 10 rows; runs inside the caller's transaction.
  static VaultResult<void> push_history(core::sql::Db& db, std::string_view item_id,
                                        std::int64_t replaced_at);

  // ---- Device-local values (never synchronised) -------------------------

  VaultResult<std::optional<std::string>> device_local(std::string_view item_id,
                                                       std::string_view key);
  // Stores `value`, or removes the row when none (removal works while locked).
  VaultResult<void> set_device_local(std::string_view item_id, std::string_view key,
                                     const std::optional<std::string>& value);

  // ---- Listing and search (from the index only) -------------------------

  // Live items of `type`, or of the default types when none; newest first.
  VaultResult<std::vector<ItemSummary>> list(std::optional<ItemType> type) const;
  // Trashed items of every type; newest first.
  VaultResult<std::vector<ItemSummary>> list_trash() const;
  // Live items of the default types containing every white-space separated
  // term (case-insensitive); titles starting with the first term first, then
  // newest first. A blank query lists like list(nullopt).
  VaultResult<std::vector<ItemSummary>> search(std::string_view query) const;

  // ---- Account keys shared with the sync server (account_keys.cpp) ------
  // None needs the vault key in memory: they work locked or unlocked and
  // leave the lock state alone. Argon2id runs once (twice for a password
  // change): call them off the UI thread.

  // The key that stands in for the password towards the server. Proves
  // password and Secret Key on the way (WrongCredentials when
  // `wrapped_vault_key` does not open; the remote copy is not tried).
  VaultResult<crypto::Key32> derive_auth_key(std::string_view password,
                                             const crypto::SecretKey& secret_key) const;
  // What registration uploads, with the authentication key.
  VaultResult<RegisterMaterial> register_material(std::string_view password,
                                                  const crypto::SecretKey& secret_key) const;
  // A new device's vault from the server's account bundle, unlocked and
  // without items. The keys and the key check are proved before the file
  // is touched; AlreadyExists when the file already holds an account.
  static VaultResult<Vault> create_from_bundle(const std::filesystem::path& db_path,
                                               const proto::AccountBundle& bundle,
                                               std::string_view password,
                                               const crypto::SecretKey& secret_key);
  // The same with a master key the caller derived from the bundle's own
  // salt and parameters (a login that derived it once already).
  static VaultResult<Vault> create_from_bundle(const std::filesystem::path& db_path,
                                               const proto::AccountBundle& bundle,
                                               const crypto::MasterKey& master);
  // Keeps the bundle's wrapped key as `remote_wrapped_vault_key` when it is
  // this account's and differs from ours; clears it otherwise.
  VaultResult<void> update_from_bundle(const proto::AccountBundle& bundle);
  // The two authentication keys and the vault key wrapped under the new
  // password. Writes nothing: commit_wrapped_vault_key does, once the
  // server (if any) has taken the change.
  VaultResult<PasswordChange> prepare_password_change(std::string_view old_password,
                                                      std::string_view new_password,
                                                      const crypto::SecretKey& secret_key) const;
  VaultResult<void> commit_wrapped_vault_key(std::vector<std::uint8_t> wrapped);

  // ---- Synchronisation, the vault's side (sync_side.cpp) ----------------
  // The sync client calls these with the vault mutex held around each step
  // and released during transfers. None announces a change.

  // The server link; none while `server_url` or `device_id` is NULL.
  VaultResult<std::optional<RemoteInfo>> remote();
  VaultResult<std::int64_t> last_seen_revision();
  // Up to `limit` dirty, pushable rows, oldest change first, as push
  // records. Writes nothing; the rows stay dirty until apply_push. Rows of
  // item types this program does not know (a newer version wrote them) are
  // never pushable here: they are passed over, counted in the log once per
  // handle, and left dirty for a version that knows them.
  VaultResult<std::vector<proto::PushItem>> prepare_push(std::int64_t limit);
  // Whether any dirty row may be pushed now: exactly when prepare_push
  // would return something, so a sync loop never spins on a row it cannot
  // push (held-back files, unknown types).
  VaultResult<bool> has_pending_changes();
  // The server's answer to `pushed`, in the server's order: accepted rows
  // take the new revision (and turn clean unless edited meanwhile), the
  // server copies of conflicts are applied like pulled records.
  VaultResult<ApplyStats> apply_push(const std::vector<proto::PushItem>& pushed,
                                     const std::vector<proto::PushResult>& results);
  // One pulled page; then last_seen_revision = max(itself, cursor). A
  // record that does not open is set aside, sealed as received (its id
  // logged, counted in set_aside), and a later good version of it replaces
  // it; so is each of the page's `unread` elements (those that did not read
  // as records, at their places among `items`). Any other failing record
  // stops the page with the cursor unmoved; the records applied before it
  // stay, and visible.
  VaultResult<ApplyStats> apply_pull(const std::vector<proto::SyncItem>& items,
                                     std::int64_t cursor,
                                     const std::vector<proto::UnreadItem>& unread);
  VaultResult<ApplyStats> apply_pull(const std::vector<proto::SyncItem>& items,
                                     std::int64_t cursor);
  // How many pulled records are set aside because they did not open or
  // did not read.
  VaultResult<std::uint64_t> set_aside_count();
  // One server record in its own transaction: inserted, ignored when not
  // newer, replacing a clean row, or merged with a dirty one. True when the
  // merge reported a conflict. The index is not touched (callers rebuild it).
  VaultResult<bool> apply_remote(const proto::SyncItem& item);
  // Unlinks: forgets the link and the cursor, and marks every item and
  // every cached blob as not yet on any server.
  VaultResult<void> clear_remote();

  // ---- File blobs (blobs.cpp) -----------------------------------------------
  // The caller holds the vault mutex; nothing here emits events or touches
  // the network. Blob files are read and written by the blob store
  // (zq/core/blob.hpp) outside the lock; these methods keep the books.

  // Records a new file item whose blobs the caller has already written: seals
  // `file_key` into the body under the vault key, sets "size", "sha256",
  // "file_key", "chunks", "thumb", "preview" (absent ones removed, as is
  // every null member) and "imported_at" (unless already set), inserts one
  // "pending_upload" row per blob and the item in one transaction. On
  // failure no item and no row remain; when every row could be written (so
  // the ids were free) the blob files are removed too, otherwise removing
  // them is the caller's task.
  VaultResult<ItemSummary> add_file(std::string_view item_id, const crypto::Key32& file_key,
                                    const files::EncryptedFile& enc, nlohmann::json body,
                                    const std::optional<Derivative>& thumb,
                                    const std::optional<Derivative>& preview);
  // What reading one part needs. NotFound for an unknown item, an item that
  // is not a file or a part it does not have; Corrupt("file_key") or
  // Corrupt("file size") for a damaged body; Crypto when the key does not
  // unwrap to 32 bytes.
  VaultResult<files::FileHandle> file_handle(std::string_view item_id, files::Part part);
  // Chunk ids in order, then the thumbnail's, then the preview's.
  VaultResult<std::vector<std::string>> file_blob_ids(std::string_view item_id);
  // Rows in state "pending_upload" of items that exist, by item id, then
  // chunk index (derivatives first).
  VaultResult<std::vector<PendingBlob>> pending_uploads();
  // The row goes from "pending_upload" to "cached"; a row in another state,
  // or none, is left as it is.
  VaultResult<void> mark_blob_uploaded(std::string_view blob_id);
  // Those of the item's rows go back to "pending_upload"; others are ignored.
  VaultResult<void> mark_blobs_pending(std::string_view item_id,
                                       const std::vector<std::string>& blob_ids);
  // Inserts the row as "cached" now, or turns an existing row "cached" now
  // (keeping its item, index and size).
  VaultResult<void> record_downloaded_blob(std::string_view blob_id, std::string_view item_id,
                                           std::int64_t chunk_index, std::int64_t size);
  // Forgets a downloaded copy that turned out damaged: when the blob's row is
  // "cached", deletes its file and then the row, so the next read fetches it
  // again; true when it did. A "pending_upload" blob is this device's only
  // copy and is left alone, and so is a row whose file cannot be removed.
  VaultResult<bool> drop_cached_blob(std::string_view blob_id);
  // Sets last_access of these blobs to now (one time for all).
  VaultResult<void> touch_blobs(const std::vector<std::string>& blob_ids);
  VaultResult<bool> blob_registered(std::string_view blob_id);
  VaultResult<bool> is_uploading(std::string_view item_id);
  // (chunk index, blob id) of the part's blobs that are not on this device:
  // no row, or no file. A "cached" row whose file is gone is deleted on the
  // way; a "pending_upload" one is kept (its upload is lost, not its record).
  VaultResult<std::vector<std::pair<std::int64_t, std::string>>> missing_local_blobs(
      std::string_view item_id, files::Part part);
  VaultResult<bool> is_local(std::string_view item_id, files::Part part);
  // File items (trashed ones too) whose original lacks a chunk on this device.
  VaultResult<std::uint64_t> remote_only_files();
  VaultResult<CacheUsage> cache_usage();
  // With a server link and cached original chunks over `limit` bytes: drops
  // the cached chunks (rows and files) of whole files, least recently used
  // first, skipping `keep` and files marked "offline", until within the
  // limit. A blob whose file cannot be removed keeps its row and is not
  // counted. Returns the bytes freed; 0 without a server link.
  VaultResult<std::uint64_t> evict_cache(std::uint64_t limit, const std::vector<std::string>& keep);

  // ---- Import of another vault (import.cpp) --------------------------------
  // Copies every item of the unlocked `source` into this unlocked vault
  // under new ids in one transaction: groups join this vault's groups of the
  // same kind and name, ids inside bodies are remapped, file blobs are
  // re-sealed for their new items, device-local values are resealed, and
  // the source's installation id is taken over. File items with a missing
  // chunk are skipped and counted, and so are rows of item types a newer
  // version wrote (in either vault they are left as they are). On failure nothing new remains (no row,
  // no blob file); the source is only read.
  VaultResult<ImportReport> import_from(Vault& source);

 private:
  struct Unlocked {
    std::vector<ItemSummary> index;
    // haystacks[i] is index[i].haystack(), kept beside the index so that a
    // search does not lower-case every summary again.
    std::vector<std::string> haystacks;
    crypto::Key32 key;

    void append(ItemSummary summary);
    void replace(std::size_t pos, ItemSummary summary);
    void assign(std::vector<ItemSummary> summaries, std::vector<std::string> texts);
    void erase(std::string_view id);
  };
  // An item row as stored, before its body is opened.
  struct SealedRow {
    std::string id;
    ItemType type = ItemType::Note;
    std::vector<std::uint8_t> ciphertext;
    std::int64_t updated_at = 0;
    bool deleted = false;
  };
  // An index with its search texts, built away from the unlocked state.
  struct LoadedIndex {
    std::vector<ItemSummary> index;
    std::vector<std::string> haystacks;
  };

  Vault(core::sql::Db db, Account account, std::filesystem::path blob_dir);
  VaultResult<void> update_account_unlock_time(std::int64_t now);
  // Seals and inserts a new item row (revision 0, dirty) inside whatever
  // transaction the caller holds; the index is left to the caller.
  VaultResult<ItemSummary> insert_new_item(std::string_view id, ItemType type,
                                           const nlohmann::json& data);
  // load_all, optionally passing over rows whose type name is unknown.
  VaultResult<std::vector<Item>> load_items(const crypto::Key32& key, bool skip_unknown_types);
  // The summaries of every loadable item with their search texts, in row
  // order, for unlocking and rebuilding.
  VaultResult<LoadedIndex> load_summaries(const crypto::Key32& key);
  // Its two halves: every row of a known type, still sealed; then their
  // summaries, opened with `key`.
  VaultResult<std::vector<SealedRow>> read_sealed_rows();
  static VaultResult<LoadedIndex> summarise(const crypto::Key32& key, std::vector<SealedRow> rows);
  // finish_unlock with the rows already read.
  VaultResult<void> finish_unlock(crypto::Key32 key, std::vector<SealedRow> rows);
  // Replaces the unlocked state (a previous key is wiped first).
  void install_unlocked(crypto::Key32 key, LoadedIndex summaries);
  // Brings the index in line with rows a sync step wrote (in the order they
  // were written), without opening the others. Locked when locked.
  VaultResult<void> update_index(std::vector<IndexChange> changes);

  Account account_;
  std::optional<Unlocked> unlocked_;
  std::filesystem::path blob_dir_;
  core::sql::Db db_;
  // Rows of unknown types held back from sync are logged once per handle.
  bool unknown_rows_reported_ = false;
};

struct CreatedVault {
  Vault vault;
  crypto::SecretKey secret_key;
  std::optional<crypto::RecoveryCode> recovery_code;
};

}  // namespace zq::vault
