// File helpers shared by every area: whole-file reads, whole-file writes that never leave a
// half-written file, bounded reads of files named by callers, private scratch folders, and the
// recorder's file extension.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/result.hpp"

namespace zel {

// Writes `bytes` to a temporary file in the target's folder and renames it into place, so a
// failure leaves an existing file whole. The error is the bare I/O error text.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// The whole content of a file. On failure the bare I/O error text, and its errno in `*code` when
// asked. Opening does not wait for a writer, so a FIFO in place of a file cannot hang the caller.
Result<std::string> read_file(const std::filesystem::path& path, int* code = nullptr);

// Makes sure `dir` is a folder private to the user (mode 0700), creating it (and missing
// parents) without following a link at its own name. An existing link or non-folder is refused.
Status ensure_private_dir(const std::filesystem::path& dir);
// Flushes a folder's entries (the names of files just created or renamed in it) to the disk.
Status sync_folder(const std::filesystem::path& dir);

// Where the program's private scratch folder lies: "zel-ii-{uid}" in the system temporary folder
// (named only; ensure_private_dir makes it).
std::filesystem::path scratch_base_path();

// Copies the regular file `src` into a new file at `dst`, created exclusively, without following
// a link there, and private to the user (mode 0600): a copy into one of the program's folders.
// Returns 0, or the errno of the failure (EEXIST when the name is taken, EISDIR for a folder,
// EINVAL for anything else that is not a regular file); a failed copy leaves no file behind.
int copy_exclusive(const std::filesystem::path& src, const std::filesystem::path& dst);

// True when `path` ends in the recorder's extension ".trm", in any case.
bool has_recorder_extension(std::string_view path);
// An open file descriptor, closed when dropped.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileHandle& operator=(FileHandle o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~FileHandle();
  int get() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// The text for a path that names something other than a regular file (a FIFO, device or socket).
inline constexpr std::string_view kNotRegularFile = "not a regular file";

// What an existing path names now, links followed: the kernel's name for what it reaches (no
// ".", ".." or links) and its stat. Taken from one open that neither reads nor blocks, so a FIFO or
// device is not opened; component by component where the system gives no name. nullopt when the
// path names nothing.
struct ResolvedPath {
  std::filesystem::path real_path;
  struct stat st;
};
std::optional<ResolvedPath> resolve_path(const std::string& path);
// The kernel's name for the file an open descriptor reaches, or nullopt (removed meanwhile, or no
// /proc).
std::optional<std::filesystem::path> descriptor_path(int fd);

// What stays the same of a file while it is the same file, whatever names lead to it.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
inline FileIdentity identity_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Opens `path` for reading only when it is a regular file. The open never waits (a FIFO with no
// writer, a device), and anything but a regular file is refused: a folder with EISDIR's text,
// everything else as kNotRegularFile. With `follow_links` false a link at the last component is
// refused too. The error is the bare text.
Result<FileHandle> open_regular_file(const std::filesystem::path& path, bool follow_links = true);

// The whole content of a regular file (opened as above) of at most `max_bytes`; a bigger file is
// refused before anything is read, with "file is larger than {max_bytes} bytes".
Result<std::string> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes, bool follow_links = true);
// Makes `root` and every folder from it down to `dir` private to the user (mode 0700 exactly,
// whatever the umask), creating the missing ones; folders above `root` are made as usual. Used
// for the data folder, where every folder the program makes is private. Links on the way are
// followed (the user may keep the data folder elsewhere), but `dir` itself must be a real
// folder, not a link. `dir` must be `root` or lie inside it. The error is the bare I/O error text.
Status ensure_private_dirs(const std::filesystem::path& root, const std::filesystem::path& dir);

// Opens `file` with `flags` (O_CREAT is added), never through a link at its name; a new file is
// 0600 whatever the umask, and an existing one loses any group and other bits. Answers the
// descriptor, or the bare I/O error text.
Result<int> open_private_file(const std::filesystem::path& file, int flags);

}  // namespace zel
