// SPDX-License-Identifier: MIT
#include "shell/gtk/file_picker.h"

#include <utility>

namespace torvane::shell::gtk {
namespace {

using Done = std::function<void(std::optional<std::string>)>;

// GTK 3's patterns are case-sensitive; files from other systems often have upper-case names.
constexpr const char* collection_patterns[] = {
    "*.bundle", "*.BUNDLE",  "*.unity3d", "*.UNITY3D", "*.zip", "*.ZIP",    "*.7z",
    "*.7Z",     "*.rar",     "*.RAR",     "*.tar",     "*.tgz", "*.txz",    "*.tar.gz",
    "*.tar.xz", "*.tar.zst", "*.tzst",    "*.TAR.GZ",  "*.TGZ", "*.TAR.XZ", "*.TAR.ZST"};

// The chooser takes the filters' floating references; selecting the archive filter last makes the
// dialog open showing only collections, with All files one choice away.
void add_filters(GtkFileChooser* chooser) {
  GtkFileFilter* collections = gtk_file_filter_new();
  gtk_file_filter_set_name(collections, "Collections and archives");
  for (const char* pattern : collection_patterns) gtk_file_filter_add_pattern(collections, pattern);
  gtk_file_chooser_add_filter(chooser, collections);
  GtkFileFilter* everything = gtk_file_filter_new();
  gtk_file_filter_set_name(everything, "All files");
  gtk_file_filter_add_pattern(everything, "*");
  gtk_file_chooser_add_filter(chooser, everything);
  gtk_file_chooser_set_filter(chooser, collections);
}

// Runs once, for Open, Cancel or closing the window; only an accepted choice that has a local
// filename yields a path, every other case yields nothing.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* done = static_cast<Done*>(data);
  std::optional<std::string> file;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      file = chosen;
      g_free(chosen);
    }
  }
  // The dialog is already gone when `done` runs, and the heap copy of `done` made at connect time
  // is freed right after it.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*done)(std::move(file));
  delete done;
}

}  // namespace

void pick_collection_file(GtkWindow* parent, const std::string& title,
                          std::function<void(std::optional<std::string>)> done) {
  // Returns at once; the choice arrives later through `done`, from the dialog's response signal.
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                  GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Local-only keeps remote locations out, so an accepted choice normally has a filename on disk.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  add_filters(GTK_FILE_CHOOSER(dialog));
  // Collections arrive as downloads; GTK would otherwise open on its recent files, where a
  // typed path starts a search instead of naming a file.
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog),
                                      downloads != nullptr ? downloads : g_get_home_dir());
  // `done` moves to the heap because the signal carries only a raw pointer; on_response deletes
  // it.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Done(std::move(done)));
  gtk_widget_show(dialog);
}

}  // namespace torvane::shell::gtk
