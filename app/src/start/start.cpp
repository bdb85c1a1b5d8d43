// The one start-up: state, desktop facilities and workers, in the order the
// application has always used; the desktop shell and the headless driver
// both come through here.

#include <zq/app/start.hpp>

#include <cstdlib>

#include <malloc.h>
#include <sys/stat.h>

#include <zq/app/agent.hpp>
#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/auto_lock.hpp>
#include <zq/app/autostart.hpp>
#include <zq/app/dialogs.hpp>
#include <zq/app/file_hub.hpp>
#include <zq/app/hooks.hpp>
#include <zq/app/log.hpp>
#include <zq/app/paths.hpp>
#include <zq/app/platform.hpp>
#include <zq/app/quota.hpp>
#include <zq/app/repos.hpp>
#include <zq/app/secrets.hpp>
#include <zq/app/settings.hpp>
#include <zq/app/shortcuts.hpp>
#include <zq/app/ssh_files.hpp>
#include <zq/app/sshkeys.hpp>
#include <zq/app/sync.hpp>
#include <zq/app/updater.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/webapps.hpp>
#include <zq/app/windows.hpp>
#include <zq/core/vault.hpp>

namespace zq::app {

namespace {

// Keeps the platform's screen-lock watch alive as long as the App.
struct ScreenLockHandle {
  std::shared_ptr<void> watch;
};

template <class T>
void put_if(App& app, std::shared_ptr<T> p) {
  if (p) app.registry().put<T>(std::move(p));
}

// Launch at login is switched on once, at the first start on this machine.
void first_start_autostart(LaunchAtLogin* launch, Settings& settings, const std::filesystem::path& config_dir) {
  if (launch == nullptr || settings.autostart_initialized) return;
  (void)launch->enable();  // its result does not matter here
  settings.autostart_initialized = true;
  (void)settings::save(config_dir, settings);  // a failure runs this again next time
}

std::expected<bool, std::string> open_state(App& app, const StartOptions& o, LaunchAtLogin* launch) {
  const auto vault_path = o.data_dir / "vault.db";
  Settings settings = settings::load(o.config_dir);
  first_start_autostart(launch, settings, o.config_dir);

  std::unique_ptr<vault::Vault> vault;
  if (auto v = vault::Vault::open(vault_path); v) {
    vault = std::make_unique<vault::Vault>(std::move(*v));
  } else if (v.error().kind != vault::VaultError::Kind::NotInitialized) {
    return std::unexpected("无法打开本地保险库 " + vault_path.string() + "：" + v.error().message());
  }
  const bool had_vault = vault != nullptr;
  auto state = std::make_shared<AppState>(vault_path, o.config_dir, std::move(settings));
  state->vault = std::move(vault);
  app.registry().put(state);
  return had_vault;
}

void register_platform(App& app, Platform& p) {
  app.registry().put(std::make_shared<TrayAnchor>());
  app.registry().put(std::make_shared<PanelShortcut>());
  put_if(app, p.launch_at_login);
  put_if(app, p.global_keys);
  app.registry().put(std::make_shared<shortcuts::ShortcutHub>());
  put_if(app, p.clipboard);
  put_if(app, p.opener);
  put_if(app, p.idle);
  put_if(app, p.windows);
  put_if(app, p.save_dialog);
  put_if(app, p.dialogs);
  put_if(app, p.notifier);
  if (p.events) app.set_event_sink(p.events);
  if (p.webapps) {
    app.registry().put<WebAppHost>(p.webapps);
    app.registry().put<WebAppHook>(p.webapps);
  }
  put_if(app, p.tray);
}

// A screen lock or the machine going to sleep locks at once rather than at
// the next auto-lock pass.
void watch_screen_lock(App& app, const ScreenLockWatch& watch) {
  if (!watch || !have_session_bus()) return;
  log::get("screenlock");  // the watcher's own warnings reach our sinks, never standard output
  auto handle = watch([&app](LockReason why) {
    log::get("idle")->info("自动锁定：{}", to_string(why));
    lock_now_soon(app);
  });
  app.registry().put(std::make_shared<ScreenLockHandle>(ScreenLockHandle{std::move(handle)}));
}

void start_quota(App& app, StartOptions& o) {
  auto hub = o.workers.quota ? quota::spawn(app, std::move(o.quota))
                             : std::make_shared<quota::QuotaHub>(app, std::move(o.quota));
  app.registry().put(hub);
  app.registry().put<QuotaHook>(hub);
}

void start_files(App& app, StartOptions& o) {
  if (o.workers.files) {
    files::start_file_hub(app, std::move(o.files));
    return;
  }
  auto hub = std::make_shared<files::FileHub>(app, std::move(o.files));
  app.registry().put(hub);
  app.registry().put<FileHook>(hub);
}

}  // namespace

std::expected<Started, std::string> start(App& app, Platform platform, StartOptions options) {
  auto opened = open_state(app, options, platform.launch_at_login.get());
  if (!opened) return std::unexpected(opened.error());

  if (options.server) set_server_url(*options.server);
  app.registry().put(std::make_shared<SyncOptions>(options.sync));
  if (options.hosting)
    app.registry().put(std::make_shared<gitops::hosting::Options>(gitops::hosting::Options{*options.hosting, {}}));

  register_platform(app, platform);
  if (platform.open_windows) {
    if (auto opened_windows = platform.open_windows(); !opened_windows) return std::unexpected(opened_windows.error());
  }
  shortcuts::register_all(app);

  spawn_auto_lock(app);
  repos::spawn(app);
  secrets::spawn(app, options.secrets);
  watch_screen_lock(app, platform.watch_screen_lock);
  start_quota(app, options);
  updater::spawn(app, std::move(options.updater), options.workers.updater);
  // After the windows, the menu-bar icon and the shortcuts; before the other workers.
  if (options.workers.sync) start_sync_worker(app);
  start_files(app, options);
  if (options.workers.agent) agent::set_up(app, options.agent);
  ssh_files::spawn(app);
  return Started{*opened};
}

void stop(App& app) {
  // The agent's clients may be waiting for an answer: release them and end
  // their connections while the state they use is still there.
  auto& registry = app.registry();
  if (auto key_files = registry.shared<ssh_files::FilesHub>()) key_files->stop();
  if (auto agent = registry.shared<agent::AgentHub>()) agent->shutdown();
  // The other workers end too, in the reverse order of their start, before
  // any state they use goes with the registry.
  if (auto files = registry.shared<files::FileHub>()) files->stop();
  if (auto sync = registry.shared<SyncHandle>()) sync->stop();
  if (auto updates = registry.shared<updater::UpdateHub>()) updates->stop();
  if (auto quota = registry.shared<quota::QuotaHub>()) quota->stop();
  if (auto secrets = registry.shared<secrets::SecretHub>()) secrets->stop();
  if (auto repos = registry.shared<repos::RepoHub>()) repos->stop();
  if (auto auto_lock = registry.shared<AutoLock>()) auto_lock->stop();
  app.set_event_sink(nullptr);
  app.shutdown();
}

std::optional<gitops::hosting::Endpoint> hosting_endpoint_from(std::string_view text) {
  const auto sep = text.find("://");
  const auto colon = text.rfind(':');
  if (sep == std::string_view::npos || colon == std::string_view::npos || colon <= sep + 3) return std::nullopt;
  const std::string port_text(text.substr(colon + 1));
  char* end = nullptr;
  const long port = std::strtol(port_text.c_str(), &end, 10);
  if (port_text.empty() || *end != '\0' || port <= 0 || port > 65535) return std::nullopt;
  return gitops::hosting::Endpoint{std::string(text.substr(0, sep)), std::string(text.substr(sep + 3, colon - sep - 3)),
                                   static_cast<std::uint16_t>(port)};
}

void tune_allocator() {
  constexpr int kArenas = 8;
  constexpr int kMappedFrom = 256 * 1024;
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) (void)::mallopt(M_ARENA_MAX, kArenas);
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) (void)::mallopt(M_MMAP_THRESHOLD, kMappedFrom);
}

bool have_session_bus() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && address[0] != '\0')
    return true;
  // The bus's usual place when the variable is not set.
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run == nullptr || run[0] != '/') return false;
  struct stat st{};
  return ::stat((std::filesystem::path(run) / "bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace zq::app
