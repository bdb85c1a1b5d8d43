#pragma once
// Moving file blobs between this device and the sync server.
//
// Blobs travel exactly as they are stored: sealed envelopes under the item's
// file key, so the server never sees plaintext or keys. The vault keeps the
// books (the `blobs` table); both functions take the application's vault
// mutex only around each vault step, never while a request runs, so commands
// can use the vault between two blobs.
//
//   std::atomic<bool> cancel{false};
//   auto report = zq::files::upload_pending(client, mutex, vault, on_progress, cancel);
//
// The first failure ends a call; what was completed before it stays done.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <zq/core/blob.hpp>
#include <zq/core/file_error.hpp>

namespace zq::vault {
class Vault;
}
namespace zq::sync {
class Client;
}

namespace zq::files {

struct UploadReport {
  std::vector<std::string> lost;  // items whose blob file is gone while the vault still lists it
  std::uint64_t blobs = 0;        // blobs sent in this call
  std::uint64_t bytes = 0;        // their stored sizes
  std::uint64_t items = 0;        // items the server confirmed to hold whole
};

// Called on the calling thread; upload counts bytes of the current item,
// download counts blobs.
using ProgressFn = std::function<void(const Progress&)>;

// Sends every blob waiting for upload, item by item (one reserve with the
// item's total, then its blobs in chunk order, derivatives first), then asks
// the server which of the item's blobs it lacks: those go back to waiting,
// none missing counts the item. The cancel flag is read before each blob
// (FileError::Cancelled). An empty `vault` slot is FileError::Vault
// (not initialised); request failures are FileError::Sync carrying the
// sync::SyncError.
std::expected<UploadReport, FileError> upload_pending(const sync::Client& client, std::mutex& vault_mutex,
                                                      std::unique_ptr<vault::Vault>& vault,
                                                      const ProgressFn& progress,
                                                      const std::atomic<bool>& cancel);

// Fetches the blobs of one part of `item_id` that are not on this device,
// writes each one into the blob folder and records it as cached; progress
// (item, k, n) after each. Nothing missing: no request, no progress call.
// Each body is opened as its chunk before it is written (the vault must be
// unlocked); a body that does not open is FileError::Crypto, one longer than
// a sealed chunk or of the wrong length FileError::Integrity, and nothing of
// it is written. Bodies are checked and written on helper threads (a few at
// once) while the next one arrives; after a failure the blobs already
// arriving are still written and recorded when intact.
std::expected<void, FileError> download(const sync::Client& client, std::mutex& vault_mutex,
                                        std::unique_ptr<vault::Vault>& vault, std::string_view item_id,
                                        Part part, const ProgressFn& progress,
                                        const std::atomic<bool>& cancel);

}  // namespace zq::files
