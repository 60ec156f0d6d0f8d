// The per-user data folder, the per-transcript folders and the usage trace log.
#include "app/data_dirs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "audio/files.hpp"
#include "model/files.hpp"
#include "model/io_error.hpp"
#include "model/text.hpp"
#include "platform/folders.hpp"

namespace zel::app {
namespace fs = std::filesystem;

namespace {

// Writes the whole buffer, retrying interrupted and partial writes.
Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (n == 0) return err("failed to write whole buffer");
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status append_to(const fs::path& file, std::string_view entry) {
  ZEL_TRY(fd, open_private_file(file, O_WRONLY | O_APPEND));
  Status s = write_all(fd, entry);
  ::close(fd);
  return s;
}

}  // namespace

Result<fs::path> get_app_data_dir() { return platform::app_data_dir(); }

DataFolderShare hold_data_folder(const std::function<void()>& while_alone) {
  // Held until the process ends: its lock ends with it, however it ends.
  static int held = -1;
  if (held >= 0) return DataFolderShare::Shared;
  auto dir = get_app_data_dir();
  if (!dir) return DataFolderShare::Unlocked;
  if (auto made = ensure_private_dir(*dir); !made) {
    spdlog::warn("[zel:app] no lock on the data folder: {}", made.error());
    return DataFolderShare::Unlocked;
  }
  auto fd = open_private_file(*dir / ".host.lock", O_RDWR | O_CLOEXEC);
  if (!fd) {
    spdlog::warn("[zel:app] no lock on the data folder: {}", fd.error());
    return DataFolderShare::Unlocked;
  }
  held = *fd;
  DataFolderShare share = DataFolderShare::Shared;
  if (while_alone && ::flock(held, LOCK_EX | LOCK_NB) == 0) {
    while_alone();
    share = DataFolderShare::Alone;
  }
  // Shared from here on; a host that holds it alone for its start-up pass is waited for.
  while (::flock(held, LOCK_SH) != 0 && errno == EINTR) {
  }
  return share;
}

Result<fs::path> get_transcript_dir(const std::string& transcript_id) {
  return audio::get_transcript_dir(transcript_id);
}

Status append_usage_trace_log(const std::string& line, const std::optional<std::string>& transcript_id) {
  ZEL_TRY(base, get_app_data_dir());
  fs::path logs = base / "logs";
  // The trace may be the first thing a fresh profile writes: it makes the data folder private.
  ZEL_CHECK(ensure_private_dirs(base, logs));
  std::string entry = "[" + rfc3339_now() + "] " + line + "\n";
  ZEL_CHECK(append_to(logs / "usage-trace.log", entry));
  if (transcript_id && !transcript_id->empty()) {
    if (auto dir = get_transcript_dir(*transcript_id)) (void)append_to(dir.value() / "usage-trace.log", entry);
  }
  spdlog::info("{}", line);
  return {};
}

}  // namespace zel::app
