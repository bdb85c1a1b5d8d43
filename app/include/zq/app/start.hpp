#pragma once
// The one start-up of the application: the desktop executable and the
// headless driver both open the state, register their desktop facilities and
// start every worker through start(), and end them through stop(). They
// differ only in the Platform they hand in (GTK windows or in-memory
// stand-ins) and in the StartOptions (loopback addresses, shorter waits, a
// worker a test needs off).
//
//   app::Platform p = ...;                      // the facilities of this process
//   app::StartOptions o{.data_dir = d, .config_dir = d};
//   auto started = app::start(app, std::move(p), std::move(o));
//   if (!started) { /* the message, for standard error and the log */ }
//   ...
//   app::stop(app);                             // before the App goes

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <zq/app/agent.hpp>
#include <zq/app/auto_lock.hpp>
#include <zq/app/file_hub.hpp>
#include <zq/app/quota.hpp>
#include <zq/app/secrets.hpp>
#include <zq/app/sync.hpp>
#include <zq/app/updater.hpp>
#include <zq/gitops/hosting.hpp>

namespace zq::app {

class App;
class EventSink;
class Clipboard;
class Opener;
class IdleClock;
class Notifier;
class SaveDialog;
class Dialogs;
class WindowHost;
class LaunchAtLogin;
class WebAppHost;
struct TrayHook;
namespace shortcuts {
class GlobalKeys;
}

// Starts watching for the session's screen lock and the machine's sleep and
// calls `on_lock` for each; the handle keeps the watch alive.
using ScreenLockWatch = std::function<std::shared_ptr<void>(std::function<void(LockReason)> on_lock)>;

// The desktop facilities of one process. A null member is a facility this
// platform does not have; its commands answer the missing-facility failure.
struct Platform {
  std::shared_ptr<EventSink> events;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<IdleClock> idle;  // required: auto-lock reads it
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<SaveDialog> save_dialog;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<WindowHost> windows;
  std::shared_ptr<LaunchAtLogin> launch_at_login;
  std::shared_ptr<shortcuts::GlobalKeys> global_keys;
  std::shared_ptr<WebAppHost> webapps;  // registered as WebAppHost and WebAppHook
  std::shared_ptr<TrayHook> tray;
  // Called once AppState and the facilities above are registered, before the
  // shortcuts and the workers: creates the windows and the menu-bar icon.
  std::function<std::expected<void, std::string>()> open_windows;
  ScreenLockWatch watch_screen_lock;
};

// Which workers start. Off is for tests only: a hub whose commands need it
// stays registered without its thread (quota, updater, files); the sync
// worker and the agent are then missing, and their commands say so.
struct Workers {
  bool quota = true;
  bool updater = true;
  bool sync = true;
  bool files = true;
  bool agent = true;
};

struct StartOptions {
  std::filesystem::path data_dir;    // vault.db and blobs/
  std::filesystem::path config_dir;  // settings.json
  // Loopback stand-ins (tests, and the application under --automation).
  std::optional<std::string> server;  // the default sync-server address
  std::optional<gitops::hosting::Endpoint> hosting;
  SyncOptions sync;
  quota::QuotaConfig quota;
  updater::UpdaterConfig updater;
  agent::Timing agent;
  secrets::Timing secrets;
  files::FileHubConfig files;
  Workers workers;
};

struct Started {
  bool had_vault = false;  // false on a first start: the application shows its main window
};

// Opens the vault (a missing one is a first start), registers AppState and
// the platform's facilities, and starts the workers in this order: auto-lock,
// repositories, secret files, the screen-lock watch (only with a session
// bus), quota, updater, sync, files, agent, key files. The error is the
// message that ends the start ("无法打开本地保险库 …").
[[nodiscard]] std::expected<Started, std::string> start(App& app, Platform platform, StartOptions options);

// Releases the agent's clients, ends the file transfers, stops sending events
// and stops the runtime. The hubs end with the App.
void stop(App& app);

// "scheme://host:port", the form of --hosting-endpoint; none when malformed.
std::optional<gitops::hosting::Endpoint> hosting_endpoint_from(std::string_view text);

// Sets up the C library's allocator for a long-running process whose large
// buffers (photos, file chunks) are freed on other threads than they were
// made on. Called first thing in main, before any thread starts:
//   - at most eight arenas: left alone, every thread that allocates (the
//     image library's workers above all) gets an arena of its own, and memory
//     freed in one serves no other. Eight, not fewer: unlocking opens the
//     items on up to eight threads, and with two arenas they queued for the
//     allocator (a third more time beyond the key derivation);
//   - blocks of 256 KiB and more always mapped on their own, so they go back
//     to the system when freed: by default the threshold rises with the
//     largest block freed, and photo-sized buffers then stay in the arenas.
// 500 photos imported left the process 40-60% larger than 50 had; with
// both, about 9% (the mapping threshold does it: two arenas gave the same). MALLOC_ARENA_MAX or MALLOC_MMAP_THRESHOLD_ in the
// environment, when set, decide instead.
void tune_allocator();

// Whether this process has a session bus to watch.
bool have_session_bus();

}  // namespace zq::app
