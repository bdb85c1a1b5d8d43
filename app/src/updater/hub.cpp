// UpdateHub: the update state, the thread "updater", checks, installation
// and the update commands.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <zq/app/about.hpp>
#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/clock.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/log.hpp>
#include <zq/app/open.hpp>
#include <zq/app/platform.hpp>
#include <zq/app/settings_commands.hpp>
#include <zq/app/updater.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/windows.hpp>

namespace zq::app::updater {

namespace {

namespace asio = boost::asio;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kChanged = "update-changed";
constexpr std::string_view kBusy = "正在检查或安装更新";
// Waiting times in milliseconds, the unit of now_ms(): an hour after a failed check, six hours
// after a successful one.
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kSixHours = 21'600'000;

std::shared_ptr<spdlog::logger> logger() { return log::get("torvanel_lib::updater"); }

// These names go out in UpdateInfo::to_json(), so whoever receives that object depends on their
// spelling.
const char* phase_name(Phase p) {
  switch (p) {
    case Phase::idle: return "idle";
    case Phase::checking: return "checking";
    case Phase::downloading: return "downloading";
    case Phase::installing: return "installing";
  }
  return "idle";
}

// A notification is only a courtesy: without a Notifier nothing happens, and a failure is logged
// but not passed on.
void toast(App& app, const std::string& title, const std::string& body) {
  auto* notifier = app.registry().get<Notifier>();
  if (notifier == nullptr) return;
  if (auto r = notifier->show(title, body); !r) logger()->warn("发送系统通知失败：{}", r.error());
}

// "host[:port]" of an address, for the log: a package address may carry a
// signed query or a user part that does not belong there.
std::string host_of(std::string_view url) {
  const auto scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest);
}

// Returns an empty path if the link cannot be read; callers take that to mean there is no file to
// replace.
std::filesystem::path self_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

}  // namespace

// Every key is always present; a value that is not set is written as null.
Json UpdateInfo::to_json() const {
  Json o = Json::object();
  o["current"] = current;
  o["disabled"] = disabled ? Json(*disabled) : Json(nullptr);
  o["install_blocked"] = install_blocked ? Json(*install_blocked) : Json(nullptr);
  o["phase"] = phase_name(phase);
  o["checked_at"] = checked_at ? Json(*checked_at) : Json(nullptr);
  o["available"] = available ? available->to_json() : Json(nullptr);
  o["downloaded"] = downloaded;
  o["total"] = total ? Json(*total) : Json(nullptr);
  o["error"] = error ? Json(*error) : Json(nullptr);
  return o;
}

// loop_ is built from config_, not from the parameter that was moved away, so config_ must stay
// declared before loop_ in the class.
UpdateHub::UpdateHub(App& app, UpdaterConfig config)
    : app_(app), config_(std::move(config)), loop_("updater", config_.period, config_.first_wait) {
  if (config_.current.empty()) config_.current = std::string(about::app_version());
  // An unreadable version is not an error yet; check() reports it when it runs.
  current_ = parse_semver(config_.current);
  inner_.current = config_.current;
  const auto t = target();
  // This value serves the display and the tray. install() asks install_blocker() again, because
  // the file's situation may have changed since the start.
  if (!t.empty()) inner_.install_blocked = install_blocker(t);
}

// The loop's callback holds `this`, so the loop has to be stopped before the members go.
UpdateHub::~UpdateHub() { stop(); }

void UpdateHub::stop() { loop_.stop(); }

std::filesystem::path UpdateHub::target() const { return config_.target ? *config_.target : self_exe(); }

// Only makes the loop run pass() sooner; due() still decides whether a check takes place.
void UpdateHub::wake() { loop_.poke(); }

// The caller must hold mutex_. The release to install and the time of the next check stay internal
// and are not copied.
UpdateInfo UpdateHub::info_locked() const {
  UpdateInfo i;
  i.current = inner_.current;
  i.disabled = inner_.disabled;
  i.install_blocked = inner_.install_blocked;
  i.phase = inner_.phase;
  i.checked_at = inner_.checked_at;
  i.available = inner_.available;
  i.downloaded = inner_.downloaded;
  i.total = inner_.total;
  i.error = inner_.error;
  return i;
}

UpdateInfo UpdateHub::info() {
  std::lock_guard lock(mutex_);
  return info_locked();
}

// Call this without holding mutex_: info() takes it, and so does tray_item(), which supplies the
// text of the tray entry.
void UpdateHub::changed() {
  app_.emit(kChanged, info().to_json());
  if (auto* tray = app_.registry().get<TrayHook>()) tray->refresh();
}

// The gate for checks and downloads. Testing the phase and setting it happen under one lock, so of
// two callers at the same moment one gets through and the other receives `busy`. Whoever passes
// must bring the phase back to idle, by fail() or by its own code, or later calls stay refused.
CmdResult<void> UpdateHub::begin(Phase phase) {
  {
    std::lock_guard lock(mutex_);
    if (inner_.phase != Phase::idle) return std::unexpected(CmdError::make(code::busy, kBusy));
    inner_.phase = phase;
    // Clears a cancel request left from an earlier run, which would otherwise stop the new
    // download.
    cancel_.store(false);
    inner_.error.reset();
    inner_.downloaded = 0;
    inner_.total.reset();
  }
  changed();
  return {};
}

// Ends a run that failed: logs the technical text, stores a readable message and returns to idle
// so that begin() admits the next attempt. `available` and `pending` are kept, so an install can
// be tried again without a new check.
CmdError UpdateHub::fail(std::string_view context, const UpdateError& e) {
  logger()->warn("{}：{}", context, e.text);
  std::string message;
  switch (e.kind) {
    case ErrorKind::no_release: message = "下载站上还没有更新信息"; break;
    case ErrorKind::network: message = "连不上下载站，请检查网络（" + e.text + "）"; break;
    case ErrorKind::no_platform: message = "新版本暂时没有适用于这台电脑的安装包"; break;
    case ErrorKind::signature: message = "安装包签名校验失败，已放弃安装（" + e.text + "）"; break;
    case ErrorKind::cancelled:
    case ErrorKind::other: message = e.text; break;
  }
  {
    std::lock_guard lock(mutex_);
    inner_.phase = Phase::idle;
    inner_.error = message;
  }
  changed();
  return CmdError::make(code::update, message);
}

// Called from the download's worker thread. It sends the event but does not refresh the tray,
// whose text shows no byte counts.
void UpdateHub::progress(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  {
    std::lock_guard lock(mutex_);
    inner_.downloaded = downloaded;
    inner_.total = total;
  }
  app_.emit(kChanged, info().to_json());
}

// Returns a copy, so install() can use the release across its waits without holding mutex_.
std::optional<Release> UpdateHub::pending() {
  std::lock_guard lock(mutex_);
  return inner_.pending;
}

// No offer means no menu row. A running update is tested first and gives a disabled row; otherwise
// the text promises an install only if nothing blocks it.
std::optional<tray::UpdateItem> UpdateHub::tray_item() {
  std::lock_guard lock(mutex_);
  if (!inner_.available) return std::nullopt;
  const std::string& v = inner_.available->version;
  if (inner_.phase == Phase::downloading || inner_.phase == Phase::installing)
    return tray::UpdateItem{"正在更新到 v" + v + "…", false};
  if (!inner_.install_blocked) return tray::UpdateItem{"更新到 v" + v + " 并重启", true};
  return tray::UpdateItem{"新版本 v" + v + "…", true};
}

bool UpdateHub::due() {
  // The settings and the clock are read before mutex_ is taken, so no foreign code runs under it.
  const bool automatic = settings_snapshot(app_.state()).update_auto;
  const std::int64_t now = now_ms(app_);
  std::lock_guard lock(mutex_);
  return automatic && !inner_.disabled && inner_.phase == Phase::idle && now >= inner_.next_due;
}

// Makes sure a version is announced once. The version is recorded even if `show` is false: whoever
// has just checked by hand has seen the result and gets no notification for it from a later
// automatic check.
void UpdateHub::announce(const std::string& version, bool show) {
  {
    std::lock_guard lock(app_.state().settings_mutex);
    if (app_.state().settings.update_notified == version) return;
  }
  auto saved = update_settings(app_.state(), [&](Settings& s) { s.update_notified = version; });
  // If saving fails the notification still goes out; at worst it appears again later.
  if (!saved) logger()->warn("记录已提醒的版本失败：{}", saved.error().message);
  if (!show) return;
  const auto t = target();
  const bool blocked = t.empty() ? false : install_blocker(t).has_value();
  const std::string body = blocked ? "更新内容见“设置 → 关于”"
                                   : "点托盘菜单里的“更新到 v" + version + " 并重启”即可安装，更新内容见“设置 → 关于”";
  toast(app_, "Torvanel v" + version + " 可以更新了", body);
}

// One full check. begin() claims the phase, the download and parsing run on a blocking thread, and
// the result is then published from here. A manual check differs from an automatic one only in
// showing no notification.
asio::awaitable<CmdResult<UpdateInfo>> UpdateHub::check(bool manual) {
  if (auto b = begin(Phase::checking); !b) co_return std::unexpected(b.error());
  // Starts out as an error, so a path that failed to fill it could not pass for success. The work
  // below writes to it by reference, which holds because this coroutine stays suspended until the
  // work is done.
  std::expected<std::optional<Release>, UpdateError> found = std::unexpected(UpdateError{});
  co_await run_blocking(app_.runtime(), [&] {
    if (!current_) {
      found = std::unexpected(UpdateError{ErrorKind::other, "当前版本号无效：" + config_.current});
      return;
    }
    // An https endpoint never leads to plain http, not even on this machine.
    const bool loopback = !is_https(config_.endpoint);
    auto body = fetch(config_.endpoint, config_.limits.manifest_total, config_.limits, config_.limits.manifest_cap, {},
                      loopback);
    if (!body) {
      found = std::unexpected(body.error());
      return;
    }
    // Three outcomes: an error, an empty optional when the manifest offers nothing newer, or the
    // release.
    found = read_manifest(*body, *current_, platform_key());
  });
  // Taken after the download, so the waiting time counts from the end of the check and not from
  // its start.
  const std::int64_t now = now_ms(app_);
  if (!found) {
    CmdError e = fail("检查更新失败", found.error());
    {
      std::lock_guard lock(mutex_);
      // After a failure the next try comes in one hour instead of six. `checked_at` keeps the time
      // of the last successful check.
      inner_.next_due = now + kHour;
    }
    co_return std::unexpected(std::move(e));
  }
  std::optional<Available> offer;
  // `*found` is the optional inside the expected, `**found` the release itself.
  if (*found) offer = available(**found, *current_);
  UpdateInfo out;
  {
    std::lock_guard lock(mutex_);
    // All fields change under one lock, so no reader sees an offer without the release that
    // belongs to it. If nothing newer was found, this also clears an earlier offer. `out` is
    // copied under the same lock and matches what was just stored.
    inner_.phase = Phase::idle;
    inner_.checked_at = now;
    inner_.available = offer;
    inner_.pending = *found;
    inner_.next_due = now + kSixHours;
    out = info_locked();
  }
  app_.emit(kChanged, out.to_json());
  if (auto* tray = app_.registry().get<TrayHook>()) tray->refresh();
  if (offer) {
    logger()->info("发现新版本 {}", offer->version);
    announce(offer->version, !manual);
  }
  co_return out;
}

// Steps in order: find and test the target, get a release, download and verify in memory, replace
// the program file, lock the vault, restart. Nothing is written to the target before the signature
// has been verified.
asio::awaitable<CmdResult<void>> UpdateHub::install() {
  const auto t = target();
  if (t.empty()) co_return std::unexpected(CmdError::make(code::unsupported, "找不到正在运行的程序文件，不能安装更新"));
  if (auto blocked = install_blocker(t)) co_return std::unexpected(CmdError::make(code::unsupported, *blocked));
  auto release = pending();
  if (!release) {
    // Without a known release a check runs first. It returns the phase to idle before it ends,
    // which is why begin() can claim it again further down.
    auto checked = co_await check(true);
    if (!checked) co_return std::unexpected(checked.error());
    release = pending();
    if (!release) co_return std::unexpected(CmdError::make(code::up_to_date, "已经是最新版本"));
  }
  if (auto b = begin(Phase::downloading); !b) co_return std::unexpected(b.error());
  // Only the host is logged, never the full package address.
  logger()->info("下载新版本 {}：{}", release->version, host_of(release->url));

  std::expected<std::string, UpdateError> package = std::unexpected(UpdateError{});
  co_await run_blocking(app_.runtime(), [&] {
    // The key and signature first: a bad signature file needs no download.
    auto key = parse_public_key(config_.pubkey);
    if (!key) {
      package = std::unexpected(UpdateError{ErrorKind::signature, "内置公钥无效：" + key.error()});
      return;
    }
    auto sig = parse_signature(release->signature);
    if (!sig) {
      package = std::unexpected(UpdateError{ErrorKind::signature, sig.error()});
      return;
    }
    std::uint64_t received = 0;
    std::optional<SteadyClock::time_point> last;
    ChunkFn on_chunk = [&](std::size_t n, std::optional<std::uint64_t> total) {
      // Bytes are added before the time test, so a skipped report loses nothing. With a gap of 200
      // ms, chunks at 0, 50 and 210 ms give reports at 0 and 210, the second including all three.
      // The first chunk always reports, as `last` is still empty.
      received += n;
      const auto now = SteadyClock::now();
      if (last && now - *last < config_.progress_gap) return;
      last = now;
      progress(received, total);
    };
    // Passing &cancel_ is what lets cancel() reach a download that is already running.
    auto body = fetch(release->url, std::chrono::milliseconds(0), config_.limits, config_.limits.package_cap, on_chunk,
                      !is_https(config_.endpoint), &cancel_);
    if (!body) {
      package = std::unexpected(body.error());
      return;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(body->data());
    // Verifies the complete package as held in memory, the same bytes that are later written.
    if (auto ok = verify(*key, *sig, {bytes, body->size()}, release->version); !ok) {
      package = std::unexpected(UpdateError{ErrorKind::signature, ok.error()});
      return;
    }
    package = std::move(*body);
  });
  // A cancelled download is no failure: it must not leave an error message in the state, so it
  // bypasses fail().
  bool cancelled = !package && package.error().kind == ErrorKind::cancelled;
  if (!package && !cancelled) co_return std::unexpected(fail("下载更新失败", package.error()));
  {
    // cancel() sets its flag under the same mutex and only while downloading. So a request is
    // either seen here, or it comes after the change to `installing` and is answered with false.
    std::lock_guard lock(mutex_);
    // A cancel that came after the last byte still wins: nothing is written yet.
    cancelled = cancelled || cancel_.load();
    if (cancelled) {
      inner_.phase = Phase::idle;
      inner_.downloaded = 0;
      inner_.total.reset();
    } else {
      inner_.phase = Phase::installing;
      // The last progress report may have been skipped by the time gap, so the full size is set
      // here.
      inner_.downloaded = package->size();
    }
  }
  changed();
  if (cancelled) {
    // The package only ever lived in memory; it goes with `package`.
    logger()->info("已取消下载新版本 {}", release->version);
    co_return std::unexpected(CmdError::make(code::cancelled, "已取消更新"));
  }

  std::expected<void, std::string> installed;
  co_await run_blocking(app_.runtime(), [&] {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(package->data());
    installed = replace_executable(t, {bytes, package->size()});
  });
  if (!installed) co_return std::unexpected(fail("安装更新失败", UpdateError{ErrorKind::other, installed.error()}));

  logger()->info("已安装 {}，重启", release->version);
  // The vault is locked before the restart, while this process still runs in good order.
  co_await run_blocking(app_.runtime(), [this] { lock_now(app_); });
  // On success the phase stays `installing`, so begin() refuses further checks and installs in
  // this process. A failed restart goes through fail() and returns to idle, with a text saying
  // that the new version is already in place.
  if (config_.restart) {
    if (auto restarted = config_.restart(t); !restarted)
      co_return std::unexpected(fail("重启失败", UpdateError{ErrorKind::other, "新版本已装好，但无法自动重启（" +
                                                                             restarted.error() + "），请手动重启"}));
  }
  co_return CmdResult<void>();
}

// If installing is blocked, the entry leads to the "about" page instead of starting a download
// that install() would refuse.
void UpdateHub::install_from_tray() {
  if (info().install_blocked) {
    if (auto* host = app_.registry().get<WindowHost>()) host->show_main();
    app_.emit_to(kMainLabel, "navigate", Json("about"));
    return;
  }
  // Nobody waits for this coroutine, so an error would go unseen; it is shown as a notification,
  // except for a cancel, which the user asked for. It holds `this`, so the hub must outlive it.
  asio::co_spawn(
      app_.runtime().async_executor(),
      [this]() -> asio::awaitable<void> {
        auto r = co_await install();
        if (!r && r.error().code != code::cancelled) toast(app_, "Torvanel 更新失败", r.error().message);
      },
      asio::detached);
}

// Returns true only if the request was accepted. It just sets the flag; install() notices it and
// resets the phase.
bool UpdateHub::cancel() {
  std::lock_guard lock(mutex_);
  if (inner_.phase != Phase::downloading) return false;
  cancel_.store(true);
  return true;
}

void UpdateHub::start_thread() {
  loop_.start([this] { pass(); });
}

// Runs on the loop's thread and blocks it until the check has ended, so automatic checks never
// overlap. The result is dropped because check() has already stored it. wait() does not rethrow an
// exception from the coroutine, as get() would.
void UpdateHub::pass() {
  if (!due()) return;
  auto done = asio::co_spawn(
      app_.runtime().async_executor(), [this]() -> asio::awaitable<void> { (void)co_await check(false); },
      asio::use_future);
  done.wait();
}

// Registers the same object under two types, so it can be found as UpdateHub and as UpdateHook.
// With `thread` false no automatic checks run, but the commands still work.
std::shared_ptr<UpdateHub> spawn(App& app, UpdaterConfig config, bool thread) {
  auto hub = std::make_shared<UpdateHub>(app, std::move(config));
  app.registry().put(hub);
  app.registry().put<UpdateHook>(hub);
  if (thread) {
    try {
      hub->start_thread();
    } catch (const std::system_error&) {
      fatal("启动更新检查线程");
    }
  }
  return hub;
}

// Check and install are asynchronous since they wait for the network; the others answer at once
// from the hub's state. require() is used in place of get(), as these commands make no sense
// without a hub.
void add_update_commands(CommandTable& table) {
  table.add_async("update_check", {}, [](Ctx& ctx) -> asio::awaitable<Outcome> {
    auto& hub = ctx.app.require<UpdateHub>();
    auto r = co_await hub.check(true);
    if (!r) co_return std::unexpected(r.error());
    co_return Reply(r->to_json());
  });
  table.add_sync("update_info", {}, [](Ctx& ctx) -> Outcome {
    return Reply(ctx.app.require<UpdateHub>().info().to_json());
  });
  table.add_async("update_install", {}, [](Ctx& ctx) -> asio::awaitable<Outcome> {
    auto& hub = ctx.app.require<UpdateHub>();
    auto r = co_await hub.install();
    if (!r) co_return std::unexpected(r.error());
    co_return Reply(nullptr);
  });
  table.add_sync("update_cancel", {}, [](Ctx& ctx) -> Outcome {
    // The reply is the boolean from cancel(): false means there was no download to stop.
    return Reply(ctx.app.require<UpdateHub>().cancel());
  });
  table.add_sync("update_open_site", {}, [](Ctx& ctx) -> Outcome {
    auto& hub = ctx.app.require<UpdateHub>();
    if (auto r = open::url(ctx.app.require<Opener>(), hub.config().site_url); !r)
      return std::unexpected(CmdError::make(code::internal, r.error()));
    return Reply(nullptr);
  });
}

}  // namespace zq::app::updater
