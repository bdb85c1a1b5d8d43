/* The floor for bench/startup.sh: what any GTK 3 window with one WebKitGTK
 * view costs on this machine. A window of the main window's size showing a
 * static page with the main window's background, nothing else. GL is kept
 * out of the process as the application keeps it out, so that the two
 * differ only by what the application adds.
 *
 *   startup_floor            (window title "Torvanel floor")
 */
#include <stdlib.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title>"
    "<style>html,body{margin:0;height:100%;background:#f6f4f1;font:14px sans-serif;color:#222}"
    "p{padding:24px}</style></head><body><p>Torvanel floor</p></body></html>";

static gboolean on_delete(GtkWidget* window, GdkEvent* event, gpointer data) {
  (void)event;
  (void)data;
  gtk_widget_hide(window); /* as the application's main window: hidden, not ended */
  return TRUE;
}

int main(int argc, char** argv) {
  setenv("GDK_GL", "disable", 0);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Torvanel floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
