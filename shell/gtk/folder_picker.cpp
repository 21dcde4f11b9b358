// SPDX-License-Identifier: MIT
#include "shell/gtk/folder_picker.h"

#include <utility>

namespace torvane::shell::gtk {
namespace {

using Done = std::function<void(std::optional<std::string>)>;

// Same flow as the file picker: an accepted dialog with a filename gives the folder, Cancel or
// closing gives nothing, and the heap copy of `done` is freed after it runs.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* done = static_cast<Done*>(data);
  std::optional<std::string> folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      folder = chosen;
      g_free(chosen);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*done)(std::move(folder));
  delete done;
}

}  // namespace

void pick_folder(GtkWindow* parent, const std::string& title, const std::string& start,
                 std::function<void(std::optional<std::string>)> done) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL,
      "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  // With an empty `start` the toolkit chooses the opening folder itself.
  if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
  // The heap copy of `done` lives until on_response; showing the dialog does not wait for an
  // answer.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Done(std::move(done)));
  gtk_widget_show(dialog);
}

}  // namespace torvane::shell::gtk
