/*
 * Asks the user where to save a file, through GTK's native dialog, and blocks the calling thread
 * until they answer. ask() hands a heap-allocated Pending to show() on the default main context,
 * and on_response() fulfils its promise, which wakes the caller. Call ask() off the main thread:
 * waiting there would stop the loop that delivers the response.
 */
#include <zq/shell/save_dialog.hpp>

#include <future>

#include <gtk/gtk.h>

#include <zq/shell/shell.hpp>

namespace zq::shell {
namespace {

struct Pending {
  app::SaveRequest request;
  std::weak_ptr<Shell> shell;
  std::promise<std::optional<std::string>> answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // Stays empty on any response but accept, so cancelling gives nullopt.
  std::optional<std::string> out;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (gchar* file = gtk_file_chooser_get_filename(chooser)) {
      out = file;
      g_free(file);
    } else if (gchar* uri = gtk_file_chooser_get_uri(chooser)) {
      out = uri;  // not a local file: the caller answers null
      g_free(uri);
    }
  }
  pending->answer.set_value(std::move(out));
  // Drops the reference show() got when it created the dialog.
  g_object_unref(dialog);
  delete pending;
}

gboolean show(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GtkWindow* parent = nullptr;
  if (auto shell = pending->shell.lock(); shell && pending->request.parent)
    parent = GTK_WINDOW(shell->window(*pending->request.parent));
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(pending->request.title.c_str(), parent,
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "取消");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, pending->request.file_name.c_str());
  if (pending->request.folder) gtk_file_chooser_set_current_folder(chooser, pending->request.folder->c_str());
  // With no parent (none asked for, shell gone or window missing) the dialog is not modal.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<std::string> GtkSaveDialog::ask(const app::SaveRequest& request) {
  auto* pending = new Pending{request, shell_, {}};
  // Taken before the invoke, because on_response() deletes pending.
  auto answer = pending->answer.get_future();
  g_main_context_invoke(nullptr, show, pending);
  return answer.get();
}

}  // namespace zq::shell
