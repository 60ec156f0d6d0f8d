// Atomic writes and private folders against a real temporary folder.
#include "model/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/temp_dir.hpp"

namespace zel {
namespace {
namespace fs = std::filesystem;
using test::slurp;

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
