#pragma once
// The web-app window: one GTK window labelled "webapp" whose own view shows
// our page (route #/webapp, with the bridge like our other windows), and
// over it one child web view per opened web app, 52 logical pixels down,
// full width, the rest of the height. Only the active child is visible;
// switching hides one and shows another, so every opened site keeps its
// page and login while the window lives.
//
// Isolation from the vault: the children share one WebKitWebContext of
// their own, with a persistent website-data store in `data_dir` (cookies
// included, so logins survive restarts) and its cache in `cache_dir`. That
// context never registers our page and command schemes, and the shell's
// bridge answers only our own views showing our pages, so no site can reach
// the commands, our pages or their storage.
//
// Threads: all window work runs on the main thread. Calls from other
// threads post it there and wait for it (bounded by `main_wait`); openings
// are kept apart by one lock; the children map and the active id have a
// lock each, never held together.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <zq/app/app.hpp>
#include <zq/app/webapps.hpp>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;

namespace zq::shell {

class Shell;

// Made with std::make_shared (posted work holds it weakly), on the main
// thread.
class WebAppWindow final : public app::WebAppHost, public std::enable_shared_from_this<WebAppWindow> {
 public:
  struct Timing {
    // How long a caller off the main thread waits for its window work.
    std::chrono::milliseconds main_wait{30'000};
    // From a reset to the destruction of the hidden window.
    std::chrono::milliseconds destroy_after{600};
  };

  WebAppWindow(app::App& app, std::shared_ptr<Shell> shell, std::filesystem::path data_dir,
               std::filesystem::path cache_dir, Timing timing);
  WebAppWindow(app::App& app, std::shared_ptr<Shell> shell, std::filesystem::path data_dir,
               std::filesystem::path cache_dir)
      : WebAppWindow(app, std::move(shell), std::move(data_dir), std::move(cache_dir), Timing{}) {}
  ~WebAppWindow() override;
  WebAppWindow(const WebAppWindow&) = delete;
  WebAppWindow& operator=(const WebAppWindow&) = delete;

  // app::WebAppHost
  std::expected<void, std::string> open(const app::WebAppConfig& app) override;
  void edited(const app::WebAppConfig& app, bool url_changed) override;
  void removed(const std::string& id, const std::optional<app::WebAppConfig>& first) override;
  std::optional<std::string> active() override;
  std::optional<std::string> current_url() override;
  void back() override;
  void forward() override;
  void reload() override;
  void hide() override;
  void reset() override;

  // Main thread (tests and benchmarks): the window, a web app's child view,
  // the children's context (nullptr until first needed).
  GtkWidget* window() const { return window_; }
  WebKitWebView* child(const std::string& id);
  WebKitWebContext* context() const { return context_; }

 private:
  void post(std::function<void()> work);
  // Runs `work` on the main thread and answers its value; `fallback` when
  // the main thread does not run it in time.
  template <class R>
  R on_main(std::function<R()> work, R fallback);

  void ensure_context();
  std::expected<void, std::string> ensure_window();
  std::expected<void, std::string> open_on_main(const app::WebAppConfig& app);
  std::expected<void, std::string> switch_to(const std::string& id, const std::string& url);
  WebKitWebView* create_child(const std::string& id, const std::string& url);
  WebKitWebView* active_child();
  void set_title(const std::string& name);
  void hide_on_main();
  void reset_on_main(std::function<void()> done);
  void forget_window();

  static void on_load_changed(WebKitWebView* view, int event, WebAppWindow* self);
  static int on_decide_policy(WebKitWebView* view, void* decision, int type, WebAppWindow* self);
  static GtkWidget* on_create(WebKitWebView* view, void* action, WebAppWindow* self);
  static int on_key(GtkWidget* view, void* event, WebAppWindow* self);
  static int on_delete(GtkWidget* window, void* event, WebAppWindow* self);
  static void on_destroyed(GtkWidget* window, WebAppWindow* self);

  app::App& app_;
  std::shared_ptr<Shell> shell_;
  const std::filesystem::path data_dir_;
  const std::filesystem::path cache_dir_;
  const Timing timing_;
  const std::thread::id main_thread_ = std::this_thread::get_id();

  // Main thread only.
  WebKitWebsiteDataManager* manager_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  std::set<GtkWidget*> popups_;
  unsigned destroy_timer_ = 0;

  std::mutex open_lock_;  // one whole opening at a time
  std::mutex children_mutex_;
  std::map<std::string, WebKitWebView*> children_;
  std::mutex active_mutex_;
  std::optional<std::string> active_;
};

}  // namespace zq::shell
