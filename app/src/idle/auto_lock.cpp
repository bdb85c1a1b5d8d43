#include <zq/app/auto_lock.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/log.hpp>
#include <zq/app/platform.hpp>
#include <zq/app/vault_access.hpp>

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
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;

  void run() {
    IdleClock* idle = app.registry().get<IdleClock>();
    if (idle == nullptr) fatal("auto-lock: IdleClock not registered");
    Watcher watcher(options.now, *idle);
    std::unique_lock lock(mutex);
    while (!wake.wait_for(lock, options.interval, [this] { return stopping; })) {
      lock.unlock();
      auto_lock_pass(app, watcher);
      lock.lock();
    }
  }
};

AutoLock::AutoLock(App& app, Options options) : impl_(std::make_unique<Impl>(app, std::move(options))) {
  try {
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

AutoLock::~AutoLock() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void spawn_auto_lock(App& app) {
  app.registry().put(std::make_shared<AutoLock>(app, AutoLock::Options{}));
}

}  // namespace zq::app
