#pragma once
// The GTK window layer: the application's windows, each holding one WebKit
// web view that shows a route of the embedded front end, the two URI schemes
// those views use (the asset table and the `ipc` command bridge), and events
// to the pages.
//
// The bridge exists only in the views made here, which share one
// WebKitWebContext that nothing else uses. A bridge request is answered only
// when it comes from one of these views while it shows a page of our own
// origin; anything else is refused before the dispatcher sees it. The views
// do not leave that origin (web and mail links the user clicks go to the
// desktop's programs), and events go only to views that show it.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <zq/app/app.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/windows.hpp>
#include <zq/shell/config.hpp>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitAutomationSession WebKitAutomationSession;

namespace zq::shell {

// Made with std::make_shared: posted window work holds it weakly.
struct SchemeLink;

class Shell final : public app::WindowHost, public app::EventSink, public std::enable_shared_from_this<Shell> {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Main thread, after gtk_init. Registers the two schemes on a new context.
  // With `automation`, the context accepts a WebDriver's automation session
  // and every view is made as one controlled by automation; the session's
  // request for a browsing context is answered with the main window's view,
  // which is shown. Without it the context refuses automation.
  Shell(app::App& app, app::Dispatcher& dispatcher, const AppConfig& config, bool automation = false);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Builds the panel and the main window, both hidden (main thread).
  std::expected<void, std::string> create();

  // WindowHost (any thread).
  void show_main() override;
  void hide_main_window() override;
  void hide_panel() override;
  void show_panel() override;
  bool is_visible(const char* label) override;
  // Asked of GTK on the main thread; false when it does not answer in time.
  bool has_focus(const char* label) override;
  void on_panel_shortcut() override;
  void show_confirm() override;
  void hide_confirm() override;
  void show_preview(const std::string& file_id) override;
  void close_preview() override;
  void activate_app() override;

  // EventSink: every window's page (any thread).
  void emit(std::string_view name, const app::Json& payload) override;
  // One window's page (any thread); nothing when there is no such window.
  void emit_to(const std::string& label, std::string_view name, const app::Json& payload) override;

  // The time source of the panel shortcut's double-press rule (tests).
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  // Main thread. The window and web view of a label, or nullptr.
  GtkWidget* window(const std::string& label);
  WebKitWebView* web_view(const std::string& label);
  WebKitWebContext* context() const { return context_; }
  // A web view on our context that is not one of our windows' (tests use it
  // to show that such a view cannot reach the bridge).
  WebKitWebView* make_foreign_view();

  // Builds a hidden window of ours labelled `label` showing `route`, its view
  // in the panel's web process, with the bridge and events like the others
  // (main thread). For windows laid out elsewhere: the web-app window.
  std::pair<GtkWidget*, WebKitWebView*> build_window(const std::string& label, const std::string& route,
                                                     const char* title, int width, int height);

  // The URL a window loads for a route ("#/main").
  static std::string page_url(const std::string& route);

  // Used by the scheme handlers.
  bool bridge_allowed(WebKitWebView* view);
  app::Dispatcher& dispatcher() { return dispatcher_; }
  const AppConfig& config() const { return config_; }

 private:
  struct Win {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string route;  // the page it was opened on
  };
  struct Reloads {
    std::chrono::steady_clock::time_point since;
    int count = 0;
    bool pending = false;
  };
  static constexpr int kMaxReloads = 3;
  static constexpr std::chrono::minutes kReloadWindow{1};
  // A view on our context; with `related`, in that view's web process.
  WebKitWebView* make_view(WebKitWebView* related = nullptr);
  Win build(const std::string& label, const std::string& route, const char* title, int width, int height,
            WebKitWebView* related = nullptr);
  void present_panel(Win w);
  void create_confirm();
  std::optional<Win> find(const std::string& label);
  void forget(GtkWidget* window);
  void post(std::function<void()> work);

  // Main thread: evaluates an event's script in `view` if it shows our page.
  void send_event(WebKitWebView* view, const std::string& script);

  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, Shell* self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, Shell* self);
  static int on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, int type, Shell* self);
  static void on_web_process_ended(WebKitWebView* view, int reason, Shell* self);
  static void on_uri_changed(WebKitWebView* view, void* pspec, Shell* self);
  void reload_lost_page(WebKitWebView* view);
  static int on_delete(GtkWidget* w, void* event, Shell* self);
  static int on_panel_focus_out(GtkWidget* w, void* event, Shell* self);
  static void on_destroyed(GtkWidget* w, Shell* self);
  static void on_visibility(GtkWidget* w, void* pspec, Shell* self);

  app::App& app_;
  app::Dispatcher& dispatcher_;
  const AppConfig& config_;
  const bool automation_;
  WebKitWebContext* context_ = nullptr;
  std::shared_ptr<SchemeLink> scheme_link_;  // cleared when the shell goes
  const std::thread::id main_thread_ = std::this_thread::get_id();  // built there
  Clock clock_ = [] { return std::chrono::steady_clock::now(); };

  std::mutex mutex_;  // guards the three below for readers on other threads
  std::map<std::string, Win> windows_;
  std::set<WebKitWebView*> own_views_;
  // Labels of the windows shown now, kept from GTK's own visibility so that
  // other threads can ask without touching GTK.
  std::set<std::string> visible_;
  std::map<WebKitWebView*, Reloads> reloads_;  // main thread only
};

}  // namespace zq::shell
