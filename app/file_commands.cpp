// The small file commands of the page.
#include "app/file_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "model/files.hpp"
#include "model/io_error.hpp"
#include "model/text.hpp"

namespace zel::app {
namespace fs = std::filesystem;

namespace {

}  // namespace

// Deletes, measures and reads files by path, and copies a file into a scratch folder under a
// timestamped name. Failures come back as error text in the result. Copying leans on the other
// helpers in order: uploads_dir picks the folder, final_file_name reduces the source path to its
// last component, and numbered names are tried until a copy succeeds, another error occurs or the
// attempts run out.
Status delete_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return err(friendly_io_error(errno));
  return {};
}

Result<uint64_t> get_file_size(const std::string& file_path) {
  struct stat st{};
  if (::stat(file_path.c_str(), &st) != 0) return err("Failed to stat file: " + os_error_text(errno));
  return static_cast<uint64_t>(st.st_size);
}

Result<std::string> read_text_file(const std::string& file_path) {
  int code = 0;
  auto r = read_file(file_path, &code);
  if (!r) return err("Failed to read file: " + r.error());
  if (!is_valid_utf8(r.value())) return err("Failed to read file: stream did not contain valid UTF-8");
  return r.take();
}

std::optional<std::string> final_file_name(const std::string& path) {
  std::string p = path;
  // Trailing separators and "." components do not name anything.
  for (;;) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // Cutting "/." can expose another separator, hence the loop: "/srv/dir//." becomes
    // "/srv/dir/", then "/srv/dir".
    if (p.size() >= 2 && p.compare(p.size() - 2, 2, "/.") == 0) {
      p.resize(p.size() - 2);
      continue;
    }
    break;
  }
  if (p.empty() || p == "/" || p == "." ) return std::nullopt;
  size_t slash = p.find_last_of('/');
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  if (last.empty() || last == "..") return std::nullopt;
  return to_utf8_lossy(last);
}

fs::path uploads_dir() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  // The lookup fails when, for instance, TMPDIR names something that is not a directory.
  if (ec) tmp = "/tmp";
  return tmp / "zel_uploads";
}

Result<std::string> copy_file_to_uploads(const std::string& source_path) {
  fs::path dir = uploads_dir();
  if (auto s = ensure_private_dir(dir); !s) return err("Failed to create uploads directory: " + s.error());
  auto name = final_file_name(source_path);
  if (!name) return err("Invalid file path");
  auto stamp = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string base = std::to_string(stamp) + "_" + *name;
  fs::path first = dir / base;
  std::string stem = fs::path(base).stem().string();
  std::string ext = fs::path(base).extension().string();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // The first retry is numbered 2: "1700000000_a.mp3" is followed by "1700000000_a-2.mp3".
    fs::path dst = attempt == 0 ? first : dir / (stem + "-" + std::to_string(attempt + 1) + ext);
    int e = copy_exclusive(source_path, dst);
    if (e == 0) return dst.string();
    // Only a taken name is worth another try; any other error would repeat under every name.
    if (e != EEXIST) return err("Failed to copy file: " + os_error_text(e));
  }
  return err("Failed to copy file: " + os_error_text(EEXIST));
}

}  // namespace zel::app
