// Records of work in progress, one locked file each, and the start-up sweep over the dead ones.
#include "package/interrupted_work.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "db/chunks.hpp"
#include "db/database.hpp"
#include "db/peaks.hpp"
#include "db/transcripts.hpp"
#include "model/files.hpp"
#include "model/io_error.hpp"
#include "model/json/json.hpp"
#include "model/random.hpp"
#include "model/text.hpp"
#include "platform/folders.hpp"

namespace zel::package {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPartialSuffix = ".zel-partial";
constexpr std::string_view kRecordSuffix = ".json";
constexpr std::string_view kNewRecordSuffix = ".new";
// A token is 16 hex digits; anything else in a record is not ours to act on.
constexpr size_t kTokenLength = 16;

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool valid_token(std::string_view t) {
  return t.size() == kTokenLength && t.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string new_token() {
  std::string t;
  for (char c : new_uuid())
    if (c != '-') t.push_back(c);
  t.resize(kTokenLength);
  return t;
}

Status write_all_at_start(int fd, std::string_view text) {
  if (::ftruncate(fd, 0) != 0) return err(os_error_text(errno));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, off_t(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    done += size_t(n);
  }
  return {};
}

std::string read_all_from_start(int fd) {
  std::string out;
  char buf[4096];
  off_t off = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, size_t(n));
    off += n;
    if (out.size() > 1 << 20) break;  // records are tiny; a big one is not ours
  }
  return out;
}

// Removes this token's temporary files from `folder`; only regular files and links of the exact
// pattern are touched, never followed.
size_t remove_partials(const fs::path& folder, const std::string& token) {
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;
  DIR* dir = ::fdopendir(dfd);
  if (!dir) {
    ::close(dfd);
    return 0;
  }
  const std::string tail = "." + token + std::string(kPartialSuffix);
  size_t removed = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name.size() <= tail.size() + 1 || name[0] != '.' || !ends_with(name, tail)) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    if (::unlinkat(dfd, e->d_name, 0) == 0) {
      ++removed;
    } else {
      spdlog::warn("[zel:package] Could not remove leftover {}: {}", (folder / e->d_name).string(),
                   os_error_text(errno));
    }
  }
  ::closedir(dir);
  return removed;
}

// Removes a folder that unfinished work made, with the files in it. Only files and links directly
// inside are removed (never followed); a folder holding anything else is left, and said so.
bool remove_owned_folder(const fs::path& folder) {
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return false;
  DIR* dir = ::fdopendir(dfd);
  if (!dir) {
    ::close(dfd);
    return false;
  }
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    ::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(dir);
  if (::rmdir(folder.c_str()) != 0) {
    spdlog::warn("[zel:package] Could not remove the folder of an unfinished import {}: {}", folder.string(),
                 os_error_text(errno));
    return false;
  }
  return true;
}

}  // namespace

Status remove_half_import(const std::string& id) {
  auto c = db::open_database();
  if (!c) return err(db::db_error_text(c.take_error()));
  // The rows go together or not at all. A database that never held chunks or peaks has no table
  // for them.
  auto done = c->transaction([&]() -> db::DbStatus {
    for (auto remove : {db::delete_transcript_row, db::delete_audio_chunks, db::delete_waveform_peaks}) {
      auto r = remove(*c, id);
      if (!r && db::db_error_text(r.error()).find("no such table") == std::string::npos) return r;
    }
    return db::ok_status();
  });
  if (!done) return err(db::db_error_text(done.take_error()));
  return {};
}

std::optional<fs::path> interrupted_work_dir() {
  auto data = platform::app_data_dir();
  if (!data) return std::nullopt;
  return *data / "interrupted-work";
}

WorkRecord::WorkRecord(const fs::path& folder) : folder_(folder.empty() ? fs::path(".") : folder), token_(new_token()) {
  auto dir = interrupted_work_dir();
  if (!dir) return;
  if (auto s = ensure_private_dir(*dir); !s) {
    spdlog::warn("[zel:package] Work is not recorded for a later clean-up: {}", s.error());
    return;
  }
  // Written and locked under a name the sweep does not act on, then renamed: a sweep never sees
  // a record before its lock is held.
  const fs::path fresh = *dir / (token_ + std::string(kNewRecordSuffix));
  int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    spdlog::warn("[zel:package] Work is not recorded for a later clean-up: {}", os_error_text(errno));
    if (fd >= 0) {
      ::unlink(fresh.c_str());
      ::close(fd);
    }
    return;
  }
  fd_ = fd;
  record_ = *dir / (token_ + std::string(kRecordSuffix));
  write_record();
  if (::rename(fresh.c_str(), record_.c_str()) != 0) {
    ::unlink(fresh.c_str());
    ::close(fd_);
    fd_ = -1;
  }
}

WorkRecord::~WorkRecord() {
  // Work dropped before it was kept undoes itself; left for the sweep, the sweep does it.
  if (owns_folder_ && !left_for_sweep_) remove_owned_folder(folder_);
  if (fd_ < 0) return;
  // Emptied before it goes: a sweep that opened the record just before the unlink finds nothing
  // to undo once it gets the lock.
  (void)write_all_at_start(fd_, "");
  ::unlink(record_.c_str());
  ::close(fd_);
}

std::string WorkRecord::temp_name(const std::string& file_name) const {
  // Long names are cut so the temporary name stays within the file system's limit.
  std::string base = file_name.size() > 120 ? file_name.substr(0, 120) : file_name;
  return "." + base + "." + token_ + std::string(kPartialSuffix);
}

void WorkRecord::set_transcript(const std::string& id) {
  transcript_ = id;
  write_record();
}

void WorkRecord::clear_transcript() {
  transcript_.reset();
  write_record();
}

void WorkRecord::set_owns_folder() {
  owns_folder_ = true;
  write_record();
}

void WorkRecord::keep_folder() {
  owns_folder_ = false;
  write_record();
}

void WorkRecord::leave_for_sweep() {
  left_for_sweep_ = true;
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

void WorkRecord::write_record() {
  if (fd_ < 0) return;
  json::Value v = json::Value::object();
  v["folder"] = to_utf8_lossy(fs::absolute(folder_).string());
  v["token"] = token_;
  v["transcriptId"] = transcript_ ? json::Value(*transcript_) : json::Value(nullptr);
  v["ownsFolder"] = owns_folder_;
  if (auto s = write_all_at_start(fd_, json::write(v)); !s)
    spdlog::warn("[zel:package] Could not update the work record: {}", s.error());
}

SweepCounts sweep_interrupted_work() {
  SweepCounts counts;
  auto dir = interrupted_work_dir();
  std::error_code ec;
  if (!dir || !fs::is_directory(*dir, ec)) return counts;
  for (const auto& entry : fs::directory_iterator(*dir, ec)) {
    const std::string name = entry.path().filename().string();
    const bool record = ends_with(name, kRecordSuffix), fresh = ends_with(name, kNewRecordSuffix);
    if (!record && !fresh) continue;
    int fd = ::open(entry.path().c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    FileHandle handle(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;  // its process is still at work
    if (record) {
      auto v = json::parse(read_all_from_start(fd));
      if (v && v->is_object()) {
        const json::Value& r = *v;
        auto text = [&](const char* k) -> std::optional<std::string> {
          auto it = r.find(k);
          if (it == r.end() || !it->is_string()) return std::nullopt;
          return it->get<std::string>();
        };
        auto folder = text("folder");
        auto token = text("token");
        if (folder && token && valid_token(*token)) counts.files += remove_partials(*folder, *token);
        if (auto id = text("transcriptId")) {
          if (auto s = remove_half_import(*id); s) {
            ++counts.transcripts;
            spdlog::info("[zel:package] Removed transcript {} whose import did not finish", *id);
          } else {
            spdlog::warn("[zel:package] Could not remove half-imported transcript {}: {}", *id, s.error());
            continue;  // kept for the next start
          }
        }
        auto owns = r.find("ownsFolder");
        if (folder && owns != r.end() && owns->is_boolean() && owns->get<bool>() && remove_owned_folder(*folder)) {
          ++counts.folders;
          spdlog::info("[zel:package] Removed the folder of an import that did not finish: {}", *folder);
        }
        ++counts.records;
      }
    }
    ::unlink(entry.path().c_str());
  }
  if (counts.files || counts.transcripts)
    spdlog::info("[zel:package] Cleaned up after interrupted work: {} temporary files, {} transcripts", counts.files,
                 counts.transcripts);
  return counts;
}

}  // namespace zel::package
