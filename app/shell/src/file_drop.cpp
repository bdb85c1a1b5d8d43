// Dragged files on the main window's view. A WebKit view opens a dropped
// file:// URI as a page; ours must not leave its pages, and the files page
// wants the paths, so the view's drag signals are answered here first. Our
// handlers run before WebKit's class handlers: the boolean signals stop there
// by returning TRUE, the others by stopping the emission.

#include <zq/shell/file_drop.hpp>

#include <zq/shell/uri_list.hpp>

#include <memory>

namespace zq::shell {

namespace {

constexpr const char* kUriList = "text/uri-list";

// Where a drag stands: a URI list peeked at for the overlay, or dropped.
enum class Phase { idle, peeking, over, dropping };

struct DropState {
  DropEmit emit;
  Phase phase = Phase::idle;
};

DropState* state_of(GtkWidget* w) { return static_cast<DropState*>(g_object_get_data(G_OBJECT(w), "zq-file-drop")); }

bool offers_uri_list(GdkDragContext* context) {
  const GdkAtom wanted = gdk_atom_intern_static_string(kUriList);
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == wanted) return true;
  return false;
}

app::Json paths_json(GtkSelectionData* data) {
  app::Json paths = app::Json::array();
  if (data != nullptr && gtk_selection_data_get_length(data) > 0) {
    const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
    for (auto& p : paths_from_uri_list(std::string_view(bytes, static_cast<std::size_t>(gtk_selection_data_get_length(data)))))
      paths.push_back(std::move(p));
  }
  return paths;
}

gboolean on_motion(GtkWidget* w, GdkDragContext* context, gint, gint, guint time, gpointer) {
  DropState* s = state_of(w);
  if (s == nullptr || !offers_uri_list(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  if (s->phase == Phase::idle) {
    s->phase = Phase::peeking;
    gtk_drag_get_data(w, context, gdk_atom_intern_static_string(kUriList), time);
  }
  return TRUE;
}

void on_leave(GtkWidget* w, GdkDragContext*, guint, gpointer) {
  DropState* s = state_of(w);
  if (s == nullptr || s->phase == Phase::idle || s->phase == Phase::dropping) return;
  s->phase = Phase::idle;
  g_signal_stop_emission_by_name(w, "drag-leave");
  s->emit("file-drop-leave", nullptr);
}

gboolean on_drop(GtkWidget* w, GdkDragContext* context, gint, gint, guint time, gpointer) {
  DropState* s = state_of(w);
  if (s == nullptr || !offers_uri_list(context)) return FALSE;
  s->phase = Phase::dropping;
  gtk_drag_get_data(w, context, gdk_atom_intern_static_string(kUriList), time);
  return TRUE;
}

void on_received(GtkWidget* w, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                 gpointer) {
  DropState* s = state_of(w);
  if (s == nullptr || s->phase == Phase::idle || s->phase == Phase::over) return;
  g_signal_stop_emission_by_name(w, "drag-data-received");
  app::Json payload = app::Json::object();
  payload["paths"] = paths_json(data);
  if (s->phase == Phase::peeking) {
    s->phase = Phase::over;
    s->emit("file-drop-enter", payload);
    return;
  }
  s->phase = Phase::idle;
  const bool any = !payload["paths"].empty();
  gtk_drag_finish(context, any ? TRUE : FALSE, FALSE, time);
  s->emit("file-drop", payload);
}

}  // namespace

void take_file_drops(GtkWidget* view, DropEmit emit) {
  auto* state = new DropState{std::move(emit)};
  g_object_set_data_full(G_OBJECT(view), "zq-file-drop", state, [](gpointer p) { delete static_cast<DropState*>(p); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_received), nullptr);
}

}  // namespace zq::shell
