#pragma once
// A Shell on the test's X display, with an App, AppState in a temporary
// folder, and a few test commands next to the real ones. The main loop is
// pumped by the test itself (run_until).

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <webkit2/webkit2.h>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/log.hpp>
#include <zq/app/windows.hpp>
#include <zq/shell/config.hpp>
#include <zq/shell/run.hpp>
#include <zq/shell/shell.hpp>

namespace zq::shell::test {

// Pumps the main loop until `done` or the time-out; answers `done()`.
inline bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

inline void pump(std::chrono::milliseconds d) {
  auto end = std::chrono::steady_clock::now() + d;
  run_until([&] { return std::chrono::steady_clock::now() > end; }, d + std::chrono::seconds(1));
}

// Output of a shell command line (X tools).
inline std::string sh(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

inline unsigned long xid(GtkWidget* window) {
  GdkWindow* gw = gtk_widget_get_window(window);
  return gw != nullptr ? gdk_x11_window_get_xid(gw) : 0;
}

// Runs an async JavaScript function body in `view` and answers its result
// as JSON, or "error: <message>".
inline std::string js(WebKitWebView* view, const std::string& body) {
  struct Out {
    bool done = false;
    std::string text;
  } out;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &error);
        if (v == nullptr) {
          o->text = std::string("error: ") + (error != nullptr ? error->message : "?");
          g_clear_error(&error);
        } else {
          char* json = jsc_value_to_json(v, 0);
          o->text = json != nullptr ? json : "undefined";
          g_free(json);
          g_object_unref(v);
        }
        o->done = true;
      },
      &out);
  if (!run_until([&] { return out.done; })) return "error: timed out";
  return out.text;
}

// A js() body that records the page's events as [name, payload] pairs in
// window.__got and still passes them on. The front end installs its own
// dispatcher again whenever a screen subscribes, so the recorder stays in
// front of whatever function is assigned later instead of being replaced.
inline constexpr const char* kEventTap = R"(
  window.__got = [];
  let real = window.__TORVANEL_EVENT__;
  const tap = (n, p) => { window.__got.push([n, p]); if (typeof real === 'function') real(n, p); };
  Object.defineProperty(window, '__TORVANEL_EVENT__', {configurable: true, get: () => tap, set: f => { real = f; }});
  return true;)";

class DesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keep_gl_out_of_process();  // the application's drawing set-up
    // The shell's own log lines go with a failure's output.
    static const bool logging = [] {
      app::log::sinks()->add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
      return true;
    }();
    (void)logging;
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no X display";
  }

  void SetUp() override {
    if (gdk_display_get_default() == nullptr) GTEST_SKIP() << "no X display";
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("zq-shell-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    app_ = std::make_unique<app::App>();
    app_->registry().put(std::make_shared<app::AppState>(dir_ / "vault.db", dir_, app::Settings{}));
    app_->registry().put(std::make_shared<app::TrayAnchor>());
    app_->registry().put(std::make_shared<app::PanelShortcut>());
    dispatcher_ = std::make_unique<app::Dispatcher>(*app_, table());
    config_ = build_app_config();
    shell_ = std::make_shared<Shell>(*app_, *dispatcher_, config_, automated());
    app_->registry().put<app::WindowHost>(shell_);
    app_->set_event_sink(shell_);
    ASSERT_TRUE(shell_->create());
    for (const char* label : {"main", "panel"})
      if (WebKitWebView* view = shell_->web_view(label))
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, int reason, DesktopTest* t) {
                           t->web_process_ended_ = reason;
                         }),
                         this);
  }

  void TearDown() override {
    if (!app_) return;
    for (const char* label : {"main", "panel"})
      if (WebKitWebView* view = shell_->web_view(label)) g_signal_handlers_disconnect_by_data(view, this);
    app_->set_event_sink(nullptr);
    app_->shutdown();
    std::weak_ptr<Shell> shell = shell_;
    shell_.reset();
    app_.reset();
    // A shell that outlived the application would hand its pages' requests
    // to a dispatcher of a dead application: a fixture must let go of it.
    ASSERT_TRUE(shell.expired()) << "something still holds the shell";
    pump(std::chrono::milliseconds(20));
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Whether the shell is built as under `torvanel --automation`.
  virtual bool automated() const { return false; }

  // The real commands plus a few that show each kind of answer.
  app::CommandTable table() {
    app::CommandTable t = app::build_command_table();
    using app::Ctx;
    using app::Outcome;
    t.add_sync("test_echo", {app::arg::any("value")}, [](Ctx& c) -> Outcome { return c.args.get<app::Json>("value"); });
    t.add_sync("test_bytes_in", {}, [](Ctx& c) -> Outcome {
      const app::Bytes& b = *c.bytes;
      unsigned sum = 0;
      for (auto x : b) sum += x;
      auto name = c.headers.find("x-zq-name");
      return app::Json::object({{"size", b.size()}, {"sum", sum},
                                {"name", name == c.headers.end() ? app::Json(nullptr) : app::Json(name->second)}});
    });
    t.add_sync("test_bytes_out", {app::arg::u64("n")}, [](Ctx& c) -> Outcome {
      app::Bytes b(c.args.get<std::uint64_t>("n"));
      for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(255 - i % 256);
      return app::Reply::raw(std::move(b));
    });
    t.add_sync("test_fail", {}, [](Ctx&) -> Outcome {
      return std::unexpected(app::CmdError::make("not_found", "找不到条目"));
    });
    // Answers from a runtime thread after sending an event from there.
    t.add_async("test_emit", {app::arg::text("name")}, [](Ctx& c) -> boost::asio::awaitable<Outcome> {
      c.app.emit(c.args.get<std::string>("name"), app::Json::object({{"from", "worker"}, {"text", "中文"}}));
      co_return app::Json("sent");
    });
    return t;
  }

  // Waits until the window's page has loaded and its bridge is in place.
  // The load event may come a while after the main resource on a busy
  // machine (fonts, the module script), so this polls. The first page of a
  // run also starts the web process: on two loaded cores that alone has
  // taken over 20 s, and until the page exists a script call answers
  // "Unsupported result type". Until the load has begun, the view's first,
  // empty document answers "complete" too, so the page must be the view's
  // own; and WebKit's network process may end a fresh web process while it
  // commits its first page, after which the shell loads that page again.
  void wait_page(WebKitWebView* view) {
    constexpr auto limit = std::chrono::seconds(90);
    const auto loaded = [&] {
      const char* uri = webkit_web_view_get_uri(view);
      return uri != nullptr && *uri != '\0' && !webkit_web_view_is_loading(view) &&
             js(view, "return document.readyState === 'complete' && location.href !== 'about:blank'") == "true";
    };
    ASSERT_TRUE(run_until(loaded, limit))
        << js(view, "return document.readyState") << "; web process ended (reason): " << web_process_ended_
        << "; responsive: " << webkit_web_view_get_is_web_process_responsive(view)
        << "; loading: " << webkit_web_view_is_loading(view)
        << "; uri: " << (webkit_web_view_get_uri(view) != nullptr ? webkit_web_view_get_uri(view) : "(none)");
  }

  int web_process_ended_ = -1;  // WebKit's reason, once the main or panel view's web process ended

  std::filesystem::path dir_;
  std::unique_ptr<app::App> app_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
  AppConfig config_;
  std::shared_ptr<Shell> shell_;
};

}  // namespace zq::shell::test
