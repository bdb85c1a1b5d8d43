#include <zq/app/auto_lock.hpp>

#include <optional>
#include <system_error>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/log.hpp>
#include <zq/app/platform.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/worker_loop.hpp>

namespace zq::app {

std::string_view to_string(LockReason r) noexcept {
  switch (r) {
    case LockReason::Idle: return "Idle";
    case LockReason::Sleep: return "Sleep";
    case LockReason::ScreenLock: return "ScreenLock";
  }
  return "Idle";  // not reached: every value is named above
}

Watcher::Watcher(WallClock now, IdleClock& idle) : now_(std::move(now)), idle_(idle), last_(now_()) {}

std::optional<LockReason> Watcher::tick(std::chrono::seconds idle_limit) {
  auto now = now_();
  auto gap = now > last_ ? now - last_ : std::chrono::system_clock::duration::zero();
  last_ = now;
  if (gap > kSleepGap) return LockReason::Sleep;
  auto idle = idle_.idle();
  if (idle.count() < 0) idle = idle.zero();
  if (idle >= idle_limit) return LockReason::Idle;
  return std::nullopt;
}

void Watcher::restart() { last_ = now_(); }

std::optional<LockReason> auto_lock_pass(App& app, Watcher& watcher) {
  AppState& state = app.state();
  std::uint32_t minutes;
  {
    std::lock_guard lock(state.settings_mutex);
    minutes = state.settings.auto_lock_minutes;
  }
  // Tick before anything that takes the vault lock: an import or a sync may
  // hold it for minutes, and that wait is not a sleep of the machine. Ticking
  // on every pass keeps the watcher at the previous look.
  auto reason = watcher.tick(std::chrono::seconds(static_cast<std::int64_t>(minutes) * 60));
  // Only a pass with a reason looks at the vault, so the regular passes never
  // wait for its lock.
  if (!reason) return std::nullopt;
  std::optional<LockReason> locked;
  if (vault_unlocked(state)) {
    log::get("idle")->info("自动锁定：{}", to_string(*reason));
    lock_now(app);
    locked = reason;
  }
  // The time spent waiting for the vault lock above was this thread's, not
  // the machine's: the next look measures from here.
  watcher.restart();
  return locked;
}

struct AutoLock::Impl {
  App& app;
  Options options;
  std::optional<Watcher> watcher;  // made before the thread starts
  WorkerLoop loop;

  Impl(App& a, Options o) : app(a), options(std::move(o)), loop("auto-lock", options.interval) {}

  void pass() { auto_lock_pass(app, *watcher); }
};

AutoLock::AutoLock(App& app, Options options) : impl_(std::make_unique<Impl>(app, std::move(options))) {
  // The watcher measures from now, when the thread starts, as the first
  // look after one interval expects.
  IdleClock* idle = app.registry().get<IdleClock>();
  if (idle == nullptr) fatal("auto-lock: IdleClock not registered");
  impl_->watcher.emplace(impl_->options.now, *idle);
  try {
    impl_->loop.start([impl = impl_.get()] { impl->pass(); });
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

AutoLock::~AutoLock() { stop(); }

void AutoLock::stop() { impl_->loop.stop(); }

void spawn_auto_lock(App& app) {
  app.registry().put(std::make_shared<AutoLock>(app, AutoLock::Options{}));
}

}  // namespace zq::app
