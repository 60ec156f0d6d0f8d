// Dialog commands through the scripted dialogs, against real temporary folders.
#include "app/dialog_commands.hpp"
#include "tests/doubles/services.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/temp_dir.hpp"

namespace zel::app {
namespace {
namespace fs = std::filesystem;

using test::slurp;

// Runs the dialog commands with scripted answers in place of real windows. A test queues answers,
// calls a command, then checks both the returned value and the request the dialog recorded. An
// empty answer stands for a cancelled dialog. The doubles are declared before the scope that is
// built from them, because members are initialised in declaration order. Save commands write into
// a real temporary folder, so the bytes on disk are checked as well.
struct Doubles {
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();
  std::shared_ptr<platform::RecordingOpener> opener = std::make_shared<platform::RecordingOpener>();
  platform::ScopedServices scope{platform::Services{dialogs, opener}};
};

TEST(DialogCommands, SelectFilesOffersFiveFiltersAndKeepsOrder) {
  Doubles d;
  d.dialogs->push_answer({"/r/b.trm", "/r/a.zel"});
  // Answers are used in the order they were pushed: the first call gets the two paths, the second
  // gets none.
  d.dialogs->push_answer({});
  EXPECT_EQ(select_files().value(), (std::vector<std::string>{"/r/b.trm", "/r/a.zel"}));
  EXPECT_TRUE(select_files().value().empty());  // cancel is an empty list
  auto calls = d.dialogs->calls();
  ASSERT_EQ(calls.size(), 2u);
  const auto& f = calls[0].request.filters;
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0].name, "Audio Files");
  EXPECT_EQ(f[0].extensions, (std::vector<std::string>{"trm", "mp3", "m4a", "wav"}));
  EXPECT_EQ(f[3].name, "Audio + Subtitles");
  EXPECT_EQ(f[3].extensions.back(), "zel");
  // An open request proposes no file name, unlike the save requests below.
  EXPECT_FALSE(calls[0].request.file_name.has_value());
}

TEST(DialogCommands, TextSaveFilterFromExtension) {
  struct Case {
    std::optional<std::string> ext;
    std::string name;  // "" = no filter
  } cases[] = {{std::string("  SRT "), "SRT.srt"}, {std::string("vtt"), "VTT.vtt"}, {std::nullopt, ""},
               {std::string(""), ""},              {std::string(" \t\xE3\x80\x80"), ""}};
  // The last case mixes ASCII blanks with a multi-byte space, so a test for ASCII blanks alone
  // would wrongly produce a filter.
  for (const auto& c : cases) {
    auto f = text_save_filters(c.ext);
    if (c.name.empty()) {
      EXPECT_TRUE(f.empty());
    } else {
      // This has to be an ASSERT, because f[0] is read next and an empty vector has no first
      // element.
      ASSERT_EQ(f.size(), 1u);
      EXPECT_EQ(f[0].name, c.name);
      EXPECT_EQ(f[0].extensions.size(), 1u);
    }
  }
}

TEST(DialogCommands, SaveTextWritesBytesOrNothing) {
  test::TempDir tmp;
  Doubles d;
  fs::path target = tmp.path() / "out.srt";
  d.dialogs->push_answer({target.string()});
  // The text has CRLF line ends, which must reach the file byte for byte with no newline
  // translation.
  auto r = save_text_file_with_dialog("1\r\n00:00:01,000 --> 00:00:02,000\r\nhi\r\n", "hearing.srt", std::string("srt"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), target.string());
  EXPECT_EQ(slurp(target), "1\r\n00:00:01,000 --> 00:00:02,000\r\nhi\r\n");
  EXPECT_EQ(d.dialogs->calls()[0].request.file_name, "hearing.srt");

  // Cancelling is a success that holds no path, not an error.
  d.dialogs->push_answer({});
  EXPECT_EQ(save_text_file_with_dialog("x", "a.txt", std::nullopt).value(), std::nullopt);

  // A path that cannot be written keeps the old file and reports the failure.
  d.dialogs->push_answer({(target / "child").string()});
  // The target is a regular file by now, so a path below it cannot be created whatever permissions
  // the user has.
  auto bad = save_text_file_with_dialog("y", "a.txt", std::nullopt);
  ASSERT_FALSE(bad.ok());
  // rfind with position 0 is a prefix test; the system's own text after the prefix is left open.
  EXPECT_EQ(bad.error().rfind("Failed to save file: ", 0), 0u) << bad.error();
}

TEST(DialogCommands, SaveDocxBuildsTheDocumentOnlyWhenAPathIsChosen) {
  test::TempDir tmp;
  Doubles d;
  d.dialogs->push_answer({});
  EXPECT_EQ(save_docx_file_with_dialog("text", "Hearing").value(), std::nullopt);
  EXPECT_TRUE(fs::is_empty(tmp.path()));

  fs::path target = tmp.path() / "Hearing.docx";
  d.dialogs->push_answer({target.string()});
  auto r = save_docx_file_with_dialog("First line\nSecond line", "Hearing");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), target.string());
  EXPECT_EQ(slurp(target).substr(0, 2), "PK");  // a ZIP container
  auto calls = d.dialogs->calls();
  // The cancelled dialog was recorded too, so the successful save is call 1, not call 0.
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(calls[1].request.filters.size(), 1u);
  EXPECT_EQ(calls[1].request.filters[0].name, "DOCX");
  EXPECT_EQ(calls[1].request.file_name, "Hearing");

  // Again a file is used as if it were a folder, which makes the write fail after a path was
  // chosen.
  d.dialogs->push_answer({(target / "x.docx").string()});
  auto bad = save_docx_file_with_dialog("x", "y");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("Failed to save .docx file: ", 0), 0u) << bad.error();
}

TEST(DialogCommands, OpenPath) {
  Doubles d;
  EXPECT_EQ(open_path_in_default_app("").error(), "Path is empty");
  EXPECT_EQ(open_path_in_default_app(" \t\xC2\xA0").error(), "Path is empty");
  // The path goes through unchanged: the blank check does not trim the leading space, and shell
  // characters are not escaped.
  EXPECT_TRUE(open_path_in_default_app(" /srv/a & b (1) 100%.txt").ok());
  // Only one path was recorded, so the two blank ones were rejected before reaching the opener.
  EXPECT_EQ(d.opener->paths(), (std::vector<std::string>{" /srv/a & b (1) 100%.txt"}));
  d.opener->fail_paths_with("No such file or directory (os error 2)");
  EXPECT_EQ(open_path_in_default_app("/missing").error(), "Failed to open path: No such file or directory (os error 2)");
}

// A missing path fails before any application is asked, with the system's text as every other
// file operation reports it.
TEST(DialogCommands, OpeningAMissingPathGivesTheSystemsText) {
  test::TempDir tmp;
  // The dialogs may be null here because this test only opens paths.
  platform::ScopedServices real{platform::Services{nullptr, platform::make_gio_opener()}};
  EXPECT_EQ(open_path_in_default_app((tmp.path() / "gone.wav").string()).error(),
            "Failed to open path: No such file or directory (os error 2)");
  // A missing parent folder gives the same text as a missing file.
  EXPECT_EQ(open_path_in_default_app((tmp.path() / "gone" / "x.wav").string()).error(),
            "Failed to open path: No such file or directory (os error 2)");
}

// Without a recording's folder to start in, the package's save dialog starts in the documents
// folder (HOME without one); it offers the one package filter.
TEST(DialogCommands, PackageSaveDialogStartsInTheDocumentsFolder) {
  test::TempDir home;
  // Both variables point into the temporary folder, so the user's own folder settings cannot
  // change the result.
  test::EnvGuard h("HOME", home.path().string());
  test::EnvGuard x("XDG_CONFIG_HOME", (home.path() / "config").string());
  Doubles d;
  d.dialogs->push_answer({(home.path() / "a.zel").string()});
  EXPECT_EQ(choose_package_path("day1.zel", std::nullopt), (home.path() / "a.zel").string());
  auto calls = d.dialogs->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, platform::DialogKind::Save);
  EXPECT_EQ(calls[0].request.file_name, "day1.zel");
  ASSERT_EQ(calls[0].request.filters.size(), 1u);
  EXPECT_EQ(calls[0].request.filters[0].name, "ZEL package");
  EXPECT_EQ(calls[0].request.filters[0].extensions, std::vector<std::string>{"zel"});
  ASSERT_TRUE(calls[0].request.folder);
  // Either HOME itself or a folder directly inside it is accepted, since the documents folder
  // depends on the system's setup.
  EXPECT_TRUE(fs::equivalent(*calls[0].request.folder, home.path()) ||
              fs::path(*calls[0].request.folder).parent_path() == home.path())
      << *calls[0].request.folder;

  // Given the recording's folder, it starts there.
  d.dialogs->push_answer({});
  // The given folder is handed to the dialog as it stands.
  EXPECT_EQ(choose_package_path("day1.zel", "/srv/hearings"), std::nullopt);
  ASSERT_EQ(d.dialogs->calls().size(), 2u);
  EXPECT_EQ(d.dialogs->calls()[1].request.folder, std::optional<std::string>("/srv/hearings"));
}

}  // namespace
}  // namespace zel::app
