// Blob uploads and downloads against the sync server. Each vault step takes
// the vault mutex on its own; no request runs under it.
#include "zq/core/blob_transfer.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <future>
#include <optional>
#include <system_error>
#include <type_traits>

#include "zq/core/crypto/envelope.hpp"
#include "zq/core/sqlite.hpp"
#include "zq/core/sync/client.hpp"
#include "zq/core/vault.hpp"

namespace zq::files {

namespace {

// Runs `op(Vault&)` (answering a VaultResult) under the vault mutex.
template <class F>
auto vault_step(std::mutex& vault_mutex, std::unique_ptr<vault::Vault>& vault, F&& op)
    -> std::expected<typename std::invoke_result_t<F, vault::Vault&>::value_type, FileError> {
  std::lock_guard lock(vault_mutex);
  if (!vault) return std::unexpected(FileError::Vault(vault::VaultError::NotInitialized()));
  auto r = op(*vault);
  if (!r) return std::unexpected(FileError::Vault(std::move(r.error())));
  if constexpr (std::is_void_v<typename decltype(r)::value_type>) {
    return {};
  } else {
    return std::move(*r);
  }
}

bool is_regular_file(const std::filesystem::path& dir, std::string_view id) {
  const auto path = blob_path(dir, id);
  struct stat st {};
  return path && ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::uint64_t stored_size(const vault::PendingBlob& b) { return b.size > 0 ? static_cast<std::uint64_t>(b.size) : 0; }

// Downloaded bodies checked and written at once, each one sealed chunk held
// in memory (at most 8 x 4 MiB); enough parallel flushes for the disk to
// serve them together.
constexpr std::size_t kLandingsInFlight = 8;

// Runs `fn` on a new thread; where none can be started, on this one at once.
template <class F>
auto start_task(F fn) -> std::future<decltype(fn())> {
  try {
    return std::async(std::launch::async, fn);  // a copy: `fn` stays for the fallback
  } catch (const std::system_error&) {
    std::promise<decltype(fn())> now;
    now.set_value(fn());
    return now.get_future();
  }
}

}  // namespace

std::expected<UploadReport, FileError> upload_pending(const sync::Client& client, std::mutex& vault_mutex,
                                                      std::unique_ptr<vault::Vault>& vault,
                                                      const ProgressFn& progress,
                                                      const std::atomic<bool>& cancel) {
  std::filesystem::path dir;
  auto pending = vault_step(vault_mutex, vault, [&dir](vault::Vault& v) {
    dir = v.blob_dir();
    return v.pending_uploads();
  });
  if (!pending) return std::unexpected(pending.error());

  // Consecutive rows of one item form its group; the list comes ordered by
  // item, then chunk index (preview and thumbnail before chunk 0).
  std::vector<std::vector<vault::PendingBlob>> groups;
  for (auto& blob : *pending) {
    if (groups.empty() || groups.back().front().file_item_id != blob.file_item_id) groups.emplace_back();
    groups.back().push_back(std::move(blob));
  }

  UploadReport report;
  for (const auto& group : groups) {
    const std::string& item = group.front().file_item_id;

    bool complete = true;
    for (const auto& blob : group) {
      if (is_regular_file(dir, blob.blob_id)) continue;
      complete = false;
      auto registered = vault_step(vault_mutex, vault, [&blob](vault::Vault& v) { return v.blob_registered(blob.blob_id); });
      if (!registered) return std::unexpected(registered.error());
      if (*registered) report.lost.push_back(item);
      break;
    }
    if (!complete) continue;

    std::uint64_t total = 0;
    for (const auto& blob : group) total += stored_size(blob);
    const auto reserve = client.send<void>(
        client.req(sync::Method::Post, "/v1/blobs/reserve").json(proto::write(proto::ReserveRequest{static_cast<std::int64_t>(total)})));
    if (!reserve) return std::unexpected(FileError::Sync(reserve.error()));
    progress(Progress{item, 0, total});

    // The next blob is read and hashed on a helper while this one is sent.
    struct Ready {
      std::expected<std::vector<std::uint8_t>, FileError> bytes;
      std::string sha256;
    };
    auto prepare = [&dir](const std::string& id) -> Ready {
      Ready ready{read_blob(dir, id), {}};
      if (ready.bytes) {
        Sha256 sha;
        sha.update(*ready.bytes);
        ready.sha256 = sha.finish_hex();
      }
      return ready;
    };
    std::future<Ready> next = start_task([&prepare, &group] { return prepare(group.front().blob_id); });
    std::uint64_t done = 0;
    bool vanished = false;
    for (std::size_t i = 0; i < group.size(); ++i) {
      const auto& blob = group[i];
      if (cancel.load()) return std::unexpected(FileError::Cancelled());
      Ready ready = next.get();
      if (i + 1 < group.size())
        next = start_task([&prepare, &id = group[i + 1].blob_id] { return prepare(id); });
      auto& bytes = ready.bytes;
      if (!bytes) {
        if (bytes.error().kind == FileError::Kind::NotLocal) {
          vanished = true;  // deleted meanwhile: the rest of the item waits
          break;
        }
        return std::unexpected(bytes.error());
      }
      if (auto put = client.put_blob(blob.blob_id, item, *bytes, ready.sha256); !put)
        return std::unexpected(FileError::Sync(put.error()));
      // The row stays "pending_upload" (so a cache clear keeps the file)
      // until the server has confirmed it below.
      report.blobs += 1;
      report.bytes += stored_size(blob);
      done += stored_size(blob);
      progress(Progress{item, done, total});
    }
    if (vanished) continue;

    std::vector<std::string> ids;
    {
      std::lock_guard lock(vault_mutex);
      if (!vault) return std::unexpected(FileError::Vault(vault::VaultError::NotInitialized()));
      auto r = vault->file_blob_ids(item);
      if (!r && r.error().kind == vault::VaultError::Kind::NotFound) continue;  // deleted during its upload
      if (!r) return std::unexpected(FileError::Vault(std::move(r.error())));
      ids = std::move(*r);
    }
    auto missing = client.missing_blobs(ids);
    if (!missing) return std::unexpected(FileError::Sync(missing.error()));
    // Only what the server holds becomes "cached", and with it evictable.
    // One transaction: one commit (and flush) for the item, not one per blob.
    auto confirmed = vault_step(vault_mutex, vault, [&](vault::Vault& v) -> vault::VaultResult<void> {
      auto tx = core::sql::Transaction::begin(v.db());
      if (!tx) return std::unexpected(vault::VaultError::Db(tx.error()));
      for (const auto& blob : group) {
        if (std::find(missing->begin(), missing->end(), blob.blob_id) != missing->end()) continue;
        if (auto r = v.mark_blob_uploaded(blob.blob_id); !r) return r;
      }
      if (auto c = tx->commit(); !c) return std::unexpected(vault::VaultError::Db(c.error()));
      return {};
    });
    if (!confirmed) return std::unexpected(confirmed.error());
    if (missing->empty()) {
      report.items += 1;
    } else {
      auto back = vault_step(vault_mutex, vault, [&](vault::Vault& v) { return v.mark_blobs_pending(item, *missing); });
      if (!back) return std::unexpected(back.error());
    }
  }
  return report;
}

std::expected<void, FileError> download(const sync::Client& client, std::mutex& vault_mutex,
                                        std::unique_ptr<vault::Vault>& vault, std::string_view item_id,
                                        Part part, const ProgressFn& progress,
                                        const std::atomic<bool>& cancel) {
  std::filesystem::path dir;
  auto missing = vault_step(vault_mutex, vault, [&](vault::Vault& v) {
    dir = v.blob_dir();
    return v.missing_local_blobs(item_id, part);
  });
  if (!missing) return std::unexpected(missing.error());
  if (missing->empty()) return {};
  // What checking each body needs: the part's key, its blob order and size.
  auto handle = vault_step(vault_mutex, vault, [&](vault::Vault& v) { return v.file_handle(item_id, part); });
  if (!handle) return std::unexpected(handle.error());

  // Each body is checked and written (with its flush to disk) on a helper
  // while the next one arrives; up to kLandingsInFlight run side by side.
  // Rows are recorded in arrival order once their blobs are durable, those
  // landed by then together in one transaction (one flush of the vault's
  // log). The first failure stops the fetching; the landings already
  // started finish and are recorded, so what arrived intact stays for the
  // next attempt.
  struct Landing {
    std::string blob_id;
    std::int64_t index = 0;
    std::int64_t size = 0;
    std::future<std::expected<void, FileError>> done;
  };
  // One checker per landing slot: the landing that last used a slot has
  // been settled before the slot is used again (at most kLandingsInFlight
  // run, and they settle oldest first).
  std::array<ChunkChecker, kLandingsInFlight> checkers;
  std::size_t started = 0;
  std::deque<Landing> landing;
  std::optional<FileError> failure;
  const std::uint64_t n = missing->size();
  std::uint64_t k = 0;
  auto landed = [](const Landing& l) { return l.done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  // Waits for the oldest landing (for all with `every`) and records it with
  // the ones after it that have landed meanwhile.
  auto settle = [&](bool every) {
    std::vector<Landing> ready;
    do {
      Landing l = std::move(landing.front());
      landing.pop_front();
      if (auto r = l.done.get(); !r) {
        if (!failure) failure = std::move(r.error());
        continue;
      }
      ready.push_back(std::move(l));
    } while (!landing.empty() && (every || landed(landing.front())));
    if (ready.empty()) return;
    auto recorded = vault_step(vault_mutex, vault, [&](vault::Vault& v) -> vault::VaultResult<void> {
      auto tx = core::sql::Transaction::begin(v.db());
      if (!tx) return std::unexpected(vault::VaultError::Db(tx.error()));
      for (const auto& l : ready) {
        if (auto r = v.record_downloaded_blob(l.blob_id, item_id, l.index, l.size); !r) return r;
      }
      if (auto c = tx->commit(); !c) return std::unexpected(vault::VaultError::Db(c.error()));
      return {};
    });
    if (!recorded && !failure) failure = std::move(recorded.error());
    if (failure) return;
    for (std::size_t i = 0; i < ready.size(); ++i) progress(Progress{std::string(item_id), ++k, n});
  };

  for (const auto& [index, blob_id] : *missing) {
    if (cancel.load()) {
      failure = FileError::Cancelled();
      break;
    }
    auto bytes = client.get_blob(blob_id);
    if (!bytes) {
      // A body past one sealed chunk is damage or an attack, not a network
      // problem: nothing of it is kept.
      failure = sync::is_blob_too_large(bytes.error()) ? FileError::Integrity() : FileError::Sync(bytes.error());
      break;
    }
    // An empty or truncated body (a 204, a broken proxy) is no sealed blob:
    // nothing of it is stored, so it is fetched again next time.
    // A damaged or misplaced body is never stored either: stored, it would
    // pass for a good copy and be opened (and fail) again and again without
    // a fetch.
    const auto at = std::find(handle->blob_ids.begin(), handle->blob_ids.end(), blob_id);
    if (bytes->size() < crypto::kEnvelopeOverhead || at == handle->blob_ids.end()) {
      failure = FileError::Integrity();
      break;
    }
    const auto position = static_cast<std::size_t>(at - handle->blob_ids.begin());
    const auto size = static_cast<std::int64_t>(bytes->size());
    auto body = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    ChunkChecker& checker = checkers[started++ % kLandingsInFlight];
    auto land = [&dir, &handle, &blob_id, &checker, position, body]() -> std::expected<void, FileError> {
      if (auto ok = checker.check(*handle, position, *body); !ok) return ok;
      if (auto w = write_blob(dir, blob_id, *body); !w) return std::unexpected(FileError::Io(w.error()));
      return {};
    };
    if (landing.size() == kLandingsInFlight) settle(false);
    if (failure) break;
    landing.push_back(Landing{blob_id, index, size, start_task(std::move(land))});
  }
  if (!landing.empty()) settle(true);
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace zq::files
