// Side files next to recordings.
#include "package/side_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "model/files.hpp"
#include "model/io_error.hpp"
#include "model/text.hpp"

namespace zel::package {

namespace {

namespace fs = std::filesystem;

// Finds, reads, writes and probes for the text files that lie beside a recording. split_path and
// stem_of take the recording's path apart, and sibling joins the parent, the stem and a suffix
// into a side-file path. Reading tries the ".zel.json" name first and goes on to ".zel" if nothing
// exists there; writing uses the first name alone. Nothing is kept between calls, so each answer
// reflects the disk at that moment.
struct Split {
  std::string parent;
  std::string name;
};

// Parent and final component, with trailing separators and "." components set aside.
std::optional<Split> split_path(std::string p) {
  // Cutting one ending can uncover the other, hence the loop: "/a/b//." becomes "/a/b/" and then
  // "/a/b". The size check keeps a lone "/" from being emptied.
  for (;;) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.size() >= 2 && p.compare(p.size() - 2, 2, "/.") == 0)
      p.resize(p.size() - 2);
    else
      break;
  }
  // "/." has been cut down to an empty string by now, so it is refused like the root itself.
  if (p.empty() || p == "/" || p == ".") return std::nullopt;
  size_t slash = p.rfind('/');
  Split s;
  if (slash == std::string::npos) {
    s.name = p;
  } else {
    s.name = p.substr(slash + 1);
    // A file directly under the root needs "/" spelled out: substr(0, 0) would be empty, and
    // "/rec.wav" would get a relative side-file name.
    s.parent = slash == 0 ? "/" : p.substr(0, slash);
  }
  if (s.name == "..") return std::nullopt;
  return s;
}

std::string stem_of(const std::string& name) {
  size_t dot = name.rfind('.');
  // A dot in front does not start an extension, so a hidden file's name is its own stem.
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

Result<std::string> sibling(const std::string& audio_path, std::string_view suffix) {
  auto s = split_path(audio_path);
  if (!s) return err("Invalid audio path");
  std::string stem = stem_of(s->name);
  // The extension is dropped before this check, so bad bytes there do no harm; in the stem they
  // would end up in the new name.
  if (!is_valid_utf8(stem)) return err("Invalid audio path");
  std::string file = stem + std::string(suffix);
  if (s->parent.empty()) return to_utf8_lossy(file);
  return to_utf8_lossy((fs::path(s->parent) / file).string());
}

// NotFound is kept apart from Failed because it alone lets a read go on to the second name.
enum class ReadOutcome { Ok, NotFound, Failed };

// Side files are transcripts as text; anything bigger than this is not one the program wrote.
constexpr uint64_t kMaxSideFileBytes = 256ull << 20;

ReadOutcome read_text(const std::string& path, std::string& out, std::string& error) {
  struct stat st {};
  // Other stat errors fall through to the read below, which reports them. A dangling link gives
  // ENOENT too and counts as missing.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return ReadOutcome::NotFound;
  auto text = read_regular_file(path, kMaxSideFileBytes);
  if (!text) {
    error = text.error();
    return ReadOutcome::Failed;
  }
  out = text.take();
  // out already holds the bytes when this check fails, so callers may use it on Ok alone.
  if (!is_valid_utf8(out)) {
    error = "stream did not contain valid UTF-8";
    return ReadOutcome::Failed;
  }
  return ReadOutcome::Ok;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  // stat follows links: a link to a regular file counts, while a folder or a FIFO does not.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::string> path_stem(const std::string& path) {
  auto s = split_path(path);
  if (!s) return std::nullopt;
  return stem_of(s->name);
}

bool looks_like_zip(const std::string& path) {
  auto file = open_regular_file(path);
  // A file that cannot be opened is reported as no archive, which leaves it to the caller's own
  // read to name the error.
  if (!file) return false;
  char sig[4] = {0};
  ssize_t n = ::read(file->get(), sig, 4);
  // "PK" 3 4 begins an archive's first entry; "PK" 5 6 begins an archive that has no entries. A
  // file shorter than four bytes fails on n.
  return n == 4 && sig[0] == 'P' && sig[1] == 'K' && ((sig[2] == 3 && sig[3] == 4) || (sig[2] == 5 && sig[3] == 6));
}

Result<std::string> get_zel_data_path_for_audio(const std::string& audio_path) {
  return sibling(audio_path, ".zel.json");
}

Result<std::string> get_zel_package_path_for_audio(const std::string& audio_path) {
  return sibling(audio_path, ".zel");
}

Result<std::optional<std::string>> read_zel_data_file(const std::string& audio_path) {
  ZEL_TRY(first, get_zel_data_path_for_audio(audio_path));
  std::string text, error;
  // A first file that exists but cannot be read ends the call with an error; falling back would
  // pass off older text as current.
  switch (read_text(first, text, error)) {
    case ReadOutcome::Ok:
      return std::optional<std::string>(std::move(text));
    case ReadOutcome::Failed:
      return err(fmt::format("Failed to read zel data file: {}", error));
    case ReadOutcome::NotFound:
      break;
  }
  ZEL_TRY(second, get_zel_package_path_for_audio(audio_path));
  // A package under the second name is opened through the import, not read as a side file.
  if (looks_like_zip(second)) return std::optional<std::string>();
  switch (read_text(second, text, error)) {
    case ReadOutcome::Ok:
      return std::optional<std::string>(std::move(text));
    case ReadOutcome::Failed:
      return err(fmt::format("Failed to read fallback zel data file: {}", error));
    case ReadOutcome::NotFound:
      break;
  }
  // Having no side file is a normal answer, not an error.
  return std::optional<std::string>();
}

Result<std::string> write_zel_data_file(const std::string& audio_path, const std::string& json_content) {
  ZEL_TRY(path, get_zel_data_path_for_audio(audio_path));
  // An existing "{stem}.zel" is left alone; later reads find the new text first.
  if (auto s = write_file_atomic(path, json_content); !s)
    return err(fmt::format("Failed to write zel data file: {}", s.error()));
  return path;
}

std::optional<std::string> probe_adjacent_zel_data(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    // A path that cannot be named is skipped without ending the probe. The text is not read, so a
    // match does not promise that it is valid.
    if (auto first = get_zel_data_path_for_audio(p); first && is_regular_file(*first)) return p;
    if (auto second = get_zel_package_path_for_audio(p); second && is_regular_file(*second) && !looks_like_zip(*second))
      return p;
  }
  return std::nullopt;
}

}  // namespace zel::package
