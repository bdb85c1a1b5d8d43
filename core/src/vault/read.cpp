// Reading a file item's content for display, with the vault lock held only
// around the bookkeeping.
#include "zq/core/blob.hpp"
#include "zq/core/vault.hpp"

namespace zq::files {

std::expected<core::SecretBytes, FileError> read(std::mutex& vault_mutex,
                                                 std::unique_ptr<vault::Vault>& vault,
                                                 std::string_view item_id, Part part) {
  std::filesystem::path dir;
  std::optional<FileHandle> handle;
  {
    std::lock_guard lock(vault_mutex);
    if (!vault) return std::unexpected(FileError::Vault(vault::VaultError::NotInitialized()));
    dir = vault->blob_dir();
    auto h = vault->file_handle(item_id, part);
    if (!h) return std::unexpected(FileError::Vault(h.error()));
    handle = std::move(*h);
  }
  // A long read never holds up other vault work.
  auto content = decrypt_to_memory(dir, *handle);
  if (!content) {
    const auto kind = content.error().kind;
    if (kind == FileError::Kind::Crypto || kind == FileError::Kind::Integrity)
      drop_damaged(vault_mutex, vault, dir, *handle);
    return std::unexpected(content.error());
  }
  {
    std::lock_guard lock(vault_mutex);
    // The vault may have gone while the lock was released; the content
    // (a wiped buffer) is dropped on these paths.
    if (!vault) return std::unexpected(FileError::Vault(vault::VaultError::NotInitialized()));
    if (auto t = vault->touch_blobs(handle->blob_ids); !t) return std::unexpected(FileError::Vault(t.error()));
  }
  return content;
}

std::size_t drop_damaged(std::mutex& vault_mutex, std::unique_ptr<vault::Vault>& vault,
                         const std::filesystem::path& dir, const FileHandle& handle) {
  std::size_t dropped = 0;
  for (std::size_t i = 0; i < handle.blob_ids.size(); ++i) {
    auto chunk = open_one(dir, handle, i);
    if (chunk) continue;
    // A missing file or a read error says nothing about the bytes.
    if (chunk.error().kind != FileError::Kind::Crypto && chunk.error().kind != FileError::Kind::Integrity) continue;
    std::lock_guard lock(vault_mutex);
    if (!vault) break;
    if (auto r = vault->drop_cached_blob(handle.blob_ids[i]); r && *r) ++dropped;
  }
  return dropped;
}

}  // namespace zq::files
