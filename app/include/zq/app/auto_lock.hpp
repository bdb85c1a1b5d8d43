#pragma once
// Auto-lock: a background thread looks every five seconds at two signals —
// how long the user has given the machine no input, and whether the wall
// clock jumped between two looks (the machine slept) — and locks an unlocked
// vault through lock_now when either says so.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace zq::app {

class App;
class IdleClock;

// Idle and Sleep come from the auto-lock thread; ScreenLock from the
// screen-lock watcher (the session's screen locked, or a screen saver started).
// The watcher's "about to sleep" is Sleep as well.
enum class LockReason { Idle, Sleep, ScreenLock };
std::string_view to_string(LockReason r) noexcept;

// The time of the previous look; belongs to the auto-lock thread alone.
class Watcher {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // A gap of more than this between two looks is a sleep.
  static constexpr std::chrono::seconds kSleepGap{30};

  Watcher(WallClock now, IdleClock& idle);

  // Stores the current time and says why to lock, if at all: Sleep when the
  // clock moved forward by more than 30 s since the last look (a clock set
  // back counts as no gap), else Idle when the input idle time is at least
  // `idle_limit`.
  std::optional<LockReason> tick(std::chrono::seconds idle_limit);

  // Stores the current time without judging it: the next tick measures its
  // gap from now.
  void restart();

 private:
  WallClock now_;
  IdleClock& idle_;
  std::chrono::system_clock::time_point last_;
};

// One look: reads auto_lock_minutes, ticks the watcher (always, before the
// vault lock is taken, so that a long vault operation never reads as a
// sleep) and, when there is a reason and the vault is unlocked, logs
// "自动锁定：<reason>" and calls lock_now; after a pass with a reason the
// watcher restarts from the current time. Returns the reason it locked for.
std::optional<LockReason> auto_lock_pass(App& app, Watcher& watcher);

// The auto-lock thread. The application starts one for its whole life
// (spawn_auto_lock); tests construct their own with a short interval and an
// injected clock, and stop it by destroying it.
class AutoLock {
 public:
  struct Options {
    std::chrono::milliseconds interval{5000};
    Watcher::WallClock now = [] { return std::chrono::system_clock::now(); };
  };
  AutoLock(App& app, Options options);
  ~AutoLock();  // stop()
  // Stops and joins the thread. Idempotent.
  void stop();
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Starts the application's auto-lock thread, kept in the App's registry until
// the App ends. The IdleClock must be registered. Fatal if the thread cannot
// be started.
void spawn_auto_lock(App& app);

}  // namespace zq::app
