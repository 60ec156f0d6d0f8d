// The small file commands against real temporary folders.
#include "app/file_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/temp_dir.hpp"

namespace zel::app {
namespace {
namespace fs = std::filesystem;

// Runs the file commands on real files and compares both results and exact error texts. Each test
// that touches the disk makes its own temporary folder, fills it through put, which writes bytes
// unaltered in binary mode, and calls the commands by full path. The copy test also points TMPDIR
// at its folder, so the uploads folder is created inside it.
void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
using test::slurp;

TEST(FileCommands, DeleteFile) {
  test::TempDir tmp;
  fs::path f = tmp.path() / "a.txt";
  put(f, "x");
  ::chmod(f.c_str(), 0444);
  // Unlinking needs write permission on the containing folder, not on the file, so the read-only
  // mode does not prevent it.
  EXPECT_TRUE(delete_file(f.string()).ok());
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(delete_file(f.string()).error(), "No such file or directory (os error 2)");
  fs::create_directory(tmp.path() / "dir");
  // unlink refuses a directory, even an empty one.
  EXPECT_FALSE(delete_file((tmp.path() / "dir").string()).ok());
  EXPECT_TRUE(fs::exists(tmp.path() / "dir"));
}

TEST(FileCommands, SizeAndText) {
  test::TempDir tmp;
  put(tmp.path() / "empty", "");
  put(tmp.path() / "bom.txt", "\xEF\xBB\xBFline one\r\nline two");
  // In UTF-8, E9 starts a three-byte sequence, so on its own at the end of the text it is invalid.
  put(tmp.path() / "latin1.txt", "caf\xE9");
  EXPECT_EQ(get_file_size((tmp.path() / "empty").string()).value(), 0u);
  // 3 bytes of byte-order mark, 8 for "line one", 2 for the line end and 8 for "line two" make 21.
  EXPECT_EQ(get_file_size((tmp.path() / "bom.txt").string()).value(), 21u);
  EXPECT_EQ(get_file_size((tmp.path() / "missing").string()).error(),
            "Failed to stat file: No such file or directory (os error 2)");

  EXPECT_EQ(read_text_file((tmp.path() / "empty").string()).value(), "");
  EXPECT_EQ(read_text_file((tmp.path() / "bom.txt").string()).value(), "\xEF\xBB\xBFline one\r\nline two");
  EXPECT_EQ(read_text_file((tmp.path() / "latin1.txt").string()).error(),
            "Failed to read file: stream did not contain valid UTF-8");
  EXPECT_EQ(read_text_file((tmp.path() / "missing").string()).error(),
            "Failed to read file: No such file or directory (os error 2)");
}

TEST(FileCommands, FinalFileName) {
  struct Case {
    const char* path;
    std::optional<std::string> name;
  } cases[] = {{"/srv/a b.mp3", "a b.mp3"}, {"rel.wav", "rel.wav"}, {"/srv/dir/", "dir"},
               {"/srv/dir/.", "dir"},       {"", std::nullopt},       {"/", std::nullopt},
               {"/srv/..", std::nullopt},    {"..", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(final_file_name(c.path), c.name) << c.path;
}

TEST(FileCommands, CopyToUploadsKeepsEveryCopy) {
  test::TempDir tmp;
  // Must be in place before the first copy, because the temporary folder is looked up on each
  // call.
  test::EnvGuard t("TMPDIR", tmp.path().string());
  fs::create_directories(tmp.path() / "one");
  fs::create_directories(tmp.path() / "two");
  put(tmp.path() / "one" / "hearing día.mp3", "first");
  put(tmp.path() / "two" / "hearing día.mp3", "second");

  auto a = copy_file_to_uploads((tmp.path() / "one" / "hearing día.mp3").string());
  auto b = copy_file_to_uploads((tmp.path() / "two" / "hearing día.mp3").string());
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(fs::path(a.value()).parent_path(), tmp.path() / "zel_uploads");
  std::string name = fs::path(a.value()).filename().string();
  // The stamp is all digits, so the first underscore is the one that ends it, even if the file
  // name has others.
  size_t us = name.find('_');
  ASSERT_NE(us, std::string::npos);
  EXPECT_EQ(name.substr(us + 1), "hearing día.mp3");
  EXPECT_NE(a.value(), b.value());  // same second, same name: both copies survive
  EXPECT_EQ(slurp(a.value()), "first");
  EXPECT_EQ(slurp(b.value()), "second");

  struct stat st{};
  ASSERT_EQ(::stat((tmp.path() / "zel_uploads").c_str(), &st), 0);
  // The mask drops the file-type bits, leaving the permissions: access for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_EQ(copy_file_to_uploads("/").error(), "Invalid file path");
  EXPECT_EQ(copy_file_to_uploads((tmp.path() / "missing.mp3").string()).error(),
            "Failed to copy file: No such file or directory (os error 2)");
  // A directory has a usable last component, "one", so the name check passes and the error comes
  // from the copy itself.
  EXPECT_EQ(copy_file_to_uploads((tmp.path() / "one").string()).error(),
            "Failed to copy file: Is a directory (os error 21)");
}

}  // namespace
}  // namespace zel::app
