// Case-insensitive filters (through GTK's own matcher) and the save dialog's default extension.
#include "hosts/desktop/dialog_rules.hpp"
#include "hosts/desktop/gtk_dialogs.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace zel::desktop {
namespace {

using platform::DialogRequest;

TEST(DialogRules, FiltersMatchWhateverTheCase) {
  struct Case {
    std::string ext, file;
    bool matches;
  } cases[] = {
      {"mp3", "a.mp3", true},  {"mp3", "A.MP3", true}, {"mp3", "a.Mp3", true},   {"m4a", "x.M4A", true},
      {"mp3", "a.mp4", false}, {"mp3", "mp3", false},  {"docx", "r.DOCX", true}, {"zel", "p.zel.bak", false},
  };
  for (const auto& c : cases) {
    GtkFileFilter* f = gtk_file_filter_new();
    g_object_ref_sink(f);
    gtk_file_filter_add_pattern(f, case_insensitive_glob(c.ext).c_str());
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = c.file.c_str();
    EXPECT_EQ(gtk_file_filter_filter(f, &info) != 0, c.matches) << c.ext << " " << c.file;
    g_object_unref(f);
  }
  EXPECT_EQ(case_insensitive_glob("mp3"), "*.[mM][pP]3");
  EXPECT_EQ(case_insensitive_glob("a*b"), "*.[aA][*][bB]");
}

TEST(DialogRules, SaveAddsTheDefaultExtensionOnlyToANameWithout) {
  DialogRequest docx{{{"DOCX", {"docx"}}}, "report"};
  DialogRequest none{{}, "notes"};
  struct Case {
    std::string chosen;
    const DialogRequest* req;
    std::string expected;
  } cases[] = {
      {"/home/u/report", &docx, "/home/u/report.docx"},
      {"/home/u/report.docx", &docx, "/home/u/report.docx"},
      {"/home/u/report.txt", &docx, "/home/u/report.txt"},
      {"/home/u.d/report", &docx, "/home/u.d/report.docx"},  // a dot in a folder name does not count
      {"/home/u/notes", &none, "/home/u/notes"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_default_extension(c.chosen, *c.req), c.expected) << c.chosen;
}

}  // namespace
}  // namespace zel::desktop

namespace zel::desktop {
namespace {

// Without a display the dialog cannot be shown: the answer is "nothing" (in a child process,
// because GTK's start-up happens once per process).
TEST(DialogRulesDeathTest, ADialogThatCannotBeShownAnswersNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        auto d = make_gtk_dialogs();
        bool nothing = d->open_files({{{"Audio Files", {"mp3"}}}, std::nullopt}).empty() &&
                       !d->save_file({{}, "x.txt"}) && !d->pick_folder({});
        std::_Exit(nothing ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zel::desktop
