// The file hub, its thread "files" and one transfer pass.

#include <zq/app/file_hub.hpp>

#include <map>
#include <system_error>

#include <zq/app/app.hpp>
#include <zq/app/clock.hpp>
#include <zq/app/log.hpp>
#include <zq/app/sync.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/windows.hpp>
#include <zq/core/blob_transfer.hpp>
#include <zq/core/sync/client.hpp>
#include <zq/core/vault.hpp>
#include <zq/native/media/zq_media.h>

namespace zq::app::files {

namespace {

using zq::files::FileError;
using zq::files::Part;

std::shared_ptr<spdlog::logger> logger() { return log::get("torvanel_lib::files"); }

constexpr std::string_view kUnnamed = "文件";
constexpr std::string_view kLost = " 个文件在本机的数据丢失，无法上传，请在文件保险箱里删除后重新导入";
constexpr std::string_view kUnreachable = "服务器不可达，恢复后自动继续";
constexpr std::string_view kServerTooOld = "服务器版本过旧，暂不支持文件同步，请先升级同步服务";
constexpr std::string_view kVerifyRequired = "这是高敏感文件，打开前需要验证身份";

void emit_transfer(App& app, const Transfer& t) { app.emit(kFilesTransfer, t.to_json()); }

// The message an upload failure shows in the snapshot.
std::string upload_message(const FileError& e) {
  // Only a Sync error with a typed cause of kind Network or Api gets special wording: an Api
  // status of 404 becomes the text about the server version, while 500 shows the server's own
  // message. Everything else falls through to the general message.
  if (e.kind == FileError::Kind::Sync) {
    if (const auto* s = e.cause_as<sync::SyncError>()) {
      if (s->kind == sync::SyncError::Kind::Network) return std::string(kUnreachable);
      if (s->kind == sync::SyncError::Kind::Api) return s->status == 404 ? std::string(kServerTooOld) : s->api_message;
    }
  }
  return e.message();
}

// A failed listing, for instance while the vault is locked, becomes an empty list, so the loops of
// a pass simply have nothing to do.
std::vector<vault::ItemSummary> file_items(App& app) {
  auto r = with_vault(app.state(), [](vault::Vault& v) { return v.list(vault::ItemType::File); });
  return r ? std::move(*r) : std::vector<vault::ItemSummary>{};
}

FileHub* hub_of(App& app) { return app.registry().get<FileHub>(); }

std::atomic<bool> g_never{false};  // the cancel flag of a command's download: never set

}  // namespace

// ---- Records ---------------------------------------------------------------

Json Transfer::to_json() const {
  // Both optional fields are written as null when unset, so the front end finds the same keys in
  // every snapshot.
  Json j = Json::object();
  j["paused"] = paused;
  if (active) {
    Json a = Json::object();
    a["item_id"] = active->item_id;
    a["name"] = active->name;
    a["direction"] = active->direction;
    a["done_bytes"] = active->done_bytes;
    a["total_bytes"] = active->total_bytes;
    j["active"] = std::move(a);
  } else {
    j["active"] = nullptr;
  }
  j["pending_files"] = pending_files;
  j["pending_bytes"] = pending_bytes;
  j["error"] = error ? Json(*error) : Json(nullptr);
  return j;
}

Json CacheInfo::to_json() const {
  Json j = Json::object();
  j["cached_bytes"] = cached_bytes;
  j["pending_bytes"] = pending_bytes;
  j["derived_bytes"] = derived_bytes;
  j["limit_bytes"] = limit_bytes;
  return j;
}

Transfer TransferState::copy() {
  std::lock_guard lock(mutex);
  return snapshot;
}

// halt_uploads is derived from both flags, so lifting a pause after set_stop() still leaves
// uploads halted.
void TransferState::set_pause(bool paused) {
  std::lock_guard lock(mutex);
  pause.store(paused);
  halt_uploads.store(paused || stop.load());
}

// Takes the same lock as set_pause(). Otherwise a concurrent resume could read stop as false and
// then clear halt_uploads after it was set here.
void TransferState::set_stop() {
  std::lock_guard lock(mutex);
  stop.store(true);
  halt_uploads.store(true);
}

// The change runs under the lock, so keep it to edits of the snapshot. The copy that comes back
// lets callers emit without holding the lock.
Transfer TransferState::update(const std::function<void(Transfer&)>& change) {
  std::lock_guard lock(mutex);
  change(snapshot);
  return snapshot;
}

// ---- The hub -------------------------------------------------------------------

FileHub::FileHub(App& app, FileHubConfig config)
    : app_(app), config_(std::move(config)), state_(std::make_shared<TransferState>()), loop_("files", config_.period) {}

FileHub::~FileHub() { stop(); }

void FileHub::stop() {
  // Ends a pass in progress at its next blob instead of waiting it out.
  state_->set_stop();
  loop_.stop();
}

void FileHub::start() {
  try {
    // The loop's callback uses this, so the hub must stop the loop before its members go; the
    // destructor does so through stop().
    loop_.start([this] { run_once(app_, *state_); });
  } catch (const std::system_error&) {
    fatal("启动文件传输线程");
  }
}

void FileHub::poke() { loop_.poke(); }

std::uint64_t FileHub::queued_pokes() { return loop_.queued_pokes(); }

void FileHub::on_lock() {
  {
    std::lock_guard lock(verified_mutex_);
    // Zero makes verified() false at once, as no current time lies before it. The inner scope
    // releases this lock before the preview state and the window are touched.
    verified_until_ = 0;
  }
  set_previewing(std::nullopt);
  if (auto* windows = app_.registry().get<WindowHost>()) windows->close_preview();
}

void FileHub::forget() {
  // The pause goes with the old account: a pause left set would hold the
  // next account's uploads while the snapshot says they run.
  state_->set_pause(false);
  state_->update([](Transfer& t) { t = Transfer{}; });
  set_previewing(std::nullopt);
  std::lock_guard lock(verified_mutex_);
  verified_until_ = 0;
}

void FileHub::set_verified() {
  {
    std::lock_guard lock(verified_mutex_);
    // Stores a deadline, not a flag: verified at time T, the window lasts up to but not including
    // T + kVerifiedWindowMs. Verifying again moves the deadline forward.
    verified_until_ = now_ms(app_) + kVerifiedWindowMs;
  }
  app_.emit(kFileVerified, true);
}

bool FileHub::verified() {
  const std::int64_t now = now_ms(app_);
  std::lock_guard lock(verified_mutex_);
  return now < verified_until_;
}

void FileHub::set_previewing(std::optional<std::string> item_id) {
  std::lock_guard lock(previewing_mutex_);
  previewing_ = std::move(item_id);
}

void FileHub::release_previewing(std::string_view item_id) {
  std::lock_guard lock(previewing_mutex_);
  // Clears the mark only if it still names this item, so a late release for A does not unprotect
  // B, opened in the meantime.
  if (previewing_ == item_id) previewing_.reset();
}

// Gives evict() the item being previewed, at most one, to pass to the vault as the ids to keep.
std::vector<std::string> FileHub::keep() {
  std::lock_guard lock(previewing_mutex_);
  if (previewing_) return {*previewing_};
  return {};
}

// A probe given in the config takes the place of the system's answer.
bool FileHub::metered() const { return config_.metered ? config_.metered() : zq_net_metered(); }

std::shared_ptr<FileHub> spawn(App& app, FileHubConfig config) {
  auto hub = std::make_shared<FileHub>(app, std::move(config));
  hub->start();
  return hub;
}

// The thread starts before the hub is registered, so a pass may find no hub; run_once() and
// evict() therefore accept a null one. The same object is registered under two types, for lookups
// by FileHub and by FileHook.
std::shared_ptr<FileHub> start_file_hub(App& app, FileHubConfig config) {
  auto hub = spawn(app, std::move(config));
  app.registry().put(hub);
  app.registry().put<FileHook>(hub);
  return hub;
}

// ---- One pass --------------------------------------------------------------------

void refresh_pending(App& app, TransferState& state) {
  auto pending = with_vault(app.state(), [](vault::Vault& v) { return v.pending_uploads(); });
  std::uint64_t files = 0, bytes = 0;
  if (pending) {
    const std::string* last = nullptr;
    for (const auto& b : *pending) {
      // Counts a file whenever the item id differs from the previous blob's, so blobs of one item
      // must be adjacent: a, a, b gives 2, but a, b, a would give 3. If the vault cannot be read,
      // both totals stay 0.
      if (last == nullptr || *last != b.file_item_id) ++files;
      last = &b.file_item_id;
      // A negative size counts as 0; cast directly, it would wrap to a huge unsigned number.
      bytes += b.size > 0 ? static_cast<std::uint64_t>(b.size) : 0;
    }
  }
  emit_transfer(app, state.update([&](Transfer& t) {
    t.pending_files = files;
    t.pending_bytes = bytes;
  }));
}

void evict(App& app) {
  std::uint64_t limit = 0;
  {
    std::lock_guard lock(app.state().settings_mutex);
    // Megabytes to bytes. The cast comes before the shift so that 4096 MB gives 4294967296 instead
    // of overflowing 32 bits.
    limit = static_cast<std::uint64_t>(app.state().settings.file_cache_mb) << 20;
  }
  std::vector<std::string> keep;
  if (auto* hub = hub_of(app)) keep = hub->keep();
  auto freed = with_vault(app.state(), [&](vault::Vault& v) { return v.evict_cache(limit, keep); });
  if (!freed)
    logger()->warn("淘汰文件缓存失败：{}", freed.error().message);
  else if (*freed > 0)
    logger()->info("文件缓存超过上限，淘汰了 {} 字节", *freed);
}

// Works in a fixed order: pending totals, uploads, missing thumbnails, originals marked offline,
// then eviction. Vault access is taken step by step, so items may change between steps.
void run_once(App& app, TransferState& state) {
  if (!vault_unlocked(app.state())) return;
  refresh_pending(app, state);

  auto client = connection(app);
  if (!client) {
    // With no connection there is nothing to transfer, and an old upload error is cleared. This
    // return also skips eviction.
    emit_transfer(app, state.update([](Transfer& t) { t.error.reset(); }));
    return;
  }

  // Titles are gathered once, so progress callbacks need no vault access. An item that is not in
  // the map is shown under kUnnamed.
  std::map<std::string, std::string, std::less<>> names;
  for (auto& s : file_items(app)) names.emplace(s.id, s.title);

  if (!state.halt_uploads.load()) {
    auto on_upload = [&](const zq::files::Progress& p) {
      auto name = names.find(p.item_id);
      Active a{p.item_id, name == names.end() ? std::string(kUnnamed) : name->second, "upload", p.done, p.total};
      emit_transfer(app, state.update([&a](Transfer& t) { t.active = a; }));
    };
    // halt_uploads covers pause and stop, whereas the downloads below watch only stop: a pause
    // holds uploads but not downloads.
    auto report = zq::files::upload_pending(*client, app.state().vault_mutex, app.state().vault, on_upload, state.halt_uploads);
    if (report) {
      std::optional<std::string> error;
      if (!report->lost.empty()) error = std::to_string(report->lost.size()) + std::string(kLost);
      // Also clears the error of an earlier pass when no file was lost, because the optional is
      // then empty.
      emit_transfer(app, state.update([&error](Transfer& t) { t.error = error; }));
      if (report->items != 0) {
        if (auto* sync = app.registry().get<SyncHook>()) sync->now();
        app.emit(kFilesChanged, nullptr);
      }
    } else if (report.error().kind != FileError::Kind::Cancelled) {
      // A Cancelled result does not come here: a pause or stop is no failure, so the error already
      // shown stays as it is.
      logger()->warn("上传文件失败：{}", report.error().message());
      std::string message = upload_message(report.error());
      emit_transfer(app, state.update([&message](Transfer& t) { t.error = message; }));
    }
    // Runs after success, failure and cancellation alike, so that no finished upload remains shown
    // as active.
    emit_transfer(app, state.update([](Transfer& t) { t.active.reset(); }));
    refresh_pending(app, state);
  }

  // Listed again because the uploads may have taken long enough for items to change.
  const auto items = file_items(app);
  bool downloaded = false;
  auto silent = [](const zq::files::Progress&) {};

  for (const auto& item : items) {
    if (!item.file || !item.file->has_thumb) continue;
    auto local = with_vault(app.state(), [&item](vault::Vault& v) { return v.is_local(item.id, Part::Thumb); });
    // An item whose state cannot be read is skipped like one already local.
    if (!local || *local) continue;
    auto r = zq::files::download(*client, app.state().vault_mutex, app.state().vault, item.id, Part::Thumb, silent, state.stop);
    if (!r) {
      if (r.error().kind != FileError::Kind::Cancelled) logger()->info("下载缩略图失败：{}", r.error().message());
      // One failure ends the loop instead of repeating it for each item. Those left are still not
      // local, so a later pass tries them again.
      break;
    }
    downloaded = true;
  }

  FileHub* hub = hub_of(app);
  const bool metered = hub != nullptr ? hub->metered() : zq_net_metered();
  // Only originals wait for an unmetered network; thumbnails and uploads are not held back by it.
  if (!metered) {
    for (const auto& item : items) {
      auto wanted = with_vault(app.state(), [&item](vault::Vault& v) -> vault::VaultResult<bool> {
        auto offline = v.device_local(item.id, "offline");
        if (!offline) return std::unexpected(offline.error());
        if (!*offline) return false;
        auto local = v.is_local(item.id, Part::Original);
        if (!local) return std::unexpected(local.error());
        // Wanted means marked offline on this device and not yet local. An error from either
        // lookup makes the caller skip the item.
        return !*local;
      });
      if (!wanted || !*wanted) continue;
      const std::uint64_t size = item.file ? item.file->size : 0;
      auto on_download = [&](const zq::files::Progress& p) {
        // Scales transfer progress to the size of the file: with size 1000, 256 of 1024 gives 250.
        // The lower bound of 1 avoids division by zero when the total is 0.
        Active a{item.id, item.title, "download", size * p.done / std::max<std::uint64_t>(p.total, 1), size};
        emit_transfer(app, state.update([&a](Transfer& t) { t.active = a; }));
      };
      auto r = zq::files::download(*client, app.state().vault_mutex, app.state().vault, item.id, Part::Original,
                                   on_download, state.stop);
      emit_transfer(app, state.update([](Transfer& t) { t.active.reset(); }));
      if (!r) {
        if (r.error().kind != FileError::Kind::Cancelled) logger()->info("下载离线文件失败：{}", r.error().message());
        break;
      }
      downloaded = true;
    }
  }

  // Comes after the downloads so that what they added counts towards the limit.
  evict(app);
  if (downloaded) app.emit(kFilesChanged, nullptr);
}

// ---- Routines of the commands ---------------------------------------------------------

CmdResult<void> ensure_local(App& app, std::string_view item_id, Part part) {
  // A part already on this device returns here without needing a connection or emitting an event.
  auto local = with_vault(app.state(), [&](vault::Vault& v) { return v.is_local(item_id, part); });
  if (!local) return std::unexpected(std::move(local.error()));
  if (*local) return {};
  auto client = connection(app);
  if (!client) return std::unexpected(file_err(FileError::NotLocal()));
  auto progress = [&app](const zq::files::Progress& p) {
    Json j = Json::object();
    j["item_id"] = p.item_id;
    j["done"] = p.done;
    j["total"] = p.total;
    app.emit(kFileDownloadProgress, j);
  };
  // g_never keeps a pause or the hub's stop from cancelling a download that a command is waiting
  // for.
  auto r = zq::files::download(*client, app.state().vault_mutex, app.state().vault, item_id, part, progress, g_never);
  if (!r) return std::unexpected(file_err(r.error()));
  app.emit(kFilesChanged, nullptr);
  return {};
}

CmdResult<void> require_verified(App& app, const FileBasic& basic) {
  if (!basic.sensitive) return {};
  // Without a hub nothing can confirm the verification, so a sensitive file is refused.
  if (auto* hub = hub_of(app); hub != nullptr && hub->verified()) return {};
  return std::unexpected(verify_required_error());
}

CmdError verify_required_error() { return CmdError::make(code::verify_required, std::string(kVerifyRequired)); }

void file_transfer_pause(App& app, bool paused) {
  FileHub* hub = hub_of(app);
  if (hub == nullptr) return;
  TransferState& state = *hub->state();
  // The flag the uploader watches is set before the snapshot that reports it. On resume, the poke
  // asks for a pass without waiting for the loop's period.
  state.set_pause(paused);
  emit_transfer(app, state.update([paused](Transfer& t) { t.paused = paused; }));
  if (!paused) hub->poke();
}

Transfer file_transfer(App& app) {
  FileHub* hub = hub_of(app);
  return hub != nullptr ? hub->state()->copy() : Transfer{};
}

void on_preview_closed(App& app) {
  if (FileHub* hub = hub_of(app)) hub->set_previewing(std::nullopt);
}

}  // namespace zq::app::files
