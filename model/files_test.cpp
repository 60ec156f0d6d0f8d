// Whole-file reads, atomic writes and private folders against a real temporary folder.
#include "model/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "model/io_error.hpp"
#include "tests/temp_dir.hpp"

namespace zel {
namespace {
namespace fs = std::filesystem;
using test::slurp;

// Exercises the file helpers on a real disk; tests that need files each make their own temporary
// folder. Content goes in through write_file_atomic or a plain stream and is compared with what
// the helper or slurp reads back. Failures are judged by error code or text, and often also by
// what is left on disk. The bounded reads and the failing copies run on another thread with a time
// limit, because a FIFO among their inputs could otherwise stall the whole run.
TEST(Files, ReadsWholeFilesAndReportsTheSystemError) {
  test::TempDir tmp;
  std::string big(200000, '\0');
  // 7 shares no factor with 256, so the bytes run through all 256 values, NUL and line ends
  // included, before repeating. A read that stopped at a NUL or changed line ends would fail the
  // comparison.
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
    // Starts at 0, which is no error code, so a failed read that does not store its code shows up
    // as a mismatch.
    int code = 0;
    auto r = read_file(c.path, &code);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(code, c.code) << c.path;
    // The text is the system's message and code alone, without the path.
    EXPECT_EQ(r.error(), os_error_text(c.code));
  }

  // A FIFO with no writer must not hang the reader.
  fs::path fifo = tmp.path() / "pipe.fls";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A plain blocking open would wait here for a writer. read_file reports the FIFO as empty
  // content, whereas read_regular_file further down refuses one.
  auto empty = read_file(fifo);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, "");
}

TEST(Files, RecorderExtensionInAnyCase) {
  for (const char* yes : {"a.trm", "/x/Hearing.TRM", "b.TrM"}) EXPECT_TRUE(has_recorder_extension(yes)) << yes;
  // Only the final extension counts: "a.trm.mp3" ends in .mp3, "trm" has no dot, and "a.xtrm2"
  // merely contains the letters.
  for (const char* no : {"a.trm.mp3", "trm", "a.tr", "a.xtrm2", ""}) EXPECT_FALSE(has_recorder_extension(no)) << no;
}

TEST(Files, AtomicWriteReplacesAndLeavesNoTemporary) {
  test::TempDir tmp;
  fs::path f = tmp.path() / "out.txt";
  ASSERT_TRUE(write_file_atomic(f, "first\r\n").ok());
  // The second text is one byte shorter than the first (6 against 7), so writing over the old
  // bytes without truncating would leave a stray line feed at the end.
  ASSERT_TRUE(write_file_atomic(f, "second").ok());
  EXPECT_EQ(slurp(f), "second");
  // Exactly one entry may remain, out.txt itself; a temporary file left beside it would make the
  // count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator{}), 1);
}

TEST(Files, AtomicWriteFailureKeepsOldFile) {
  test::TempDir tmp;
  fs::path f = tmp.path() / "keep.txt";
  ASSERT_TRUE(write_file_atomic(f, "old").ok());
  // A target whose folder is a file cannot be written; the folder case cannot be replaced.
  Status s = write_file_atomic(tmp.path() / "keep.txt" / "x", "new");
  EXPECT_FALSE(s.ok());
  // Code 20 is ENOTDIR on Linux: keep.txt is used as a folder in the path but is a file.
  EXPECT_NE(s.error().find("(os error 20)"), std::string::npos) << s.error();
  fs::create_directory(tmp.path() / "dir");
  EXPECT_FALSE(write_file_atomic(tmp.path() / "dir", "new").ok());
  EXPECT_EQ(slurp(f), "old");
}

TEST(Files, PrivateDirIsCreatedAndLinksRefused) {
  test::TempDir tmp;
  // The parent "a" does not exist yet either, so the call has to create both levels.
  fs::path d = tmp.path() / "a" / "scratch";
  ASSERT_TRUE(ensure_private_dir(d).ok());
  struct stat st {};
  // lstat looks at the entry itself, so a link standing in for the folder would not pass as one.
  ASSERT_EQ(::lstat(d.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(ensure_private_dir(d).ok());  // existing is fine

  fs::create_directory(tmp.path() / "elsewhere");
  fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "link");
  // The link leads to a real folder, so the refusal is due to the link and not to its target.
  EXPECT_FALSE(ensure_private_dir(tmp.path() / "link").ok());
  std::ofstream(tmp.path() / "file") << "x";
  EXPECT_FALSE(ensure_private_dir(tmp.path() / "file").ok());
}

// Runs `read` on another thread and gives up after a few seconds; a FIFO it waits on is then
// opened for writing so the stuck thread can finish.
template <class F>
auto within_seconds(const fs::path& fifo, F read) {
  // The future waits for its thread when collected or destroyed, so a stuck read has to be
  // released before this function can return and report the failure.
  auto fut = std::async(std::launch::async, read);
  bool done = fut.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!done) {
    // Opening the write end wakes a reader waiting in open, and closing it gives that reader end
    // of file. With O_NONBLOCK the open fails at once if nobody is reading, so the helper itself
    // cannot get stuck here.
    int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
  }
  EXPECT_TRUE(done) << "the read blocked";
  return fut.get();
}

TEST(Files, BoundedReadTakesOnlyRegularFilesAndNeverWaits) {
  test::TempDir tmp;
  const fs::path fifo = tmp.path() / "pipe.fls";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before anything reads it.
  std::ofstream(tmp.path() / "small.txt") << "hello";
  fs::create_directory(tmp.path() / "dir");
  fs::create_symlink(tmp.path() / "small.txt", tmp.path() / "link.txt");

  struct Case {
    fs::path path;
    bool follow_links;
    std::string expect;  // the content, or a piece of the error text
    bool ok;
  };
  // The same link is read when links are followed and refused when they are not. Devices and the
  // FIFO give kNotRegularFile, while a folder keeps its system error, 21 (EISDIR). /dev/zero has
  // no end, so it must be turned away by its type.
  const Case cases[] = {
      {tmp.path() / "small.txt", true, "hello", true},
      {tmp.path() / "link.txt", true, "hello", true},
      {tmp.path() / "link.txt", false, std::string(kNotRegularFile), false},
      {fifo, true, std::string(kNotRegularFile), false},
      {"/dev/zero", true, std::string(kNotRegularFile), false},
      {"/dev/null", true, std::string(kNotRegularFile), false},
      {tmp.path() / "dir", true, "(os error 21)", false},
      {tmp.path() / "missing", true, "(os error 2)", false},
  };
  for (const auto& c : cases) {
    // Capturing c by reference works because within_seconds collects the result before it returns.
    auto r = within_seconds(fifo, [&] { return read_regular_file(c.path, 1024, c.follow_links); });
    ASSERT_EQ(r.ok(), c.ok) << c.path << ": " << (r.ok() ? *r : r.error());
    if (c.ok)
      EXPECT_EQ(*r, c.expect);
    else
      EXPECT_NE(r.error().find(c.expect), std::string::npos) << c.path << ": " << r.error();
  }
}

TEST(Files, BoundedReadRefusesAFileOverItsCap) {
  test::TempDir tmp;
  const fs::path f = tmp.path() / "big.bin";
  // One byte over the first cap and exactly at the second: 4097 bytes fail against 4096 and pass
  // against 4097, so the cap itself is an allowed size.
  std::ofstream(f) << std::string(4097, 'x');
  auto over = read_regular_file(f, 4096);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "file is larger than 4096 bytes");
  auto exact = read_regular_file(f, 4097);
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact->size(), 4097u);
}

// Every level from the root down is exactly 0700 and new files 0600, whatever the umask; looser
// folders and files an older version left are tightened; the last folder is never a link.
TEST(Files, PrivateTreeWhateverTheUmask) {
  test::TempDir tmp;
  // With an empty mask the system trims no permission bits, so the modes seen below are the ones
  // the helpers ask for or set themselves.
  const mode_t old_mask = ::umask(0);
  const fs::path root = tmp.path() / "share" / "ZelII";
  const fs::path dir = root / "t1" / "chunks";
  // Includes the setuid, setgid and sticky bits, so 0700 means exactly that. A missing path gives
  // 0, which matches none of the expected modes.
  auto mode = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  ASSERT_TRUE(ensure_private_dirs(root, dir).ok());
  for (const fs::path& p : {root, root / "t1", dir}) EXPECT_EQ(mode(p), 0700u) << p;
  // The flags lack O_CREAT although the file does not exist yet; creating it is up to
  // open_private_file.
  auto fd = open_private_file(dir / "log", O_WRONLY | O_APPEND);
  ASSERT_TRUE(fd.ok()) << fd.error();
  ::close(*fd);
  EXPECT_EQ(mode(dir / "log"), 0600u);

  // Loosens a middle level, not the last one, so the second call has to correct the folders on the
  // way as well.
  fs::permissions(root / "t1", fs::perms(0755));
  fs::permissions(dir / "log", fs::perms(0644));
  ASSERT_TRUE(ensure_private_dirs(root, dir).ok());
  // Opening the existing file again is what brings it from 0644 back to 0600.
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
  // The folder has to lie under the given root; a sibling of "share" is refused.
  EXPECT_FALSE(ensure_private_dirs(root, tmp.path() / "outside").ok());
  // The link's target does not exist, so an open that followed the link while creating would make
  // a new file outside the root.
  fs::create_symlink(tmp.path() / "elsewhere" / "target", root / "trace.log");
  EXPECT_FALSE(open_private_file(root / "trace.log", O_WRONLY).ok());
}

TEST(Files, ExclusiveCopyMakesAPrivateNewFileOfARegularSourceOnly) {
  test::TempDir tmp;
  const fs::path src = tmp.path() / "a.wav", dst = tmp.path() / "copy.wav";
  std::string bytes(200000, 'x');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
  ASSERT_TRUE(write_file_atomic(src, bytes).ok());
  ::chmod(src.c_str(), 0644);
  // Returns 0 or an errno value, not a Status. The source was set to 0644 just before, so a copy
  // that took over its mode would fail the 0600 check below.
  ASSERT_EQ(copy_exclusive(src, dst), 0);
  EXPECT_EQ(slurp(dst), bytes);
  struct stat st {};
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A taken name, a link at the name, a folder, a FIFO (refused at once, not waited on) and a
  // missing source; none leaves a file behind or touches what is there.
  ASSERT_EQ(::symlink(src.c_str(), (tmp.path() / "link.wav").c_str()), 0);
  ASSERT_EQ(::mkfifo((tmp.path() / "pipe").c_str(), 0600), 0);
  fs::create_directory(tmp.path() / "folder");
  // The second case names a link back to the source itself: writing through it would damage the
  // very file being copied, which the comparison of src after the loop would reveal.
  struct Case {
    fs::path from, to;
    int error;
  } cases[] = {
      {src, dst, EEXIST},
      {src, tmp.path() / "link.wav", EEXIST},
      {tmp.path() / "folder", tmp.path() / "f.out", EISDIR},
      {tmp.path() / "pipe", tmp.path() / "p.out", EINVAL},
      {tmp.path() / "missing", tmp.path() / "m.out", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from.string());
    auto copied = std::async(std::launch::async, [&] { return copy_exclusive(c.from, c.to); });
    ASSERT_EQ(copied.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(copied.get(), c.error);
  }
  EXPECT_EQ(slurp(dst), bytes);
  EXPECT_EQ(slurp(src), bytes);
  for (const char* name : {"f.out", "p.out", "m.out"}) EXPECT_FALSE(fs::exists(tmp.path() / name)) << name;
}

}  // namespace
}  // namespace zel
