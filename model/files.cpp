// File helpers: whole-file reads, atomic whole-file writes, bounded regular-file reads and private scratch folders.
#include "model/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "model/io_error.hpp"
#include "model/random.hpp"
#include "model/text.hpp"

namespace zel {
namespace fs = std::filesystem;

Result<std::string> read_file(const fs::path& path, int* code) {
  auto fail = [&](int e) {
    if (code) *code = e;
    return err(os_error_text(e));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(errno);
  // Reads themselves block as usual.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string out;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status write_file_atomic(const fs::path& target, std::string_view bytes) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // An existing file keeps its permissions; a new one gets the usual 0644 less the umask.
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return err(os_error_text(EISDIR));
    mode = st.st_mode & 07777;
  }
  fs::path tmp = dir / ("." + target.filename().string() + "." + new_uuid().substr(0, 8) + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return err(os_error_text(errno));
  auto fail = [&](int code) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return err(os_error_text(code));
  };
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err(os_error_text(e));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err(os_error_text(e));
  }
  return {};
}

Status ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return err(os_error_text(ec));
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(os_error_text(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return err(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return err(os_error_text(ENOTDIR));
  if (st.st_uid != ::geteuid()) return err(os_error_text(EPERM));
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return err(os_error_text(errno));
  return {};
}

Status sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err(os_error_text(errno));
  const int rc = ::fsync(fd);
  const int code = errno;
  ::close(fd);
  if (rc != 0) return err(os_error_text(code));
  return {};
}

bool has_recorder_extension(std::string_view path) { return ends_with_ascii_ci(path, ".trm"); }
FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// The kernel's name for the descriptor's file, whose stat is `st`.
std::optional<fs::path> name_of(int fd, const struct stat& st) {
  if (st.st_nlink == 0) return std::nullopt;  // "… (deleted)"
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char name[PATH_MAX];
  const ssize_t n = ::readlink(link, name, sizeof name);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof name || name[0] != '/') return std::nullopt;
  return fs::path(std::string(name, static_cast<size_t>(n)));
}

}  // namespace

std::optional<fs::path> descriptor_path(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return name_of(fd, st);
}

std::optional<ResolvedPath> resolve_path(const std::string& path) {
  ResolvedPath out{};
  int fd;
  do {
    fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  const bool statted = ::fstat(fd, &out.st) == 0;
  auto name = statted ? name_of(fd, out.st) : std::nullopt;
  ::close(fd);
  if (!statted) return std::nullopt;
  // A name the kernel gives for a file removed meanwhile (or none at all, without /proc) is no
  // name to check: the slow way decides.
  if (name) {
    out.real_path = std::move(*name);
    return out;
  }
  std::error_code ec;
  out.real_path = fs::canonical(fs::path(path), ec);
  if (ec || ::stat(out.real_path.c_str(), &out.st) != 0) return std::nullopt;
  return out;
}

Result<FileHandle> open_regular_file(const fs::path& path, bool follow_links) {
  // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer or a device; a regular file
  // ignores the flag, so reads after the type check behave as usual.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return err(errno == ELOOP && !follow_links ? std::string(kNotRegularFile) : os_error_text(errno));
  FileHandle file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return err(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return err(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return err(std::string(kNotRegularFile));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return file;
}

Result<std::string> read_regular_file(const fs::path& path, uint64_t max_bytes, bool follow_links) {
  ZEL_TRY(file, open_regular_file(path, follow_links));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return err(os_error_text(errno));
  auto too_large = [&] { return err(fmt::format("file is larger than {} bytes", max_bytes)); };
  if (uint64_t(st.st_size) > max_bytes) return too_large();
  std::string out;
  out.reserve(size_t(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (n == 0) break;
    // The file may grow while it is read: the cap holds for what is read, not only the size seen.
    if (out.size() + size_t(n) > max_bytes) return too_large();
    out.append(buf, size_t(n));
  }
  return out;
}

namespace {

// One folder of the private tree: made 0700 when missing, tightened when looser. The data
// folder may be reached through a link the user made, so links are followed, except at the
// last folder (`no_link`), which a caller is about to fill.
Status private_folder(const fs::path& dir, bool make_parents, bool no_link) {
  if (::mkdir(dir.c_str(), 0700) != 0) {
    int e = errno;
    if (e == ENOENT && make_parents && dir.has_parent_path()) {
      std::error_code ec;
      fs::create_directories(dir.parent_path(), ec);
      if (ec) return err(os_error_text(ec));
      if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(os_error_text(errno));
    } else if (e != EEXIST) {
      return err(os_error_text(e));
    }
  }
  struct stat st {};
  if ((no_link ? ::lstat(dir.c_str(), &st) : ::stat(dir.c_str(), &st)) != 0) return err(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return err(os_error_text(ENOTDIR));
  if (st.st_uid != ::geteuid()) return {};  // not ours to change (a shared parent, say)
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return err(os_error_text(errno));
  return {};
}

}  // namespace

Status ensure_private_dirs(const fs::path& root, const fs::path& dir) {
  fs::path rel = dir.lexically_normal().lexically_relative(root.lexically_normal());
  if (rel.empty() || *rel.begin() == "..") return err(os_error_text(EINVAL));
  ZEL_CHECK(private_folder(root, true, false));
  fs::path at = root;
  const fs::path last = root / rel;
  for (const auto& part : rel) {
    if (part == "." || part.empty()) continue;
    at /= part;
    ZEL_CHECK(private_folder(at, false, at == last));
  }
  return {};
}

Result<int> open_private_file(const fs::path& file, int flags) {
  int fd = ::open(file.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 ||
      (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
    int e = errno;
    ::close(fd);
    return err(os_error_text(e));
  }
  return fd;
}

std::filesystem::path scratch_base_path() {
  std::error_code ec;
  std::filesystem::path sys = std::filesystem::temp_directory_path(ec);
  if (ec) sys = "/tmp";
  return sys / ("zel-ii-" + std::to_string(::geteuid()));
}

int copy_exclusive(const fs::path& src, const fs::path& dst) {
  // Opened without waiting, so that a FIFO in place of the file is refused rather than waited on.
  int in = ::open(src.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(in);
    return e;
  }
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0 || ::fchmod(out, 0600) != 0) {
    int e = errno;
    if (out >= 0) {
      ::close(out);
      ::unlink(dst.c_str());
    }
    ::close(in);
    return e;
  }
  char buf[1 << 16];
  int failure = 0;
  while (!failure) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        failure = errno;
        break;
      }
      done += w;
    }
  }
  ::close(in);
  if (::close(out) != 0 && !failure) failure = errno;
  if (failure) ::unlink(dst.c_str());
  return failure;
}

}  // namespace zel
