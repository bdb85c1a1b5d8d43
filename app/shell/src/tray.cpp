#include <zq/shell/tray.hpp>

#include <cmath>
#include <condition_variable>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <zq/app/log.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/shell/main_loop.hpp>

namespace zq::shell {

namespace {

constexpr const char* kLog = "torvanel_lib::tray";
constexpr const char* kIndicatorId = "torvanel";
constexpr const char* kLockedIcon = "torvanel-locked";
constexpr const char* kUnlockedIcon = "torvanel-unlocked";
constexpr const char* kIdKey = "zq-tray-id";
// The entry that stands in for the left click, which hosts here never
// deliver: first in the menu, and what a middle click (SecondaryActivate)
// activates.
constexpr const char* kPanelId = "panel";
constexpr const char* kPanelText = "打开浮动面板";
constexpr int kSize = 32;

struct Activation {
  app::App* app;
  std::function<void()> quit;
};

void on_activate(GtkMenuItem* item, gpointer data) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  auto* act = static_cast<Activation*>(data);
  if (id == nullptr) return;
  if (std::string_view(id) == kPanelId) {
    app::tray::toggle_panel(*act->app);
  } else {
    app::tray::on_menu(*act->app, id, act->quit);
  }
}

void fill_menu(GtkWidget* menu, const std::vector<app::tray::Row>& rows, Activation* act);

GtkWidget* build_menu(const std::vector<app::tray::Row>& rows, Activation* act) {
  GtkWidget* menu = gtk_menu_new();
  fill_menu(menu, rows, act);
  return menu;
}

void fill_menu(GtkWidget* menu, const std::vector<app::tray::Row>& rows, Activation* act) {
  using Kind = app::tray::Row::Kind;
  for (const auto& row : rows) {
    GtkWidget* w = nullptr;
    switch (row.kind) {
      case Kind::separator: w = gtk_separator_menu_item_new(); break;
      case Kind::submenu:
        w = gtk_menu_item_new_with_label(row.text.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build_menu(row.rows, act));
        break;
      case Kind::check:
        w = gtk_check_menu_item_new_with_label(row.text.c_str());
        // Set before the handler is connected: setting it activates the item.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), row.checked);
        break;
      case Kind::item: w = gtk_menu_item_new_with_label(row.text.c_str()); break;
    }
    if (!row.id.empty()) {
      g_object_set_data_full(G_OBJECT(w), kIdKey, g_strdup(row.id.c_str()), g_free);
      g_signal_connect(w, "activate", G_CALLBACK(on_activate), act);
    }
    gtk_widget_set_sensitive(w, row.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  gtk_widget_show_all(menu);
}

bool write_icon(const std::filesystem::path& file, bool open) {
  auto* pixels = new std::vector<std::uint8_t>(padlock_pixels(open));
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(
      pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, kSize, kSize, kSize * 4,
      [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, pixels);
  GError* error = nullptr;
  const std::string tmp = file.string() + ".tmp";
  bool ok = gdk_pixbuf_save(pb, tmp.c_str(), "png", &error, nullptr) != FALSE;
  g_object_unref(pb);
  if (!ok) {
    app::log::get(kLog)->warn("托盘图标写入失败：{}", error != nullptr ? error->message : "?");
    g_clear_error(&error);
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  return !ec;
}

}  // namespace

std::vector<std::uint8_t> padlock_pixels(bool open) {
  std::vector<std::uint8_t> px(kSize * kSize * 4, 0);
  auto set = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= kSize || y >= kSize) return;
    px[(y * kSize + x) * 4 + 3] = 255;  // black, opaque
  };
  // The body: the lower half, corners rounded, a keyhole left clear.
  for (int y = 14; y <= 29; ++y)
    for (int x = 6; x <= 25; ++x) {
      const bool corner = (y == 14 || y == 29) && (x == 6 || x == 25);
      const double dx = x + 0.5 - 16, dy = y + 0.5 - 20;
      const bool hole = dx * dx + dy * dy <= 5.0 || (x >= 15 && x <= 16 && y >= 20 && y <= 25);
      if (!corner && !hole) set(x, y);
    }
  // The shackle: an arch over the body, raised two pixels when open.
  const int lift = open ? 2 : 0;
  const double cy = 11 - lift;
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < kSize; ++x) {
      const double dx = x + 0.5 - 16, dy = y + 0.5 - cy;
      const double r = std::sqrt(dx * dx + dy * dy);
      if (y + 0.5 <= cy && r >= 5 && r <= 8) set(x, y);
    }
  for (int y = static_cast<int>(cy); y < 14; ++y) {
    for (int x = 8; x <= 10; ++x) set(x, y);
    // Open: the right leg stops short of the body.
    if (!open || y < 11) {
      for (int x = 21; x <= 23; ++x) set(x, y);
    }
  }
  return px;
}

Tray::Tray(app::App& app, std::filesystem::path icon_dir, std::function<void()> quit,
           std::chrono::milliseconds main_wait)
    : app_(app), icon_dir_(std::move(icon_dir)), quit_(std::move(quit)), main_wait_(main_wait) {}

Tray::~Tray() {
  if (menu_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(menu_), reinterpret_cast<gpointer*>(&menu_));
  if (indicator_ == nullptr || std::this_thread::get_id() != main_thread_) return;
  // The indicator stays for a later Tray of this process, hidden, with no
  // row left that could reach this one.
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  if (menu_ != nullptr) gtk_container_foreach(GTK_CONTAINER(menu_), [](GtkWidget* w, gpointer) { gtk_widget_destroy(w); }, nullptr);
  app_indicator_set_secondary_activate_target(indicator_, nullptr);
  g_object_set_data(G_OBJECT(indicator_), "zq-activation", nullptr);
}

std::expected<void, std::string> Tray::create() {
  std::error_code ec;
  std::filesystem::create_directories(icon_dir_, ec);
  if (ec) app::log::get(kLog)->warn("托盘图标目录无法创建：{}", ec.message());
  write_icon(icon_dir_ / (std::string(kLockedIcon) + ".png"), false);
  write_icon(icon_dir_ / (std::string(kUnlockedIcon) + ".png"), true);

  // One indicator for the whole process, never freed: the library keeps
  // callbacks (the host's name watch, replies to its registration) that can
  // run after an indicator is disposed and then act on it, so a later Tray
  // takes the indicator over instead of making another.
  static AppIndicator* shared = nullptr;
  if (shared == nullptr) {
    shared = app_indicator_new(kIndicatorId, kLockedIcon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (shared == nullptr) return std::unexpected(std::string("无法创建菜单栏图标"));
  }
  indicator_ = shared;
  if (GtkMenu* menu = app_indicator_get_menu(indicator_)) {
    menu_ = GTK_WIDGET(menu);
    g_object_add_weak_pointer(G_OBJECT(menu_), reinterpret_cast<gpointer*>(&menu_));
  }
  app_indicator_set_icon_theme_path(indicator_, icon_dir_.c_str());
  // The handlers' data lives as long as the indicator.
  g_object_set_data_full(G_OBJECT(indicator_), "zq-activation", new Activation{&app_, quit_},
                         [](gpointer p) { delete static_cast<Activation*>(p); });
  // Set-up runs before anything else can hold the vault lock.
  apply(++next_seq_, app::tray::gather(app_), false);
  app_indicator_set_title(indicator_, "Torvanel");
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

void Tray::post(std::function<void()> work) {
  auto* job = new std::function<void()>(std::move(work));
  // Always queued: invoking would run it right here, on this thread, while
  // no thread owns the default context.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void Tray::refresh() {
  const std::uint64_t seq = ++next_seq_;
  std::weak_ptr<Tray> weak = weak_from_this();
  if (std::this_thread::get_id() == main_thread_) {
    // Read on the blocking pool, shown later: the event loop never waits.
    boost::asio::post(app_.runtime().blocking_executor(), [weak, seq] {
      app::tray::Inputs in;
      {
        auto self = weak.lock();
        if (!self) return;
        in = app::tray::gather(self->app_);
        self->post([weak, seq, in] {
          if (auto s = weak.lock()) s->apply(seq, in, true);
        });
      }
    });
    return;
  }
  // Nothing will show it once the main loop has stopped.
  if (main_loop_closing()) return;
  const app::tray::Inputs in = app::tray::gather(app_);
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  post([weak, seq, in, done] {
    if (auto s = weak.lock()) s->apply(seq, in, true);
    std::lock_guard lock(done->mutex);
    done->done = true;
    done->cv.notify_all();
  });
  std::unique_lock lock(done->mutex);
  if (!done->cv.wait_for(lock, main_wait_, [&] { return done->done; }))
    app::log::get(kLog)->warn("菜单栏图标刷新超时");
}

void Tray::apply(std::uint64_t seq, const app::tray::Inputs& in, bool with_title) {
  if (indicator_ == nullptr || std::this_thread::get_id() != main_thread_) return;
  // Inputs read before the ones shown already are stale.
  if (seq >= shown_seq_) {
    shown_seq_ = seq;
    app_indicator_set_icon_full(indicator_, in.unlocked ? kUnlockedIcon : kLockedIcon,
                                in.unlocked ? "已解锁" : "已锁定");
    auto* act = static_cast<Activation*>(g_object_get_data(G_OBJECT(indicator_), "zq-activation"));
    auto rows = app::tray::build_menu(in);
    rows.insert(rows.begin(), {app::tray::Row{app::tray::Row::Kind::item, kPanelId, kPanelText, true, false, {}},
                               app::tray::Row{app::tray::Row::Kind::separator, {}, {}, true, false, {}}});
    if (menu_ == nullptr) {
      menu_ = build_menu(rows, act);
      g_object_add_weak_pointer(G_OBJECT(menu_), reinterpret_cast<gpointer*>(&menu_));
      app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    } else {
      // The menu is given to the indicator once and refilled in place: every
      // new menu makes the indicator register anew with the host, and a
      // reply to that which arrives after the indicator is gone is handled
      // on freed memory by the library.
      gtk_container_foreach(GTK_CONTAINER(menu_), [](GtkWidget* w, gpointer) { gtk_widget_destroy(w); }, nullptr);
      fill_menu(menu_, rows, act);
    }
    // The target is an entry of the menu set on the indicator; the old one
    // went with the refill.
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
    app_indicator_set_secondary_activate_target(indicator_,
                                                children != nullptr ? GTK_WIDGET(children->data) : nullptr);
    g_list_free(children);
    if (with_title) app_indicator_set_title(indicator_, app::tray::tooltip(in).c_str());
  }
  applied_.fetch_add(1);
}

}  // namespace zq::shell
