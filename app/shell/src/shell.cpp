#include <zq/shell/shell.hpp>

#include <chrono>
#include <future>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <zq/app/agent.hpp>
#include <zq/app/file_hub.hpp>
#include <zq/app/log.hpp>
#include <zq/app/open.hpp>
#include <zq/app/platform.hpp>
#include <zq/shell/bridge.hpp>
#include <zq/shell/file_drop.hpp>

namespace zq::shell {

namespace {

// Defined in every page of our windows before any of its scripts runs, so an
// event sent while the page is still loading finds a function. The front
// end's bridge replaces it with its own when it starts.
constexpr const char* kEventPlaceholder =
    "if (typeof window.__TORVANEL_EVENT__ !== 'function') { window.__TORVANEL_EVENT__ = function () {}; }";

std::shared_ptr<spdlog::logger> logger() { return app::log::get("torvanel_lib::windows"); }

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// True for an address of our own pages. The slash after the host keeps
// look-alikes out ("torvanel://localhost.example/", "torvanel://localhost@x/").
bool is_our_page(const char* uri) {
  static const std::string prefix = std::string(kPageOrigin) + "/";
  return uri != nullptr && std::string_view(uri).starts_with(prefix);
}

}  // namespace

Shell::Shell(app::App& app, app::Dispatcher& dispatcher, const AppConfig& config, bool automation)
    : app_(app), dispatcher_(dispatcher), config_(config), automation_(automation) {
  context_ = webkit_web_context_new();
  scheme_link_ = register_schemes(*this, context_);
  // Said explicitly either way: nothing but the switch may open our pages to
  // a WebDriver.
  webkit_web_context_set_automation_allowed(context_, automation_ ? TRUE : FALSE);
  if (automation_) g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, Shell* self) {
  logger()->warn("WebDriver 自动化会话已开始：{}", webkit_automation_session_get_id(session));
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->config_.product_name.c_str());
  webkit_application_info_set_version(info, self->config_.version.major, self->config_.version.minor,
                                      self->config_.version.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

// A session drives the main window: every request for a browsing context
// (the session's first one, or a "new window") is answered with its view,
// which is shown so that it can take input.
WebKitWebView* Shell::on_create_web_view(WebKitAutomationSession*, Shell* self) {
  auto main = self->find(app::kMainLabel);
  if (!main) {
    logger()->warn("自动化会话请求窗口，但主窗口不存在");
    return nullptr;
  }
  self->show_main();
  return main->view;
}

Shell::~Shell() {
  std::map<std::string, Win> windows;
  {
    std::lock_guard lock(mutex_);
    windows.swap(windows_);
    own_views_.clear();
  }
  for (auto& [label, w] : windows) {
    g_signal_handlers_disconnect_by_data(w.window, this);
    g_signal_handlers_disconnect_by_data(w.view, this);
    gtk_widget_destroy(w.window);
  }
  // WebKit allows automation on one context at a time and may keep this one
  // alive a while after our reference goes: the claim ends here.
  if (automation_) webkit_web_context_set_automation_allowed(context_, FALSE);
  g_signal_handlers_disconnect_by_data(context_, this);
  scheme_link_->shell = nullptr;
  g_clear_object(&context_);
}

void Shell::post(std::function<void()> work) {
  // Runs at once when called on the main thread (the owner of the default
  // context), so effects keep the order of the calls either way. Work that
  // comes due after the shell is gone is dropped.
  auto guarded = [weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work();
  };
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(guarded)),
                             drop_posted);
}

std::string Shell::page_url(const std::string& route) { return std::string(kPageOrigin) + "/index.html" + route; }

WebKitWebView* Shell::make_view(WebKitWebView* related) {
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  WebKitUserScript* placeholder =
      webkit_user_script_new(kEventPlaceholder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts, placeholder);
  webkit_user_script_unref(placeholder);
  // A related view brings its context along, and its control by automation
  // (WebKit refuses to be told either), so both are named only for a view of
  // its own process. Control is fixed when a view is made, and an automation
  // session accepts only views made so.
  auto* view = related != nullptr
                   ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                  "user-content-manager", scripts, nullptr))
                   : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                  "user-content-manager", scripts, "is-controlled-by-automation",
                                                  automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(scripts);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_ended), this);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                                      Shell*) -> gboolean {
                     logger()->warn("页面未能载入：{}（{}）", uri != nullptr ? uri : "?",
                                    error != nullptr ? error->message : "?");
                     return FALSE;  // WebKit's own error page
                   }),
                   this);
  return view;
}

// Our views never leave our origin: a page elsewhere would receive every
// event (with account details in some) and, were the bridge check ever
// loosened, the commands too. Links to the web and mail links the user
// clicks open in the desktop's programs, through the same checked path as
// the link commands; every other way out (scripts setting the location,
// other schemes, new windows of any kind) is refused.
int Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, int type, Shell* self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;  // responses: WebKit's own handling
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_our_page(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  const bool link = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                    webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (!link || uri == nullptr) {
    logger()->warn("a page tried to leave the application's pages; refused");
    return TRUE;
  }
  app::Opener* opener = self->app_.registry().get<app::Opener>();
  if (opener == nullptr) return TRUE;
  // open::url refuses everything but http, https and mail links.
  if (auto opened = app::open::url(*opener, uri); !opened) logger()->warn("链接未打开：{}", opened.error());
  return TRUE;
}

void Shell::on_web_process_ended(WebKitWebView* view, int reason, Shell* self) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "崩溃"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "超出内存上限"
                                                                          : "被结束";
  const char* uri = webkit_web_view_get_uri(view);
  logger()->error("页面 {} 的 Web 进程{}", uri != nullptr ? uri : "?", why);
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) self->reload_lost_page(view);
}

// Some ends go unreported: on a busy machine WebKit's network process has a
// fresh web process ended when it asks about cookies for a page the network
// process has not been told of yet, and every view of that process just
// loses its address.
void Shell::on_uri_changed(WebKitWebView* view, void*, Shell* self) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || *uri == '\0') self->reload_lost_page(view);
}

// A view whose web process went away shows nothing until it is loaded again,
// and WebKit reloads only views on screen: a hidden window of ours (the
// panel, a closed main window) would stay blank and its commands unanswered.
// Ours load their page again, a few times a minute at most, so that a page
// that keeps killing its process is not reloaded in a loop.
void Shell::reload_lost_page(WebKitWebView* view) {
  std::string label;
  std::string url;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [l, w] : windows_)
      if (w.view == view) {
        label = l;
        url = page_url(w.route);
      }
  }
  if (label.empty()) return;  // not ours, or being closed
  auto& reloads = reloads_[view];
  const auto now = clock_();
  if (reloads.pending) return;
  if (now - reloads.since > kReloadWindow) reloads = {.since = now};
  if (reloads.count >= kMaxReloads) {
    logger()->error("窗口 {} 的页面一再丢失，不再重新载入", label);
    return;
  }
  ++reloads.count;
  reloads.pending = true;
  logger()->warn("窗口 {} 的页面丢失，重新载入", label);
  struct Reload {
    std::weak_ptr<Shell> shell;
    WebKitWebView* view;
    std::string url;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](void* data) -> gboolean {
        auto* r = static_cast<Reload*>(data);
        auto self = r->shell.lock();
        if (!self) return G_SOURCE_REMOVE;
        {
          std::lock_guard lock(self->mutex_);
          if (!self->own_views_.contains(r->view)) return G_SOURCE_REMOVE;  // closed meanwhile
        }
        self->reloads_[r->view].pending = false;
        webkit_web_view_load_uri(r->view, r->url.c_str());
        return G_SOURCE_REMOVE;
      },
      new Reload{weak_from_this(), view, std::move(url)}, +[](void* data) { delete static_cast<Reload*>(data); });
}

WebKitWebView* Shell::make_foreign_view() { return make_view(); }

Shell::Win Shell::build(const std::string& label, const std::string& route, const char* title, int width,
                        int height, WebKitWebView* related) {
  Win w;
  w.route = route;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), title);
  gtk_window_set_default_size(GTK_WINDOW(w.window), width, height);
  gtk_window_set_role(GTK_WINDOW(w.window), label.c_str());
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(config_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                             nullptr, nullptr);
  gtk_window_set_icon(GTK_WINDOW(w.window), icon);
  g_object_unref(icon);
  w.view = make_view(related);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.view));
  g_object_set_data_full(G_OBJECT(w.window), "zq-label", g_strdup(label.c_str()), g_free);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(w.window, "destroy", G_CALLBACK(on_destroyed), this);
  g_signal_connect(w.window, "notify::visible", G_CALLBACK(on_visibility), this);
  {
    std::lock_guard lock(mutex_);
    windows_[label] = w;
    own_views_.insert(w.view);
  }
  webkit_web_view_load_uri(w.view, page_url(route).c_str());
  return w;
}

std::pair<GtkWidget*, WebKitWebView*> Shell::build_window(const std::string& label, const std::string& route,
                                                        const char* title, int width, int height) {
  auto panel = find(app::kPanelLabel);
  Win w = build(label, route, title, width, height, panel ? panel->view : nullptr);
  return {w.window, w.view};
}

namespace {

void set_min_size(GtkWidget* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = width;
  hints.min_height = height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
}

// The confirm window can be moved and closed, not minimised or maximised.
void limit_functions(GtkWidget* window, gpointer) {
  if (GdkWindow* gw = gtk_widget_get_window(window))
    gdk_window_set_functions(gw, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
}

void show_and_focus(GtkWidget* window) {
  gtk_window_deiconify(GTK_WINDOW(window));
  gtk_widget_show(window);
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

std::expected<void, std::string> Shell::create() {
  // The quick panel: undecorated, fixed size, above other windows, on every
  // workspace, out of the task bar; hidden whenever it loses the focus.
  Win panel = build(app::kPanelLabel, "#/panel", "Torvanel", 380, 560);
  GtkWindow* p = GTK_WINDOW(panel.window);
  gtk_window_set_resizable(p, FALSE);
  gtk_widget_set_size_request(panel.window, 380, 560);
  gtk_window_set_decorated(p, FALSE);
  gtk_window_set_keep_above(p, TRUE);
  gtk_window_stick(p);
  gtk_window_set_skip_taskbar_hint(p, TRUE);
  gtk_window_set_skip_pager_hint(p, TRUE);
  gtk_window_set_focus_on_map(p, FALSE);
  g_signal_connect(panel.window, "focus-out-event", G_CALLBACK(on_panel_focus_out), this);

  // The main window's page runs in the panel's web process: a second one
  // would cost about 170 MB and compete with the first while both start.
  Win main = build(app::kMainLabel, "#/main", "Torvanel", 1180, 760, panel.view);
  set_min_size(main.window, 960, 600);
  // Files dragged onto the window go to the files page, never into the view.
  take_file_drops(GTK_WIDGET(main.view), [weak = weak_from_this()](std::string_view name, const app::Json& payload) {
    if (auto self = weak.lock()) self->emit_to(app::kMainLabel, name, payload);
  });
  return {};
}

std::optional<Shell::Win> Shell::find(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

GtkWidget* Shell::window(const std::string& label) {
  auto w = find(label);
  return w ? w->window : nullptr;
}

WebKitWebView* Shell::web_view(const std::string& label) {
  auto w = find(label);
  return w ? w->view : nullptr;
}

void Shell::forget(GtkWidget* window) {
  std::lock_guard lock(mutex_);
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second.window == window) {
      own_views_.erase(it->second.view);
      reloads_.erase(it->second.view);
      visible_.erase(it->first);
      windows_.erase(it);
      return;
    }
  }
}

bool Shell::bridge_allowed(WebKitWebView* view) {
  {
    std::lock_guard lock(mutex_);
    if (view == nullptr || !own_views_.contains(view)) return false;
  }
  // Our view, but it must still show our own page: a view that somehow
  // navigated elsewhere gets no bridge.
  return is_our_page(webkit_web_view_get_uri(view));
}

// --- window operations ---------------------------------------------------

void Shell::show_main() {
  hide_panel();
  // There is no hidden-application state on X11 to undo; showing the window
  // is all there is.
  post([this] {
    if (auto w = find(app::kMainLabel)) show_and_focus(w->window);
  });
}

void Shell::hide_main_window() {
  // GTK windows carry no attached sheets; hiding the window is the whole job.
  post([this] {
    if (auto w = find(app::kMainLabel)) gtk_widget_hide(w->window);
  });
}

void Shell::hide_panel() {
  post([this] {
    if (auto w = find(app::kPanelLabel)) gtk_widget_hide(w->window);
  });
}

bool Shell::is_visible(const char* label) {
  std::lock_guard lock(mutex_);
  return visible_.contains(label);
}

bool Shell::has_focus(const char* label) {
  auto ask = [this, name = std::string(label)] {
    auto w = find(name);
    return w && gtk_widget_get_visible(w->window) && gtk_window_is_active(GTK_WINDOW(w->window));
  };
  if (std::this_thread::get_id() == main_thread_) return ask();
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  post([answer, ask] { answer->set_value(ask()); });
  // A main loop that has stopped never answers: no focus then.
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
  return future.get();
}

void Shell::show_panel() {
  post([this] {
    auto panel = find(app::kPanelLabel);
    if (!panel) return;
    hide_main_window();
    std::optional<app::Rect> anchor;
    if (auto* tray = app_.registry().get<app::TrayAnchor>()) anchor = tray->get();

    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = nullptr;
    if (display != nullptr) {
      // GDK works in logical pixels with one scale for the whole X screen.
      GdkMonitor* first = gdk_display_get_monitor(display, 0);
      int scale = first != nullptr ? gdk_monitor_get_scale_factor(first) : 1;
      if (anchor) {
        monitor = gdk_display_get_monitor_at_point(display, static_cast<int>(anchor->x / scale),
                                                   static_cast<int>(anchor->y / scale));
      } else {
        monitor = gdk_display_get_primary_monitor(display);
        // X servers without a primary output (Xvfb among them) name none:
        // the first monitor is the primary one there.
        if (monitor == nullptr) monitor = first;
      }
    }
    if (monitor != nullptr) {
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      const int s = gdk_monitor_get_scale_factor(monitor);
      app::WorkArea wa{{double(area.x) * s, double(area.y) * s, double(area.width) * s, double(area.height) * s},
                       double(s)};
      app::PanelPosition pos = app::panel_position(anchor, wa);
      gtk_window_move(GTK_WINDOW(panel->window), pos.x / s, pos.y / s);
    }
    present_panel(*panel);
    emit_to(app::kPanelLabel, "panel-shown", nullptr);
  });
}

void Shell::present_panel(Win w) {
  // X11 has no window that takes the keyboard without activating: the panel
  // is presented normally, above the others, and takes the focus.
  gtk_widget_show(w.window);
  gtk_window_present(GTK_WINDOW(w.window));
  gtk_widget_grab_focus(GTK_WIDGET(w.view));
}

void Shell::on_panel_shortcut() {
  const auto now = clock_();
  const bool panel_visible = is_visible(app::kPanelLabel);
  // Whether the main window has the focus is a GTK question, answered on the
  // main thread only (where the shortcut handler runs); elsewhere it counts
  // as not in front.
  bool main_in_front = false;
  if (is_visible(app::kMainLabel) && std::this_thread::get_id() == main_thread_) {
    if (auto w = find(app::kMainLabel)) main_in_front = gtk_window_is_active(GTK_WINDOW(w->window));
  }
  app::PanelShortcut* slot = app_.registry().get<app::PanelShortcut>();
  if (slot == nullptr) return;
  switch (app::panel_shortcut_action(*slot, now, panel_visible, main_in_front)) {
    case app::PanelAction::open_main: show_main(); break;
    case app::PanelAction::hide_main:
      // Hiding the whole application has no X11 counterpart beyond hiding
      // its windows; with the main window gone and the panel hidden there
      // is nothing else of ours on screen unless the confirm, preview or
      // web-app window is, and those stay.
      hide_main_window();
      app::agent::on_unlock_dismissed(app_);
      break;
    case app::PanelAction::hide_panel:
      hide_panel();
      app::agent::on_unlock_dismissed(app_);
      break;
    case app::PanelAction::show_panel: show_panel(); break;
  }
}

void Shell::create_confirm() {
  Win w = build(app::kConfirmLabel, "#/confirm", "SSH 签名确认 · Torvanel", 440, 420);
  GtkWindow* c = GTK_WINDOW(w.window);
  gtk_window_set_resizable(c, FALSE);
  gtk_widget_set_size_request(w.window, 440, 420);
  gtk_window_set_keep_above(c, TRUE);
  gtk_window_set_position(c, GTK_WIN_POS_CENTER);
  g_signal_connect(w.window, "realize", G_CALLBACK(limit_functions), nullptr);
}

void Shell::show_confirm() {
  post([this] {
    if (!find(app::kConfirmLabel)) create_confirm();
    if (auto w = find(app::kConfirmLabel)) {
      show_and_focus(w->window);
      emit_to(app::kConfirmLabel, "agent-confirm", nullptr);
    } else {
      logger()->warn("无法创建签名确认窗口：{}", "window not created");
    }
  });
}

void Shell::hide_confirm() {
  post([this] {
    if (auto w = find(app::kConfirmLabel)) gtk_widget_hide(w->window);
  });
}

void Shell::show_preview(const std::string& file_id) {
  post([this, file_id] {
    if (auto w = find(app::kPreviewLabel)) {
      emit_to(app::kPreviewLabel, "preview-open", app::Json::object({{"id", file_id}}));
      show_and_focus(w->window);
      return;
    }
    // The id goes into the route encoded, so that no id can add to the
    // route or its query.
    char* encoded = g_uri_escape_string(file_id.c_str(), nullptr, FALSE);
    Win w = build(app::kPreviewLabel, std::string("#/preview?id=") + encoded, "预览 · Torvanel", 980, 740);
    g_free(encoded);
    set_min_size(w.window, 520, 400);
    gtk_window_set_position(GTK_WINDOW(w.window), GTK_WIN_POS_CENTER);
    // No X11 counterpart exists for keeping a window out of screen captures.
    show_and_focus(w.window);
  });
}

void Shell::close_preview() {
  post([this] {
    if (auto w = find(app::kPreviewLabel)) gtk_widget_destroy(w->window);
  });
}

void Shell::activate_app() {
  // X11 has no application-wide activation; each window is presented on its
  // own when it is shown.
}

int Shell::on_delete(GtkWidget* w, void*, Shell* self) {
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "zq-label"));
  std::string l = label != nullptr ? label : "";
  if (l == app::kMainLabel) {
    self->hide_main_window();
    app::agent::on_unlock_dismissed(self->app_);
    return TRUE;
  }
  if (l == app::kConfirmLabel) {
    // Closing the window answers every waiting request with a denial.
    self->hide_confirm();
    app::agent::on_confirm_closed(self->app_);
    return TRUE;
  }
  if (l == app::kPanelLabel) {
    gtk_widget_hide(w);
    return TRUE;
  }
  if (l == app::kPreviewLabel) app::files::on_preview_closed(self->app_);
  return FALSE;  // preview: closes and is destroyed
}

int Shell::on_panel_focus_out(GtkWidget* w, void*, Shell*) {
  gtk_widget_hide(w);
  return FALSE;
}

void Shell::on_destroyed(GtkWidget* w, Shell* self) { self->forget(w); }

void Shell::on_visibility(GtkWidget* w, void*, Shell* self) {
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "zq-label"));
  if (label == nullptr) return;
  std::lock_guard lock(self->mutex_);
  if (!self->windows_.contains(label)) return;  // being destroyed
  if (gtk_widget_get_visible(w)) {
    self->visible_.insert(label);
  } else {
    self->visible_.erase(label);
  }
}

// --- events --------------------------------------------------------------

namespace {

std::string event_script(std::string_view name, const app::Json& payload) {
  // ASCII-only JSON is also a valid JavaScript expression.
  auto dump = [](const app::Json& j) { return j.dump(-1, ' ', true, app::Json::error_handler_t::replace); };
  return "window.__TORVANEL_EVENT__(" + dump(app::Json(std::string(name))) + ", " + dump(payload) + ");";
}

}  // namespace

void Shell::emit(std::string_view name, const app::Json& payload) {
  post([this, script = event_script(name, payload)] {
    std::vector<WebKitWebView*> views;
    {
      std::lock_guard lock(mutex_);
      for (auto& [label, w] : windows_) views.push_back(w.view);
    }
    for (WebKitWebView* v : views) send_event(v, script);
  });
}

void Shell::emit_to(const std::string& label, std::string_view name, const app::Json& payload) {
  post([this, label, script = event_script(name, payload)] {
    if (auto w = find(label)) send_event(w->view, script);
  });
}

void Shell::send_event(WebKitWebView* view, const std::string& script) {
  // Events carry account and vault details: a view that shows anything but
  // our own page (or is on its way elsewhere) is not sent them. The address
  // is read as the event goes out, on the main thread.
  if (!is_our_page(webkit_web_view_get_uri(view))) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace zq::shell
