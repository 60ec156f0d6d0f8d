// The GTK file chooser on its own thread, answered the way a user would (needs a display: the
// end-to-end run starts these under Xvfb; without one they are skipped).
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "hosts/desktop/gtk_dialogs.hpp"
#include "hosts/desktop/gtk_thread.hpp"
#include "platform/services.hpp"
#include "tests/temp_dir.hpp"

namespace zel::desktop {
namespace {
namespace fs = std::filesystem;

// Waits for the open file dialog, lets `act` work on it on the GTK thread until it returns true.
void answer_dialog(const std::function<bool(GtkFileChooser*, GtkDialog*)>& act) {
  // 400 tries with 25 ms between them give the dialog about ten seconds to appear and become
  // ready.
  for (int i = 0; i < 400; ++i) {
    bool done = false;
    // GTK widgets may be touched only on the GTK thread, so the search and `act` both run there,
    // while the sleep stays on the test's thread and leaves the dialog free to work between tries.
    run_on_gtk_thread([&] {
      GList* tops = gtk_window_list_toplevels();
      for (GList* it = tops; it && !done; it = it->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
          done = act(GTK_FILE_CHOOSER(it->data), GTK_DIALOG(it->data));
      // Only the list belongs to the caller; the windows in it do not.
      g_list_free(tops);
    });
    if (done) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Also reached when a dialog was found but `act` never returned true.
  ADD_FAILURE() << "no file dialog appeared";
}

class GtkDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running. Only DISPLAY counts, so a session with
    // just WAYLAND_DISPLAY is skipped too.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  }
};

TEST_F(GtkDialogs, OpenDialogOffersTheFiltersAndReturnsTheChosenFiles) {
  test::TempDir tmp;
  // The upper-case extension has to get through the filter made from "mp3".
  fs::path a = tmp.path() / "Hearing.MP3", b = tmp.path() / "notes.wav";
  std::ofstream(a) << "x";
  std::ofstream(b) << "y";
  auto dialogs = make_gtk_dialogs();
  // open_files blocks until the dialog is answered, so it runs on another thread while this one
  // plays the user.
  auto chosen = std::async(std::launch::async, [&] {
    return dialogs->open_files({{{"Audio Files", {"mp3", "wav"}}, {"Documents", {"docx"}}}, std::nullopt});
  });
  std::vector<std::string> filter_names;
  std::string current_filter;
  answer_dialog([&](GtkFileChooser* c, GtkDialog* d) {
    // The lambda is called again on each try; the still empty list marks the first one, so the
    // checks and the selection happen once.
    if (filter_names.empty()) {
      GSList* filters = gtk_file_chooser_list_filters(c);
      for (GSList* f = filters; f; f = f->next)
        filter_names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
      g_slist_free(filters);
      current_filter = gtk_file_filter_get_name(gtk_file_chooser_get_filter(c));
      EXPECT_TRUE(gtk_file_chooser_get_select_multiple(c));
      gtk_file_chooser_select_filename(c, a.c_str());
    }
    GSList* sel = gtk_file_chooser_get_filenames(c);
    guint n = g_slist_length(sel);
    // Unlike the filter list above, the names here belong to the caller, so the strings are freed
    // with the nodes.
    g_slist_free_full(sel, g_free);
    if (n < 1) return false;  // the folder loads in the background
    gtk_dialog_response(d, GTK_RESPONSE_ACCEPT);
    return true;
  });
  auto got = chosen.get();
  // notes.wav matches the same filter but was not selected, so it must not come back.
  EXPECT_EQ(got, (std::vector<std::string>{a.string()}));
  EXPECT_EQ(filter_names, (std::vector<std::string>{"Audio Files", "Documents"}));
  EXPECT_EQ(current_filter, "Audio Files");
}

TEST_F(GtkDialogs, SaveDialogAddsTheDefaultExtensionAndCancelIsNothing) {
  test::TempDir tmp;
  auto dialogs = make_gtk_dialogs();
  auto saved = std::async(std::launch::async, [&] { return dialogs->save_file({{{"DOCX", {"docx"}}}, "report"}); });
  std::string proposed;
  answer_dialog([&](GtkFileChooser* c, GtkDialog* d) {
    // `proposed` doubles as the mark of the first try; the "?" for a missing name keeps it from
    // staying empty and repeating this step.
    if (proposed.empty()) {
      gchar* name = gtk_file_chooser_get_current_name(c);
      proposed = name ? name : "?";
      g_free(name);
      gtk_file_chooser_set_current_folder(c, tmp.path().c_str());
      return false;
    }
    gchar* file = gtk_file_chooser_get_filename(c);
    // The folder change takes effect later, so the dialog is accepted only once its file name lies
    // in the temporary folder.
    bool ready = file && fs::path(file).parent_path() == tmp.path();
    g_free(file);
    if (!ready) return false;
    gtk_dialog_response(d, GTK_RESPONSE_ACCEPT);
    return true;
  });
  EXPECT_EQ(proposed, "report");
  // The chooser itself gives "report"; save_file adds ".docx" from the first filter. No file is
  // written.
  EXPECT_EQ(saved.get(), (tmp.path() / "report.docx").string());

  auto cancelled = std::async(std::launch::async, [&] { return dialogs->pick_folder({}); });
  answer_dialog([&](GtkFileChooser* c, GtkDialog* d) {
    EXPECT_EQ(gtk_file_chooser_get_action(c), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    gtk_dialog_response(d, GTK_RESPONSE_CANCEL);
    return true;
  });
  // Cancelling leaves run_chooser's list empty, which pick_folder turns into nullopt.
  EXPECT_EQ(cancelled.get(), std::nullopt);
}

}  // namespace
}  // namespace zel::desktop
