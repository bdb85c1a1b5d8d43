/*
 * Shows web sites in one GTK window: the shell's own page fills it, and a WebKit view per site id
 * lies over that page below its header strip. Calls from other threads are carried to the main
 * thread, by post when nobody needs the answer and by on_main when the caller waits for a limited
 * time. Opening builds the window first, then switch_to hides the old child, finds or makes the
 * new one and announces its id. The child map and the active id each have a mutex, held just for
 * the lookup or change and not across GTK calls. The children share one web context with a store
 * on disk, made along with the first child. Closing hides the window, while reset destroys the
 * children and pop-ups, wipes the store and lets the window go a little later.
 */
#include <zq/shell/webapp_window.hpp>

#include <future>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <zq/app/log.hpp>
#include <zq/app/open.hpp>
#include <zq/app/platform.hpp>
#include <zq/app/windows.hpp>
#include <zq/core/url.hpp>
#include <zq/shell/shell.hpp>

namespace zq::shell {

namespace {

constexpr int kStrip = 52;  // the page's header strip, logical pixels
constexpr const char* kTitleSuffix = " · Torvanel";
// Each key press multiplies or divides by the step, so two presses up from 1.0 give 1.21. The
// limits clamp the result: 2.9 goes to 3.0, not 3.19.
constexpr double kZoomStep = 1.1, kZoomMin = 0.3, kZoomMax = 3.0;

std::shared_ptr<spdlog::logger> logger() { return app::log::get("torvanel_lib::webapp"); }

// Runs queued work once. Removing the source makes GLib call drop_posted, which frees the
// function, so it must not be deleted here.
gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

// The destroy notify of the idle source. It also runs when the source is dropped before its turn,
// so the captures of work that never ran are released too.
void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The text before the first colon in lower case: "MailTo:a@b" gives "mailto". A null address gives
// an empty string, and one without a colon comes back whole, since substr then takes everything.
std::string lower_scheme(const char* uri) {
  std::string_view u = uri != nullptr ? uri : "";
  std::string scheme(u.substr(0, u.find(':')));
  for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  return scheme;
}

// Reads the id that create_child stored on the view. The string belongs to the view and goes with
// it; pop-ups carry no id, so the result can be null.
const char* view_id(WebKitWebView* view) {
  return static_cast<const char*>(g_object_get_data(G_OBJECT(view), "zq-webapp-id"));
}

}  // namespace

WebAppWindow::WebAppWindow(app::App& app, std::shared_ptr<Shell> shell, std::filesystem::path data_dir,
                           std::filesystem::path cache_dir, Timing timing)
    : app_(app),
      shell_(std::move(shell)),
      data_dir_(std::move(data_dir)),
      cache_dir_(std::move(cache_dir)),
      timing_(timing) {}

// Timer and signal handlers hold this object as a raw pointer, so they are cut before its fields
// go.
WebAppWindow::~WebAppWindow() {
  if (destroy_timer_ != 0) g_source_remove(destroy_timer_);
  for (GtkWidget* p : std::set<GtkWidget*>(popups_)) {
    // Disconnected before the destroy, so the handler that erases the pop-up from popups_ does not
    // run during teardown.
    g_signal_handlers_disconnect_by_data(p, this);
    gtk_widget_destroy(p);
  }
  {
    std::lock_guard lock(children_mutex_);
    for (auto& [id, view] : children_) g_signal_handlers_disconnect_by_data(view, this);
  }
  // The window belongs to the shell, which destroys it with the others.
  if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
  // Both are null if no child was ever made, which g_clear_object accepts.
  g_clear_object(&context_);
  g_clear_object(&manager_);
}

// On the main thread the work is finished when this returns, ahead of anything already queued.
// From another thread it is only queued, and the caller learns nothing of its outcome.
void WebAppWindow::post(std::function<void()> work) {
  if (std::this_thread::get_id() == main_thread_) {
    work();
    return;
  }
  // Callers capture a raw this, so the lock keeps the object alive while the work runs, and the
  // work is skipped if the object is already gone. This relies on the object being owned by a
  // shared_ptr; otherwise the weak pointer is empty and no queued work would run.
  auto guarded = [weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work();
  };
  // Always queued on the main context: g_main_context_invoke would run the
  // work on the calling thread whenever the main thread does not hold the
  // context at that moment, and GTK must only be touched on the main thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(guarded)), drop_posted);
}

template <class R>
R WebAppWindow::on_main(std::function<R()> work, R fallback) {
  // Called directly, because waiting here would block the very loop that has to run the queued
  // work.
  if (std::this_thread::get_id() == main_thread_) return work();
  auto slot = std::make_shared<std::promise<R>>();
  auto answer = slot->get_future();
  // The work holds its own share of the promise, so it can still store an answer after the caller
  // has timed out and left.
  post([slot, work = std::move(work)] { slot->set_value(work()); });
  // A timeout does not cancel the work. The fallback therefore means "no answer yet", and the
  // change may still take place later.
  if (answer.wait_for(timing_.main_wait) != std::future_status::ready) {
    logger()->warn("窗口操作没有在主线程上及时完成");
    return fallback;
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {  // dropped: the window layer is going away
    return fallback;
  }
}

// --- the store and the window ----------------------------------------------

void WebAppWindow::ensure_context() {
  // The manager and the context are made together, so a null context_ stands for both;
  // reset_on_main relies on this to choose how to wipe the store.
  if (context_ != nullptr) return;
  std::error_code ec;
  // The error_code overload keeps a failure from throwing; the paths are handed to WebKit either
  // way.
  std::filesystem::create_directories(data_dir_, ec);
  manager_ = webkit_website_data_manager_new("base-data-directory", data_dir_.c_str(), "base-cache-directory",
                                             cache_dir_.c_str(), nullptr);
  // Cookies are kept in the store's folder too: without this they would
  // live only as long as the process, and every login with them.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager_),
                                               (data_dir_ / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  context_ = webkit_web_context_new_with_website_data_manager(manager_);
  // No automation and none of our schemes on this context: sites stay sites.
  webkit_web_context_set_automation_allowed(context_, FALSE);
}

std::expected<void, std::string> WebAppWindow::ensure_window() {
  if (window_ != nullptr) return {};
  // Reached when the old window is already gone. A timer still pending from a reset reads window_
  // as it fires, so it would destroy the window built below.
  if (destroy_timer_ != 0) {
    g_source_remove(destroy_timer_);
    destroy_timer_ = 0;
  }
  auto [window, page] = shell_->build_window(app::kWebAppLabel, "#/webapp", "Web Apps · Torvanel", 1120, 760);
  // Nothing has been stored yet, so a later open simply tries again.
  if (window == nullptr) return std::unexpected(std::string("无法打开 Web App 窗口：窗口没有建成"));
  GdkGeometry hints{};
  // At the smallest size a child still gets 720 by 428 logical pixels, 480 less the strip of 52.
  hints.min_width = 720;
  hints.min_height = 480;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // Our page fills the window; the children lie over it.
  GtkWidget* view = GTK_WIDGET(page);
  // Removing the view drops the window's reference, which could be the last one; this extra
  // reference keeps the view alive until the overlay holds it.
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(window), view);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), view);
  g_object_unref(view);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show(overlay);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  // Whoever destroys the window, this handler clears the pointers to it and to the children inside
  // it.
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroyed), this);
  window_ = window;
  overlay_ = overlay;
  return {};
}

// Needs the window and overlay from ensure_window. The new view is not entered in children_ here;
// switch_to does that.
WebKitWebView* WebAppWindow::create_child(const std::string& id, const std::string& url) {
  ensure_context();
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
  // A copy of the id travels with the view, because the signal handlers get only the view and must
  // tell which site it shows.
  g_object_set_data_full(G_OBJECT(view), "zq-webapp-id", g_strdup(id.c_str()), g_free);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), this);
  GtkWidget* w = GTK_WIDGET(view);
  // Placed by margins in logical pixels: 52 × scale physical pixels below
  // the top (the window manager draws the title bar outside), full width,
  // the rest of the height; GTK keeps it there through resizes and scale
  // changes.
  gtk_widget_set_margin_top(w, kStrip);
  gtk_widget_set_halign(w, GTK_ALIGN_FILL);
  gtk_widget_set_valign(w, GTK_ALIGN_FILL);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), w);
  // These figures serve the log line only. At scale 2 the strip is reported as 104 physical
  // pixels.
  const int scale = gtk_widget_get_scale_factor(window_);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  logger()->debug("Web App 窗口：inner_size=({}, {}) scale={} 标题栏={}，子 WebView 位置 (0,{})", width * scale,
                  height * scale, scale, 0, kStrip * scale);
  // Loading starts last, with the handlers connected, so the start of the first load is reported
  // too.
  webkit_web_view_load_uri(view, url.c_str());
  return view;
}

// The name "Mail" becomes "Mail · Torvanel". Without a window the call does nothing.
void WebAppWindow::set_title(const std::string& name) {
  if (window_ != nullptr) gtk_window_set_title(GTK_WINDOW(window_), (name + kTitleSuffix).c_str());
}

// --- opening and switching -------------------------------------------------

std::expected<void, std::string> WebAppWindow::open(const app::WebAppConfig& config) {
  // Held until the main thread has answered or the wait has run out, so opens from several threads
  // go one after another.
  std::lock_guard lock(open_lock_);
  // config is captured by value: the work may run after the wait has ended and the caller's object
  // is gone.
  return on_main<std::expected<void, std::string>>(
      [this, config] { return open_on_main(config); },
      std::unexpected(std::string("无法打开 Web App 窗口：窗口没有响应")));
}

std::expected<void, std::string> WebAppWindow::open_on_main(const app::WebAppConfig& config) {
  // The window comes first, because switch_to may create a child, which has to be placed in the
  // overlay.
  if (auto made = ensure_window(); !made) return made;
  set_title(config.name);
  if (auto switched = switch_to(config.id, config.url); !switched) return switched;
  // Together these three cover a window that is minimised, hidden or behind others.
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
  // switch_to asked for the focus while the window could still be hidden, so it is asked for again
  // now that the window is shown.
  if (WebKitWebView* child = active_child()) gtk_widget_grab_focus(GTK_WIDGET(child));
  return {};
}

// The url counts only when the child has to be made; an existing child keeps the page it is on.
// With "a" shown and "b" asked for, "a" is hidden, "b" is found or created, and "b" becomes
// active. Asking for the id already shown hides nothing.
std::expected<void, std::string> WebAppWindow::switch_to(const std::string& id, const std::string& url) {
  std::optional<std::string> shown = active();
  WebKitWebView* old_child = nullptr;
  WebKitWebView* child = nullptr;
  {
    std::lock_guard lock(children_mutex_);
    if (shown && *shown != id) {
      if (auto it = children_.find(*shown); it != children_.end()) old_child = it->second;
    }
    if (auto it = children_.find(id); it != children_.end()) child = it->second;
  }
  if (old_child != nullptr) gtk_widget_hide(GTK_WIDGET(old_child));
  if (child == nullptr) {
    // Created outside the lock, which is taken again just to enter the result in the map.
    child = create_child(id, url);
    std::lock_guard lock(children_mutex_);
    children_[id] = child;
  }
  gtk_widget_show(GTK_WIDGET(child));
  {
    std::lock_guard lock(active_mutex_);
    active_ = id;
  }
  // The title follows the stored configuration; if the id is not found there, the present title
  // stays.
  if (auto config = app::webapp::find_config(app_, id)) set_title(config->name);
  gtk_widget_grab_focus(GTK_WIDGET(child));
  app_.emit("webapp-active", app::Json(id));
  return {};
}

// The two locks are taken one after the other, never nested. If the child goes between them the
// lookup fails and the result is null. The pointer is not owned, so use it on the main thread,
// where children are destroyed.
WebKitWebView* WebAppWindow::active_child() {
  auto id = active();
  if (!id) return nullptr;
  std::lock_guard lock(children_mutex_);
  auto it = children_.find(*id);
  return it == children_.end() ? nullptr : it->second;
}

WebKitWebView* WebAppWindow::child(const std::string& id) {
  std::lock_guard lock(children_mutex_);
  auto it = children_.find(id);
  return it == children_.end() ? nullptr : it->second;
}

// Returns a copy, so the caller needs no lock to use it.
std::optional<std::string> WebAppWindow::active() {
  std::lock_guard lock(active_mutex_);
  return active_;
}

// --- changes of the list -------------------------------------------------------

void WebAppWindow::edited(const app::WebAppConfig& config, bool url_changed) {
  on_main<bool>(
      [this, config, url_changed] {
        // Only an existing child is loaded anew, and only for a changed address; a mere change of
        // name leaves the page alone.
        if (WebKitWebView* c = child(config.id); c != nullptr && url_changed)
          webkit_web_view_load_uri(c, config.url.c_str());
        if (active() == config.id) set_title(config.name);
        return true;
      },
      false);
}

void WebAppWindow::removed(const std::string& id, const std::optional<app::WebAppConfig>& first) {
  on_main<bool>(
      [this, id, first] {
        // Read before active_ is reset below, since it decides whether another site has to take
        // over.
        const bool was_shown = active() == id;
        WebKitWebView* gone = nullptr;
        {
          std::lock_guard lock(children_mutex_);
          if (auto it = children_.find(id); it != children_.end()) {
            gone = it->second;
            // Taken out of the map before the widget is destroyed, so no lookup can return a dead
            // view.
            children_.erase(it);
          }
        }
        if (gone != nullptr) gtk_widget_destroy(GTK_WIDGET(gone));
        if (!was_shown) return true;
        {
          std::lock_guard lock(active_mutex_);
          // Cleared before switch_to, which would otherwise take the removed id for the one still
          // shown.
          active_.reset();
        }
        if (window_ == nullptr) {
          app_.emit("webapp-active", nullptr);
        } else if (!first) {
          // With no entry to fall back on, the window is hidden and a null id is announced. In the
          // branch below switch_to announces the new id itself.
          gtk_widget_hide(window_);
          app_.emit("webapp-active", nullptr);
        } else if (core::url::parse(first->url)) {
          if (!switch_to(first->id, first->url)) {
            gtk_widget_hide(window_);
            app_.emit("webapp-active", nullptr);
          }
        }
        return true;
      },
      false);
}

// --- navigation ------------------------------------------------------------------

std::optional<std::string> WebAppWindow::current_url() {
  return on_main<std::optional<std::string>>(
      [this]() -> std::optional<std::string> {
        WebKitWebView* c = active_child();
        const char* uri = c != nullptr ? webkit_web_view_get_uri(c) : nullptr;
        // Empty covers three cases alike: no active child, a child without an address, and a main
        // thread that did not answer in time.
        if (uri == nullptr || *uri == '\0') return std::nullopt;
        // WebKit owns the text, so it is copied before the result leaves the main thread.
        return std::string(uri);
      },
      std::nullopt);
}

void WebAppWindow::back() {
  post([this] {
    // The child is looked up when the work runs, not when it is posted, so a switch queued earlier
    // is taken into account. Giving it the focus sends the next keys to the site.
    if (WebKitWebView* c = active_child()) {
      webkit_web_view_go_back(c);
      gtk_widget_grab_focus(GTK_WIDGET(c));
    }
  });
}

void WebAppWindow::forward() {
  post([this] {
    if (WebKitWebView* c = active_child()) {
      webkit_web_view_go_forward(c);
      gtk_widget_grab_focus(GTK_WIDGET(c));
    }
  });
}

void WebAppWindow::reload() {
  post([this] {
    if (WebKitWebView* c = active_child()) {
      // Loads the page the child is on now, which need not be the configured address.
      webkit_web_view_reload(c);
      gtk_widget_grab_focus(GTK_WIDGET(c));
    }
  });
}

void WebAppWindow::hide() {
  post([this] { hide_on_main(); });
}

void WebAppWindow::hide_on_main() {
  if (window_ != nullptr) gtk_widget_hide(window_);
}

// --- reset -------------------------------------------------------------------------

void WebAppWindow::reset() {
  if (std::this_thread::get_id() == main_thread_) {
    // No waiting here: the clearing reports back through the main loop, which a wait would block.
    reset_on_main(nullptr);
    return;
  }
  // Off the main thread the caller waits until the store is wiped, so that
  // a reset followed by the end of the process leaves nothing behind.
  auto done = std::make_shared<std::promise<void>>();
  auto wiped = done->get_future();
  // The callback shares the promise, so a store wiped after the timeout can still report without
  // touching anything that is gone.
  post([this, done] { reset_on_main([done] { done->set_value(); }); });
  if (wiped.wait_for(timing_.main_wait) != std::future_status::ready)
    logger()->warn("Web App 浏览数据没有及时清除");
}

// The views go before the store is cleared, so that their pages are not left running against it.
// done is called once the wipe has ended, at once in the branch without a context and from
// WebKit's callback otherwise.
void WebAppWindow::reset_on_main(std::function<void()> done) {
  hide_on_main();
  std::map<std::string, WebKitWebView*> children;
  {
    std::lock_guard lock(children_mutex_);
    // The swap empties the shared map under the lock, and the widgets are then destroyed without
    // it.
    children.swap(children_);
  }
  for (auto& [id, view] : children) gtk_widget_destroy(GTK_WIDGET(view));
  {
    std::lock_guard lock(active_mutex_);
    active_.reset();
  }
  // Iterates over a copy, because destroying a pop-up runs its handler, which erases it from
  // popups_ and would invalidate the iterator.
  for (GtkWidget* p : std::set<GtkWidget*>(popups_)) gtk_widget_destroy(p);

  // A second reset while the timer is pending does not start another.
  if (window_ != nullptr && destroy_timer_ == 0) {
    // The window goes a moment later, hidden already.
    destroy_timer_ = g_timeout_add(
        static_cast<guint>(timing_.destroy_after.count()),
        [](gpointer data) -> gboolean {
          auto* self = static_cast<WebAppWindow*>(data);
          // The source ends with this call, so its id is forgotten; the destructor would otherwise
          // try to remove a source that no longer exists.
          self->destroy_timer_ = 0;
          if (self->window_ != nullptr) gtk_widget_destroy(self->window_);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  if (context_ == nullptr) {
    // Nothing of the store is open in this run: its folders go from disk.
    std::error_code ec;
    // A folder that does not exist is no error for remove_all, so resetting an unused store works.
    std::filesystem::remove_all(data_dir_, ec);
    std::filesystem::remove_all(cache_dir_, ec);
    if (done) done();
    return;
  }
  struct Pending {
    std::function<void()> done;
  };
  // A time span of 0 clears data of any age, not just recent entries. The callback uses none of
  // this object's fields, so it may run after the object has gone.
  webkit_website_data_manager_clear(
      manager_, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the object handed through the C pointer, so it is freed on each way out.
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
          logger()->warn("清除 Web App 浏览数据失败：{}", error != nullptr ? error->message : "?");
          g_clear_error(&error);
        }
        // Called after a failure too, so a waiting reset does not sit out its limit. It tells that
        // the clearing has ended, not that it succeeded.
        if (pending->done) pending->done();
      },
      new Pending{std::move(done)});
}

// --- handlers --------------------------------------------------------------------

void WebAppWindow::on_load_changed(WebKitWebView* view, int event, WebAppWindow* self) {
  // Start and finish are both reported, so the page hears the address again after redirects.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  const char* id = view_id(view);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string url = uri != nullptr ? uri : "";
  auto parsed = core::url::parse(url);
  const std::string host = parsed && parsed->host && !parsed->host->empty() ? *parsed->host : "?";
  // Only the host is logged; the full address goes to our page in the event below.
  logger()->info("Web App 页面载入：{}（{}）", id != nullptr ? id : "?", host);
  self->app_.emit_to(app::kWebAppLabel, "webapp-url",
                     app::Json::object({{"id", id != nullptr ? id : ""}, {"url", url}}));
}

// New windows: web addresses open (as related views, see on_create); phone
// and mail links go to the desktop through the checked opener; anything
// else is refused. Navigation inside a child is WebKit's own business.
int WebAppWindow::on_decide_policy(WebKitWebView*, void* d, int type, WebAppWindow* self) {
  // FALSE leaves the decision to WebKit, while TRUE says it was made here through use or ignore.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  auto* decision = static_cast<WebKitPolicyDecision*>(d);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string scheme = lower_scheme(uri);
  if (scheme == "http" || scheme == "https" || scheme == "about" || scheme == "blob" || scheme == "data") {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Refused as a window first, so phone and mail links open none even when no opener is
  // registered.
  webkit_policy_decision_ignore(decision);
  if (scheme == "tel" || scheme == "mailto") {
    if (auto* opener = self->app_.registry().get<app::Opener>()) {
      if (auto opened = app::open::url(*opener, uri); !opened) logger()->warn("链接未打开：{}", opened.error());
    }
  }
  return TRUE;
}

// An allowed new window: a view related to the one that asked (same
// context and web process, so window.opener and sign-in pop-ups work) in a
// plain window of its own, shown when the page is ready.
GtkWidget* WebAppWindow::on_create(WebKitWebView* view, void*, WebAppWindow* self) {
  GtkWidget* popup = webkit_web_view_new_with_related_view(view);
  // Pop-ups obey the same rules for new windows and zoom keys, and may open pop-ups of their own.
  // load-changed is not connected, so they send no webapp-url events.
  g_signal_connect(popup, "decide-policy", G_CALLBACK(on_decide_policy), self);
  g_signal_connect(popup, "create", G_CALLBACK(on_create), self);
  g_signal_connect(popup, "key-press-event", G_CALLBACK(on_key), self);
  g_signal_connect(popup, "ready-to-show", G_CALLBACK(+[](WebKitWebView* v, WebAppWindow* s) {
                     GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
                     gtk_window_set_default_size(GTK_WINDOW(w), 960, 720);
                     gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(v));
                     g_signal_connect(v, "notify::title", G_CALLBACK(+[](WebKitWebView* wv, GParamSpec*, GtkWidget* win) {
                                        const char* t = webkit_web_view_get_title(wv);
                                        gtk_window_set_title(GTK_WINDOW(win), t != nullptr ? t : "");
                                      }),
                                      w);
                     g_signal_connect(w, "destroy", G_CALLBACK(+[](GtkWidget* win, WebAppWindow* me) {
                                        me->popups_.erase(win);
                                      }),
                                      s);
                     // Recorded so that reset and the destructor can destroy it; the handler above
                     // takes it out when the window is closed.
                     s->popups_.insert(w);
                     gtk_widget_show_all(w);
                   }),
                   self);
  g_signal_connect(popup, "close", G_CALLBACK(+[](WebKitWebView* v, WebAppWindow*) {
                     GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v));
                     // A page may close before it was ready to show. It then has no window around
                     // it, and the view alone is destroyed.
                     if (GTK_IS_WINDOW(top)) {
                       gtk_widget_destroy(top);
                     } else {
                       gtk_widget_destroy(GTK_WIDGET(v));
                     }
                   }),
                   self);
  return popup;
}

// Ctrl with plus, minus or 0 zooms the page in, out or back.
int WebAppWindow::on_key(GtkWidget* w, void* e, WebAppWindow*) {
  auto* event = static_cast<GdkEventKey*>(e);
  // FALSE passes the key on, so the page still gets its ordinary input.
  if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  auto* view = WEBKIT_WEB_VIEW(w);
  const double zoom = webkit_web_view_get_zoom_level(view);
  switch (event->keyval) {
    case GDK_KEY_plus:
    // Plus often shares a key with the equals sign, so Ctrl with that key works without Shift.
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add: webkit_web_view_set_zoom_level(view, std::min(zoom * kZoomStep, kZoomMax)); return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract: webkit_web_view_set_zoom_level(view, std::max(zoom / kZoomStep, kZoomMin)); return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0: webkit_web_view_set_zoom_level(view, 1.0); return TRUE;
    default: return FALSE;
  }
}

// Closing only hides: children and the active id stay.
int WebAppWindow::on_delete(GtkWidget* window, void*, WebAppWindow*) {
  gtk_widget_hide(window);
  // TRUE stops GTK's default handling, which would destroy the window.
  return TRUE;
}

void WebAppWindow::on_destroyed(GtkWidget*, WebAppWindow* self) { self->forget_window(); }

// Runs while the window is being destroyed, so it only drops pointers and touches no widget.
// Pop-ups have windows of their own and stay in popups_. The next open builds everything afresh.
void WebAppWindow::forget_window() {
  window_ = nullptr;
  overlay_ = nullptr;
  {
    std::lock_guard lock(children_mutex_);
    children_.clear();  // destroyed with the window
  }
  std::lock_guard lock(active_mutex_);
  active_.reset();
}

}  // namespace zq::shell
