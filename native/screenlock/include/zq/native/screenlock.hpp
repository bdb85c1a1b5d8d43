#pragma once
// Screen-lock watcher: tells its owner when the desktop session locks its
// screen or the machine is about to sleep, so that an unlocked vault does not
// wait for the next auto-lock pass.
//
// It listens, on the GLib main context its owner gives, for:
//   - the system bus, systemd-logind (org.freedesktop.login1):
//       our session's `Lock` signal                      -> ScreenLock
//       our session's `LockedHint` property turning true -> ScreenLock
//       the manager's `PrepareForSleep(true)`            -> Sleep
//     Our session is `GetSession($XDG_SESSION_ID)`, else (no such variable,
//     or logind does not know it) `GetSessionByPID(getpid())`.
//   - the session bus: `ActiveChanged(true)` of org.freedesktop.ScreenSaver or
//     org.gnome.ScreenSaver, from any sender and on any path. Anyone on the
//     session bus may send it, which is fine: all it can do is lock.
// Signals that say the opposite (an unlock, `PrepareForSleep(false)`,
// `ActiveChanged(false)`) are ignored: the vault never unlocks by itself.
//
// A missing bus or a missing logind is logged once (logger "screenlock") and
// the watcher goes on with what it has; it never retries and never fails its
// owner. One real screen lock often arrives by several of these routes at
// once (logind's Lock, then LockedHint, then the screen saver), so the
// callback may run more than once for it; locking a locked vault does nothing.
//
// Threads: create and destroy the watcher on the thread that runs its main
// context (the GTK main thread in the application). The callback runs there,
// from the main loop; it should only post work elsewhere and return.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

extern "C" {
typedef struct _GMainContext GMainContext;
}

namespace zq::screenlock {

enum class Reason : std::uint8_t {
  ScreenLock,  // the session's screen was locked (logind or a screen saver)
  Sleep,       // the machine is about to suspend or hibernate
};
std::string_view to_string(Reason r) noexcept;  // "ScreenLock", "Sleep"

struct Options {
  // The context whose loop delivers the signals; null means the global
  // default context (the one GTK's main loop runs).
  GMainContext* context = nullptr;
  // Bus addresses; empty means the process's usual system / session bus
  // (DBUS_SYSTEM_BUS_ADDRESS, DBUS_SESSION_BUS_ADDRESS and their defaults).
  // Given ones get connections of the watcher's own.
  std::string system_bus_address;
  std::string session_bus_address;
};

class Watcher {
 public:
  using Callback = std::function<void(Reason)>;

  // Starts watching. Returns at once: connecting and looking up the session
  // happen in the background, on the main context. Never fails.
  Watcher(Callback on_lock, Options options = {});
  ~Watcher();  // stops: no callback runs after this returns
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // True once both buses are either watched (every subscription known to
  // the bus) or given up on. Signals sent after this are seen.
  bool settled() const noexcept;
  // What the watcher ended up watching (meaningful once settled).
  bool watching_logind_session() const noexcept;
  bool watching_sleep() const noexcept;
  bool watching_screen_saver() const noexcept;

  struct State;  // shared with the callbacks in flight

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zq::screenlock
