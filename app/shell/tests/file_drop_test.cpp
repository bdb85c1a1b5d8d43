// Files dragged from another program onto the main window, on a real X
// display: a small GTK drag source offers a text/uri-list, xdotool drags it
// onto the main view, and the page hears of the paths while the view stays
// on its own page.
#include <algorithm>
#include <atomic>
#include <thread>

#include "desktop_fixture.hpp"

namespace zq::shell::test {
namespace {

using namespace std::chrono_literals;
using FileDrop = DesktopTest;

struct Origin {
  int x = 0;
  int y = 0;
};

Origin origin_of(GtkWidget* w) {
  Origin o;
  gdk_window_get_origin(gtk_widget_get_window(w), &o.x, &o.y);
  return o;
}

void offer_uri(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer uri) {
  gchar* uris[] = {static_cast<gchar*>(uri), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

TEST_F(FileDrop, DraggedFilesReachThePageAndTheViewStays) {
  GtkWidget* main = shell_->window("main");
  WebKitWebView* view = shell_->web_view("main");
  shell_->show_main();
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(main); }));
  ASSERT_NO_FATAL_FAILURE(wait_page(view));
  ASSERT_EQ(js(view, kEventTap), "true");
  const std::string page = webkit_web_view_get_uri(view);

  const auto file = dir_ / "照片 1.jpg";
  { std::FILE* f = std::fopen(file.c_str(), "wb"); ASSERT_NE(f, nullptr); std::fputs("jpeg", f); std::fclose(f); }
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  ASSERT_NE(uri, nullptr);

  // The source: a small window in the top-left corner, over everything.
  GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(source), 80, 80);
  gtk_window_set_keep_above(GTK_WINDOW(source), TRUE);
  gtk_window_move(GTK_WINDOW(source), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(source), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(offer_uri), uri);
  gtk_widget_show_all(source);
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(box); }));
  pump(200ms);

  const Origin from = origin_of(box);
  const Origin to = origin_of(GTK_WIDGET(view));
  const int tx = to.x + gtk_widget_get_allocated_width(GTK_WIDGET(view)) / 2;
  const int ty = to.y + gtk_widget_get_allocated_height(GTK_WIDGET(view)) / 2;
  const std::string drag = "xdotool mousemove " + std::to_string(from.x + 40) + " " + std::to_string(from.y + 40) +
                           " mousedown 1 sleep 0.3 mousemove " + std::to_string(from.x + 60) + " " +
                           std::to_string(from.y + 60) + " sleep 0.3 mousemove " + std::to_string(tx) + " " +
                           std::to_string(ty) + " sleep 0.5 mousemove " + std::to_string(tx + 8) + " " +
                           std::to_string(ty + 8) + " sleep 0.8 mouseup 1";
  // The drag needs the main loop running while xdotool moves the pointer.
  std::atomic<bool> dragged = false;
  std::thread mover([&] {
    sh(drag);
    dragged = true;
  });
  auto got = [&] {
    return app::Json::parse(js(view, "return window.__got.filter(e => e[0].startsWith('file-drop'))"), nullptr, false);
  };
  auto has = [](const app::Json& events, const char* name) {
    return events.is_array() && std::any_of(events.begin(), events.end(), [&](const app::Json& e) { return e[0] == name; });
  };
  const bool dropped = run_until([&] { return dragged && has(got(), "file-drop"); }, 30s);
  mover.join();
  ASSERT_TRUE(dropped) << got().dump();

  const app::Json paths = app::Json::object({{"paths", {file.string()}}});
  const app::Json events = got();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const app::Json& e) {
    return e == app::Json::array({"file-drop-enter", paths});
  })) << events.dump();
  EXPECT_EQ(events.back(), app::Json::array({"file-drop", paths})) << events.dump();
  // WebKit never saw the drop: the view is still on its page.
  pump(300ms);
  EXPECT_EQ(webkit_web_view_get_uri(view), page);
  gtk_widget_destroy(source);
  g_free(uri);
}

}  // namespace
}  // namespace zq::shell::test
