#include <zq/shell/run.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtk/gtk.h>
#include <sodium.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <zq/app/app.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/log.hpp>
#include <zq/app/paths.hpp>
#include <zq/app/platform.hpp>
#include <zq/app/start.hpp>
#include <zq/app/updater.hpp>
#include <zq/app/windows.hpp>
#include <zq/shell/dialogs.hpp>
#include <zq/shell/save_dialog.hpp>
#include <zq/native/desktop.hpp>
#include <zq/native/screenlock.hpp>
#include <zq/shell/automation.hpp>
#include <zq/shell/autostart.hpp>
#include <zq/shell/config.hpp>
#include <zq/shell/global_keys.hpp>
#include <zq/shell/main_loop.hpp>
#include <zq/shell/shell.hpp>
#include <zq/shell/tray.hpp>
#include <zq/shell/webapp_window.hpp>

namespace zq::shell {

namespace {

struct Running {
  AppConfig config;
  std::unique_ptr<app::App> app;
  std::unique_ptr<app::Dispatcher> dispatcher;
  std::shared_ptr<Shell> shell;
  bool automation = false;
  LoopbackOptions loopback;
  bool started = false;
  std::vector<std::string> argv;  // the launch's own, for the restart after an update
};

[[noreturn]] void fail_start(const std::string& what) {
  app::log::get("torvanel_lib")->critical("{}", what);
  app::log::get("torvanel_lib")->flush();
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Standard output and <logs>/torvanel.log; Info and above (each module's
// logger drops Debug and Trace itself, and so do the sinks).
void start_logging() {
  app::log::sinks()->set_level(spdlog::level::info);
  app::log::sinks()->add_sink(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  auto dirs = app::resolve_app_dirs();
  if (!dirs) return;
  std::error_code ec;
  std::filesystem::create_directories(dirs->logs, ec);
  try {
    app::log::sinks()->add_sink(
        std::make_shared<spdlog::sinks::basic_file_sink_mt>((dirs->logs / "torvanel.log").string()));
  } catch (const spdlog::spdlog_ex& e) {
    std::fprintf(stderr, "log file unavailable: %s\n", e.what());
  }
  // The file is written through a buffer; flushing it every second keeps a
  // record from waiting there until the process ends (or is lost with it).
  spdlog::flush_every(std::chrono::seconds(1));
}

// The desktop's facilities, for the one start-up. The windows and the
// menu-bar icon are made once AppState is there (the icon reads the vault's
// state); the screen-lock watcher lives on this (the main) thread's context
// and goes away with the registry.
app::Platform desktop_platform(GApplication* gapp, Running& r, const app::AppDirs& dirs) {
  app::App& a = *r.app;
  app::Platform p;
  p.launch_at_login = std::make_shared<autostart::XdgLaunchAtLogin>();
  p.global_keys = std::make_shared<KeybinderKeys>(a);
  p.clipboard = std::make_shared<native::GtkSystemClipboard>();
  p.opener = std::make_shared<native::SpawnOpener>();
  p.idle = std::make_shared<native::X11IdleClock>();
  r.shell = std::make_shared<Shell>(a, *r.dispatcher, r.config, r.automation);
  p.windows = r.shell;
  p.save_dialog = std::make_shared<GtkSaveDialog>(r.shell);
  p.dialogs = std::make_shared<GtkDialogs>(r.shell);
  p.notifier = std::make_shared<native::LibnotifyNotifier>();
  p.events = r.shell;
  // The web apps' own store: data beside the vault, cache in the cache folder.
  p.webapps = std::make_shared<WebAppWindow>(
      a, r.shell, dirs.data / "webapps", std::filesystem::path(g_get_user_cache_dir()) / app::kAppIdentifier / "webapps");
  // The menu-bar icon; its "退出" ends the main loop once the vault is locked.
  auto tray = std::make_shared<Tray>(a, std::filesystem::path(g_get_user_cache_dir()) / app::kAppIdentifier / "icons",
                                     [gapp] {
                                       g_main_context_invoke(
                                           nullptr,
                                           [](gpointer p) -> gboolean {
                                             g_application_quit(G_APPLICATION(p));
                                             return G_SOURCE_REMOVE;
                                           },
                                           gapp);
                                     });
  p.tray = tray;
  p.open_windows = [&a, shell = r.shell, tray]() -> std::expected<void, std::string> {
    if (auto created = shell->create(); !created) return created;
    if (auto created = tray->create(); !created) return created;
    a.registry().put(tray);
    return {};
  };
  p.watch_screen_lock = [](std::function<void(app::LockReason)> on_lock) -> std::shared_ptr<void> {
    app::log::get("screenlock");  // the watcher's own warnings reach our sinks
    return std::make_shared<screenlock::Watcher>([on_lock = std::move(on_lock)](screenlock::Reason why) {
      on_lock(why == screenlock::Reason::Sleep ? app::LockReason::Sleep : app::LockReason::ScreenLock);
    });
  };
  return p;
}

// The set-up hook: runs once, on the main thread, when the main loop starts.
void set_up(GApplication* gapp, Running& r) {
  // A menu-bar application: it keeps running with every window hidden.
  g_application_hold(gapp);

  auto dirs = app::resolve_app_dirs();
  if (!dirs) fail_start(dirs.error());

  app::StartOptions options;
  options.data_dir = dirs->data;
  options.config_dir = dirs->config;
  options.updater.endpoint = r.config.updater["endpoints"][0].get<std::string>();
  options.updater.pubkey = r.config.updater["pubkey"].get<std::string>();
  options.updater.current = r.config.version.text();
  options.updater.restart = [argv = r.argv](const std::filesystem::path& target) -> std::expected<void, std::string> {
    return std::unexpected(app::updater::exec_restart(target, argv));  // back only when exec failed
  };
  apply_loopback(r.loopback, options);

  auto started = app::start(*r.app, desktop_platform(gapp, r, *dirs), std::move(options));
  if (!started) fail_start(started.error());
  if (!started->had_vault) r.shell->show_main();
}

void on_startup(GApplication* gapp, Running* r) { set_up(gapp, *r); }

// Every launch reaches here in the first copy: its own start, then once for
// each later launch, which shows the main window.
void on_activate(GApplication*, Running* r) {
  if (!r->started) {
    r->started = true;
    return;
  }
  if (r->shell) r->shell->show_main();
}

// Decides, before anything of WebKit exists, whether this process may be
// driven. WebKit starts its inspector servers from these variables alone; a
// server reaches every page and everything a page shows, so without the
// switch a variable left in the environment is dropped, and with it the one
// server WebDriver needs must listen on this machine only.
void settle_inspector_servers(const LaunchOptions& options) {
  if (!options.automation) {
    unsetenv(kInspectorServerVariable);
    unsetenv(kInspectorHttpServerVariable);
    return;
  }
  const char* address = std::getenv(kInspectorServerVariable);
  if (address == nullptr || !is_loopback_inspector_address(address)) {
    fail_start(std::string("--automation 需要 ") + kInspectorServerVariable +
               " 指向本机回环地址（127.0.0.1、::1 或 localhost 加端口），现在是：" +
               (address != nullptr ? address : "未设置"));
  }
  unsetenv(kInspectorHttpServerVariable);
  app::log::get("torvanel_lib")->warn("应用处于自动化控制之下（WebDriver，{}），仅用于测试", address);
}

}  // namespace

// Our pages are plain forms and lists: they are drawn in software and need
// no GL in this process. Without GDK_GL, GTK probes GLX when it opens the
// display. WebKit still opens an EGL display once to find the render device
// for its web processes (about 50 MB of software GL mapped into this process
// on a machine without a GPU): naming a device instead, or a fake one, costs
// the pages the desktop's dark preference, so that probe stays. Values the
// user set stay as they are.
void keep_gl_out_of_process() {
  setenv("GDK_GL", "disable", 0);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

int run(int argc, char** argv) {
  app::tune_allocator();
  // Read here and kept here: GApplication is given no arguments, so none
  // reaches a copy that is already running.
  const LaunchOptions options = parse_launch_options(argc, argv);
  if (auto refused = launch_refusal(options)) {
    std::fprintf(stderr, "%s\n", refused->c_str());
    return 2;
  }
  if (sodium_init() < 0) {
    std::fputs("libsodium failed to initialise\n", stderr);
    return 1;
  }
  // The windows rely on X11 (panel placement, global shortcuts, idle time);
  // under Wayland they go through XWayland.
  gdk_set_allowed_backends("x11");
  keep_gl_out_of_process();
  // One copy per user: the unique name on the session bus.
  GtkApplication* gapp = gtk_application_new(app::kAppIdentifier, G_APPLICATION_DEFAULT_FLAGS);
  start_logging();

  for (const auto& arg : options.unknown) app::log::get("torvanel_lib")->warn("未知的命令行参数，已忽略：{}", arg);
  settle_inspector_servers(options);

  auto running = std::make_unique<Running>();
  running->argv.assign(argv, argv + argc);
  running->automation = options.automation;
  running->loopback = options.loopback;
  running->app = std::make_unique<app::App>();
  running->dispatcher = std::make_unique<app::Dispatcher>(*running->app, app::build_command_table());
  g_signal_connect(gapp, "startup", G_CALLBACK(on_startup), running.get());
  g_signal_connect(gapp, "activate", G_CALLBACK(on_activate), running.get());

  running->config = build_on_config_thread(&build_app_config);
  g_set_application_name(running->config.product_name.c_str());

  int status = g_application_run(G_APPLICATION(gapp), 0, nullptr);
  // Nothing turns the main loop from here on: work meant for it is dropped.
  set_main_loop_closing(true);
  app::stop(*running->app);
  g_object_unref(gapp);
  return status;
}

}  // namespace zq::shell
