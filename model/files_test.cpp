// Atomic writes and private folders against a real temporary folder.
#include "model/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
  struct stat st {};
  ASSERT_EQ(::lstat(d.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(ensure_private_dir(d).ok());  // existing is fine

  fs::create_directory(tmp.path() / "elsewhere");
  fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "link");
  EXPECT_FALSE(ensure_private_dir(tmp.path() / "link").ok());
  std::ofstream(tmp.path() / "file") << "x";
  EXPECT_FALSE(ensure_private_dir(tmp.path() / "file").ok());
}

// Every level from the root down is exactly 0700 and new files 0600, whatever the umask; looser
// folders and files an older version left are tightened; the last folder is never a link.
TEST(Files, PrivateTreeWhateverTheUmask) {
  test::TempDir tmp;
  const mode_t old_mask = ::umask(0);
  const fs::path root = tmp.path() / "share" / "ZelII";
  const fs::path dir = root / "t1" / "chunks";
  auto mode = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  ASSERT_TRUE(ensure_private_dirs(root, dir).ok());
  for (const fs::path& p : {root, root / "t1", dir}) EXPECT_EQ(mode(p), 0700u) << p;
  auto fd = open_private_file(dir / "log", O_WRONLY | O_APPEND);
  ASSERT_TRUE(fd.ok()) << fd.error();
  ::close(*fd);
  EXPECT_EQ(mode(dir / "log"), 0600u);

  fs::permissions(root / "t1", fs::perms(0755));
  fs::permissions(dir / "log", fs::perms(0644));
  ASSERT_TRUE(ensure_private_dirs(root, dir).ok());
  fd = open_private_file(dir / "log", O_WRONLY | O_APPEND);
  ASSERT_TRUE(fd.ok());
  ::close(*fd);
  EXPECT_EQ(mode(root / "t1"), 0700u);
  EXPECT_EQ(mode(dir / "log"), 0600u);
  ::umask(old_mask);

  fs::create_directory(tmp.path() / "elsewhere");
  fs::create_directory_symlink(tmp.path() / "elsewhere", root / "link");
  EXPECT_FALSE(ensure_private_dirs(root, root / "link").ok());
  EXPECT_TRUE(ensure_private_dirs(root, root / "link" / "inner").ok());  // a link on the way is followed
  std::ofstream(root / "file") << "x";
  EXPECT_EQ(ensure_private_dirs(root, root / "file" / "x").error(), "Not a directory (os error 20)");
  EXPECT_FALSE(ensure_private_dirs(root, tmp.path() / "outside").ok());
  fs::create_symlink(tmp.path() / "elsewhere" / "target", root / "trace.log");
  EXPECT_FALSE(open_private_file(root / "trace.log", O_WRONLY).ok());
}

}  // namespace
}  // namespace zel
