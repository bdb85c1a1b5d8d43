/*
 * Shows GTK file choosers and message boxes for callers on other threads, which block until the
 * user answers. Each request travels in a heap-allocated Pending object: a show function builds
 * the dialog on the main thread and returns at once, and the response handler later fulfils the
 * promise and deletes the object. The main loop must keep turning meanwhile, so pick and message
 * must not be called from the main thread, which would wait for an answer only it can deliver.
 */
#include <zq/shell/dialogs.hpp>

#include <future>

#include <gtk/gtk.h>

#include <zq/shell/shell.hpp>

namespace zq::shell {
namespace {

// Gives null when no label was asked for, the shell is gone or it has no such window; the dialog
// then opens without a parent.
GtkWindow* parent_window(const std::weak_ptr<Shell>& weak, const std::optional<std::string>& label) {
  if (!label) return nullptr;
  auto shell = weak.lock();
  if (!shell) return nullptr;
  GtkWidget* w = shell->window(*label);
  return w ? GTK_WINDOW(w) : nullptr;
}

// Runs `show` on the main thread and waits for the value it promises.
template <class T, class Pending>
T on_main_thread(Pending* pending, gboolean (*show)(gpointer)) {
  // The future is taken first because the response handler may already have deleted pending by the
  // time the invoke returns.
  auto answer = pending->answer.get_future();
  g_main_context_invoke(nullptr, show, pending);
  return answer.get();
}

struct PendingPick {
  app::PickRequest request;
  std::weak_ptr<Shell> shell;
  std::promise<std::vector<std::string>> answer;
};

void on_pick_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingPick*>(data);
  std::vector<std::string> out;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The list and its strings belong to the caller, so they are copied out and then freed
    // together.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) out.emplace_back(static_cast<const char*>(f->data));
    g_slist_free_full(files, g_free);
  }
  // A response other than accept, such as cancel, answers with an empty list.
  pending->answer.set_value(std::move(out));
  // GTK does not own a native dialog; this drops the reference that has kept it alive since
  // show_pick returned.
  g_object_unref(dialog);
  delete pending;
}

gboolean show_pick(gpointer data) {
  auto* pending = static_cast<PendingPick*>(data);
  GtkWindow* parent = parent_window(pending->shell, pending->request.parent);
  const app::PickRequest& r = pending->request;
  // A save request wins over a folder request when both are set.
  auto action = r.save ? GTK_FILE_CHOOSER_ACTION_SAVE
                : r.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(r.title.c_str(), parent, action, r.save ? "保存" : "选择", "取消");
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  if (r.save) {
    // No filters and no starting folder; the user confirms replacing a file.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), r.name.c_str());
  } else {
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), r.multiple);
  }
  if (pending->request.start)
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), pending->request.start->c_str());
  // Modality needs a window to block, so an unparented chooser is left non-modal.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
  g_signal_connect(dialog, "response", G_CALLBACK(on_pick_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

struct PendingMessage {
  app::MessageRequest request;
  std::weak_ptr<Shell> shell;
  std::promise<std::optional<std::string>> answer;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingMessage*>(data);
  std::optional<std::string> out;
  // Only button indexes yield a label. With two buttons, response 1 returns the second label,
  // while closing the window gives a negative GTK response and so no value.
  if (response >= 0 && static_cast<size_t>(response) < pending->request.buttons.size())
    out = pending->request.buttons[static_cast<size_t>(response)];
  pending->answer.set_value(std::move(out));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  delete pending;
}

gboolean show_message(gpointer data) {
  auto* pending = static_cast<PendingMessage*>(data);
  const auto& r = pending->request;
  GtkWindow* parent = parent_window(pending->shell, r.parent);
  GtkMessageType type = r.kind == app::MessageRequest::Kind::warning ? GTK_MESSAGE_WARNING
                        : r.kind == app::MessageRequest::Kind::error ? GTK_MESSAGE_ERROR
                                                                     : GTK_MESSAGE_INFO;
  // Title and message go in as arguments to "%s" because these functions take printf formats; a
  // percent sign in the text would otherwise be read as a directive.
  GtkWidget* dialog = gtk_message_dialog_new(parent, parent ? GTK_DIALOG_MODAL : GtkDialogFlags(0), type,
                                             GTK_BUTTONS_NONE, "%s", r.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", r.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), r.title.c_str());
  // Button i answers response i, so the label comes back by index.
  for (size_t i = 0; i < r.buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), r.buttons[i].c_str(), static_cast<gint>(i));
  // The last button becomes the default, response 2 of three. The empty check keeps size() - 1
  // from wrapping around.
  if (!r.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(r.buttons.size() - 1));
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  return G_SOURCE_REMOVE;
}

}  // namespace

// Ownership of the new object passes to the response handler; the braces at the end start a fresh
// promise.
std::vector<std::string> GtkDialogs::pick(const app::PickRequest& request) {
  return on_main_thread<std::vector<std::string>>(new PendingPick{request, shell_, {}}, show_pick);
}

std::optional<std::string> GtkDialogs::message(const app::MessageRequest& request) {
  return on_main_thread<std::optional<std::string>>(new PendingMessage{request, shell_, {}}, show_message);
}

}  // namespace zq::shell
