// Whole-file reads, atomic writes and private folders against a real temporary folder.
#include "model/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "model/io_error.hpp"
#include "tests/temp_dir.hpp"

namespace zel {
namespace {
namespace fs = std::filesystem;
using test::slurp;

TEST(Files, ReadsWholeFilesAndReportsTheSystemError) {
  test::TempDir tmp;
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(write_file_atomic(tmp.path() / "big.bin", big).ok());
  auto whole = read_file(tmp.path() / "big.bin");
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(*whole, big);

  struct Case {
    fs::path path;
    int code;
  } failures[] = {{tmp.path() / "missing", ENOENT}, {tmp.path(), EISDIR}};
  for (const auto& c : failures) {
    int code = 0;
    auto r = read_file(c.path, &code);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(code, c.code) << c.path;
    EXPECT_EQ(r.error(), os_error_text(c.code));
  }

  // A FIFO with no writer must not hang the reader.
  fs::path fifo = tmp.path() / "pipe.fls";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto empty = read_file(fifo);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, "");
}

TEST(Files, RecorderExtensionInAnyCase) {
  for (const char* yes : {"a.trm", "/x/Hearing.TRM", "b.TrM"}) EXPECT_TRUE(has_recorder_extension(yes)) << yes;
  for (const char* no : {"a.trm.mp3", "trm", "a.tr", "a.xtrm2", ""}) EXPECT_FALSE(has_recorder_extension(no)) << no;
}

TEST(Files, AtomicWriteReplacesAndLeavesNoTemporary) {
  test::TempDir tmp;
  fs::path f = tmp.path() / "out.txt";
  ASSERT_TRUE(write_file_atomic(f, "first\r\n").ok());
  ASSERT_TRUE(write_file_atomic(f, "second").ok());
  EXPECT_EQ(slurp(f), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator{}), 1);
}

TEST(Files, AtomicWriteFailureKeepsOldFile) {
  test::TempDir tmp;
  fs::path f = tmp.path() / "keep.txt";
  ASSERT_TRUE(write_file_atomic(f, "old").ok());
  // A target whose folder is a file cannot be written; the folder case cannot be replaced.
  Status s = write_file_atomic(tmp.path() / "keep.txt" / "x", "new");
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.error().find("(os error 20)"), std::string::npos) << s.error();
  fs::create_directory(tmp.path() / "dir");
  EXPECT_FALSE(write_file_atomic(tmp.path() / "dir", "new").ok());
  EXPECT_EQ(slurp(f), "old");
}

TEST(Files, PrivateDirIsCreatedAndLinksRefused) {
  test::TempDir tmp;
  fs::path d = tmp.path() / "a" / "scratch";
  ASSERT_TRUE(ensure_private_dir(d).ok());
  struct stat st{};
  ASSERT_EQ(::lstat(d.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(ensure_private_dir(d).ok());  // existing is fine

  fs::create_directory(tmp.path() / "elsewhere");
  fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "link");
  EXPECT_FALSE(ensure_private_dir(tmp.path() / "link").ok());
  std::ofstream(tmp.path() / "file") << "x";
  EXPECT_FALSE(ensure_private_dir(tmp.path() / "file").ok());
}

}  // namespace
}  // namespace zel
