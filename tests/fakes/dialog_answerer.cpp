// A GTK module for the window tests: answers every file chooser the way a user would.
// Loaded with GTK_MODULES=<path>; save dialogs keep their proposed name and save into
// $ZEL_DIALOG_SAVE_DIR, open dialogs choose $ZEL_DIALOG_OPEN_FILE; without them a dialog is cancelled.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtk/gtk.h>

namespace {

const char kAnsweredKey[] = "zel-dialog-answered";

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string parent_of(const std::string& path) {
  auto cut = path.find_last_of('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut == 0 ? 1 : cut);
}

// Returns true once the dialog has been answered; the folder of a chooser loads in the background,
// so a choice is only confirmed once the chooser reports it back.
bool answer(GtkFileChooser* chooser, GtkDialog* dialog) {
  GtkFileChooserAction action = gtk_file_chooser_get_action(chooser);
  std::string wanted;
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    std::string dir = env_or_empty("ZEL_DIALOG_SAVE_DIR");
    if (dir.empty()) {
      gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
      return true;
    }
    gchar* file = gtk_file_chooser_get_filename(chooser);
    std::string got = file ? file : "";
    g_free(file);
    if (got.empty() || parent_of(got) != dir) {
      gtk_file_chooser_set_current_folder(chooser, dir.c_str());
      return false;
    }
    wanted = got;
  } else if (action == GTK_FILE_CHOOSER_ACTION_OPEN) {
    std::string path = env_or_empty("ZEL_DIALOG_OPEN_FILE");
    if (path.empty()) {
      gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
      return true;
    }
    gchar* file = gtk_file_chooser_get_filename(chooser);
    std::string got = file ? file : "";
    g_free(file);
    if (got != path) {
      gtk_file_chooser_select_filename(chooser, path.c_str());
      return false;
    }
    wanted = got;
  } else {
    gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
    return true;
  }
  std::fprintf(stderr, "dialog-answered %s\n", wanted.c_str());
  std::fflush(stderr);
  gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
  return true;
}

gboolean poll_dialogs(gpointer) {
  GList* tops = gtk_window_list_toplevels();
  for (GList* it = tops; it; it = it->next) {
    GObject* w = G_OBJECT(it->data);
    if (!GTK_IS_FILE_CHOOSER_DIALOG(w) || !gtk_widget_get_visible(GTK_WIDGET(w))) continue;
    if (g_object_get_data(w, kAnsweredKey)) continue;
    if (answer(GTK_FILE_CHOOSER(w), GTK_DIALOG(w))) g_object_set_data(w, kAnsweredKey, GINT_TO_POINTER(1));
  }
  g_list_free(tops);
  return G_SOURCE_CONTINUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) { g_timeout_add(50, poll_dialogs, nullptr); }
