// File dialogs through the GTK file chooser, run on the GTK thread.
#include <filesystem>

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include "hosts/desktop/dialog_rules.hpp"
#include "hosts/desktop/gtk_dialogs.hpp"
#include "hosts/desktop/gtk_thread.hpp"
#include "platform/services.hpp"

namespace zel::desktop {

using platform::DialogKind;
using platform::DialogRequest;
using platform::Dialogs;

// Each letter becomes a two-letter set, while the glob signs [ ] * ? become sets of one so that
// they match only themselves; anything else is copied as it is. The extension is taken without its
// dot, since "*." is put in front.
std::string case_insensitive_glob(const std::string& ext) {
  std::string out = "*.";
  // The bytes are read as unsigned because isalpha and its kin are undefined for negative values,
  // which a plain char can hold outside ASCII.
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?') {
      out += '[';
      out += static_cast<char>(c);
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string with_default_extension(const std::string& path, const DialogRequest& req) {
  if (req.filters.empty() || req.filters.front().extensions.empty()) return path;
  const std::string& ext = req.filters.front().extensions.front();
  if (ext.empty()) return path;
  // Only the last path component is looked at, so "/home/u.d/report" still gets ".docx". Any
  // extension counts, not just the filter's: "report.txt" stays as it is.
  if (std::filesystem::path(path).filename().has_extension()) return path;
  return path + "." + ext;
}

namespace {

// Builds, runs and destroys the dialog in one call on the GTK thread. The lambda writes `out` by
// reference, so `out` may be read only once that call has finished. An empty result means
// cancelled or not shown.
std::vector<std::string> run_chooser(DialogKind kind, const DialogRequest& req) {
  std::vector<std::string> out;
  bool shown = run_on_gtk_thread([&] {
    GtkFileChooserAction action = kind == DialogKind::Save         ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : kind == DialogKind::PickFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                   : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = kind == DialogKind::Save ? "_Save" : "_Open";
    GtkWidget* dlg = gtk_file_chooser_dialog_new(nullptr, nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                                 GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dlg);
    if (kind == DialogKind::OpenFiles) gtk_file_chooser_set_select_multiple(chooser, TRUE);
    if (kind == DialogKind::Save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (req.file_name) gtk_file_chooser_set_current_name(chooser, req.file_name->c_str());
    }
    if (req.folder) gtk_file_chooser_set_current_folder(chooser, req.folder->c_str());
    for (const auto& f : req.filters) {
      // The new filter has a floating reference that the chooser takes over when it is added, so
      // nothing is unreferenced here.
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, case_insensitive_glob(e).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // the first one added is selected
    }
    // This runs a nested main loop until the user answers. Closing the window gives another
    // response than ACCEPT and so counts as cancelling.
    if (gtk_dialog_run(GTK_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      // The caller owns both the names and the list: each name is copied, then freed, and
      // g_slist_free afterwards releases only the nodes.
      for (GSList* it = files; it; it = it->next) {
        out.emplace_back(static_cast<char*>(it->data));
        g_free(it->data);
      }
      g_slist_free(files);
    }
    // The pending events are handled after the destroy so that the dialog leaves the screen before
    // this work ends.
    gtk_widget_destroy(dlg);
    while (gtk_events_pending()) gtk_main_iteration();
  });
  if (!shown) spdlog::error("file dialog could not be shown: no display for GTK");
  return out;
}

class GtkDialogs final : public Dialogs {
 public:
  std::vector<std::string> open_files(const DialogRequest& req) override {
    return run_chooser(DialogKind::OpenFiles, req);
  }
  std::optional<std::string> pick_folder(const DialogRequest& req) override {
    auto v = run_chooser(DialogKind::PickFolder, req);
    if (v.empty()) return std::nullopt;
    // Multiple selection is switched on only for OpenFiles, so the first entry is the whole
    // answer.
    return v.front();
  }
  std::optional<std::string> save_file(const DialogRequest& req) override {
    auto v = run_chooser(DialogKind::Save, req);
    if (v.empty()) return std::nullopt;
    return with_default_extension(v.front(), req);
  }
};

}  // namespace

std::shared_ptr<Dialogs> make_gtk_dialogs() { return std::make_shared<GtkDialogs>(); }

}  // namespace zel::desktop
