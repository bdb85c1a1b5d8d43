#pragma once
// The file hub: the shared state of encrypted-file transfers and its worker
// thread "files".
//
// The hub holds the one progress snapshot (`Transfer`, the upload/download
// bar), the user's pause switch for uploads, the wake channel of the thread,
// the end of the verification window of sensitive files and the file shown
// in the preview window. The thread runs one pass (`run_once`) whenever it is
// poked, and at the latest after the period: it uploads waiting blobs, fetches
// missing thumbnails, fetches the originals of files marked offline (not on a
// metered network) and trims the local cache to `file_cache_mb`.
//
//   auto hub = files::start_file_hub(app);   // set-up: spawns and registers
//   hub->poke();                              // a pass soon
//
// Locks: the snapshot, wake, window and preview mutexes are each held for one
// read or update only, never while the vault or settings mutex is taken.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <zq/app/cmd_error.hpp>
#include <zq/app/files.hpp>
#include <zq/app/hooks.hpp>
#include <zq/app/json.hpp>
#include <zq/app/worker_loop.hpp>
#include <zq/core/blob.hpp>

namespace zq::app {

class App;
class CommandTable;

namespace files {

inline constexpr std::string_view kFilesTransfer = "files-transfer";
inline constexpr std::string_view kFileVerified = "file-verified";
inline constexpr std::string_view kFileDownloadProgress = "file-download-progress";
inline constexpr std::int64_t kVerifiedWindowMs = 300'000;

// The item being transferred now.
struct Active {
  std::string item_id;
  std::string name;
  std::string direction;  // "upload" or "download"
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  friend bool operator==(const Active&, const Active&) = default;
};

// The progress snapshot: the payload of "files-transfer".
struct Transfer {
  bool paused = false;
  std::optional<Active> active;
  std::uint64_t pending_files = 0;
  std::uint64_t pending_bytes = 0;
  std::optional<std::string> error;  // the message of the last upload pass

  // {"paused","active","pending_files","pending_bytes","error"}, in this order.
  Json to_json() const;
  friend bool operator==(const Transfer&, const Transfer&) = default;
};

// The reply of file_cache_info.
struct CacheInfo {
  std::uint64_t cached_bytes = 0;
  std::uint64_t pending_bytes = 0;
  std::uint64_t derived_bytes = 0;
  std::uint64_t limit_bytes = 0;
  Json to_json() const;
};

// What tests and the headless driver change.
struct FileHubConfig {
  std::chrono::milliseconds period{60'000};  // longest wait between passes
  // Whether the network is metered; empty: the system's network monitor.
  std::function<bool()> metered;
};

// The snapshot and the pause and stop flags, shared by the hub and its thread.
struct TransferState {
  std::mutex mutex;
  Transfer snapshot;
  std::atomic<bool> pause{false};
  // Set once by FileHub::stop(): a pass's transfers end at the next blob.
  std::atomic<bool> stop{false};
  // pause || stop, the cancel flag of uploads; written with either under
  // `mutex` (set_pause, set_stop), so the two never race apart.
  std::atomic<bool> halt_uploads{false};

  void set_pause(bool paused);
  void set_stop();

  Transfer copy();
  // Applies `change` under the mutex and answers the copy after it.
  Transfer update(const std::function<void(Transfer&)>& change);
};

class FileHub : public FileHook {
 public:
  FileHub(App& app, FileHubConfig config);
  ~FileHub() override;  // closes the wake channel and joins the thread
  FileHub(const FileHub&) = delete;
  FileHub& operator=(const FileHub&) = delete;

  // Starts the thread "files"; a thread that cannot start is fatal.
  void start();
  // Closes the wake channel, cancels a running pass's transfers at their next
  // blob and waits for the thread. Later pokes do nothing.
  void stop();

  // FileHook
  void poke() override;
  // Closes the verification window, clears the previewed item and closes
  // the preview window; emits nothing.
  void on_lock() override;
  // An empty snapshot, the pause flag cleared with it, no previewed item,
  // the window closed.
  void forget() override;

  void set_verified();
  bool verified();
  void set_previewing(std::optional<std::string> item_id);
  // Clears the previewed item when it is still `item_id`.
  void release_previewing(std::string_view item_id);
  // The ids eviction keeps: the previewed item, if any.
  std::vector<std::string> keep();

  const std::shared_ptr<TransferState>& state() const noexcept { return state_; }
  const FileHubConfig& config() const noexcept { return config_; }
  bool metered() const;
  // Passes run so far, and pokes not yet taken by a pass (tests count them).
  std::uint64_t passes() const noexcept { return loop_.passes(); }
  std::uint64_t queued_pokes();

 private:
  App& app_;
  FileHubConfig config_;
  std::shared_ptr<TransferState> state_;
  std::mutex verified_mutex_;
  std::int64_t verified_until_ = 0;
  std::mutex previewing_mutex_;
  std::optional<std::string> previewing_;
  WorkerLoop loop_;  // last: stopped before the members its passes use go
};

// A hub with its thread running.
std::shared_ptr<FileHub> spawn(App& app, FileHubConfig config = {});
// spawn, then registers the hub as FileHub and as FileHook.
std::shared_ptr<FileHub> start_file_hub(App& app, FileHubConfig config = {});

// One pass of the thread "files".
void run_once(App& app, TransferState& state);
// Recounts the pending uploads into the snapshot and emits "files-transfer".
void refresh_pending(App& app, TransferState& state);
// Trims the cache to file_cache_mb, keeping the previewed item; never fails.
void evict(App& app);
// Makes `part` of `item_id` complete here, downloading what is missing.
CmdResult<void> ensure_local(App& app, std::string_view item_id, zq::files::Part part);
// verify_required for a sensitive item outside the verification window.
CmdResult<void> require_verified(App& app, const FileBasic& basic);
// The verify_required refusal itself, for a check made elsewhere.
CmdError verify_required_error();

// file_transfer_pause and file_transfer.
void file_transfer_pause(App& app, bool paused);
Transfer file_transfer(App& app);

// The preview window closed: nothing previewed any more.
void on_preview_closed(App& app);

}  // namespace files

// file_transfer_pause, file_transfer, file_cache_info, file_cache_clear,
// file_set_offline.
void add_file_transfer_commands(CommandTable& table);

}  // namespace zq::app
