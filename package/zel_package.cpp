// .zel package export and import over the ZIP container.
#include "package/zel_package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "db/recording_identities.hpp"
#include "model/files.hpp"
#include "model/io_error.hpp"
#include "model/random.hpp"
#include "model/text.hpp"
#include "package/side_files.hpp"
#include "package/zip.hpp"

namespace zel::package {

namespace fs = std::filesystem;

namespace {

constexpr size_t kChunk = 256 * 1024;

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

std::optional<json::Value> parse_column(const std::optional<std::string>& col) {
  if (!col) return std::nullopt;
  auto v = json::parse(*col);
  if (!v) return std::nullopt;
  return v.take();
}

std::optional<json::ValueList> as_opt_list(const std::optional<std::string>& col) {
  if (!col) return std::nullopt;
  auto v = json::from_text<json::ValueList>(*col);
  if (!v) return std::nullopt;
  return v.take();
}

json::ValueList as_list(const std::optional<std::string>& col) {
  auto v = as_opt_list(col);
  return v ? std::move(*v) : json::ValueList();
}

// The final component as a path names it (a trailing separator names the last folder).
std::optional<std::string> final_component(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
  return name;
}

// A file written under the work's temporary name in its final folder and renamed into place by
// commit(); removed when it is dropped uncommitted, and by the next start's sweep when the process
// dies first.
class PendingFile {
 public:
  // `mode`: 0644 for a file the user keeps (a package), 0600 for one only the program reads.
  static Result<PendingFile> create(const fs::path& target, const WorkRecord& work, mode_t mode) {
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    fs::path tmp = dir / work.temp_name(target.filename().string());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return err(friendly_io_error(errno));
    return PendingFile(fd, tmp, target);
  }
  PendingFile(PendingFile&& o) noexcept
      : fd_(o.fd_), tmp_(std::move(o.tmp_)), target_(std::move(o.target_)), written_(o.written_), sent_(o.sent_) {
    o.fd_ = -1;
    o.tmp_.clear();
  }
  ~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
  }
  int fd() const { return fd_; }
  Status write(const char* d, size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd_, d, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return err(friendly_io_error(errno));
      }
      d += w;
      n -= size_t(w);
      written_ += uint64_t(w);
    }
    if (written_ - sent_ >= kWritebackStep) start_writeback();
    return {};
  }
  // Starts the bytes written so far on their way to the disk without waiting for them: the disk
  // works while the rest is inflated, and commit()'s flush finds little left to wait for.
  void start_writeback() {
#ifdef __linux__
    (void)::sync_file_range(fd_, off_t(sent_), off_t(written_ - sent_), SYNC_FILE_RANGE_WRITE);
#endif
    sent_ = written_;
  }
  Status commit() {
    if (::fsync(fd_) != 0) return err(friendly_io_error(errno));
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return err(friendly_io_error(errno));
    // rename() replaces whatever has the target's name (a link included) without following it.
    if (::rename(tmp_.c_str(), target_.c_str()) != 0) return err(friendly_io_error(errno));
    tmp_.clear();
    return {};
  }

 private:
  PendingFile(int fd, fs::path tmp, fs::path target) : fd_(fd), tmp_(std::move(tmp)), target_(std::move(target)) {}
  static constexpr uint64_t kWritebackStep = 4 << 20;
  int fd_;
  fs::path tmp_, target_;
  uint64_t written_ = 0, sent_ = 0;  // bytes written, and of those sent to the disk
};

// An entry name that could steer a path: absolute, with a drive, or with a ".." component.
bool unsafe_entry_name(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  if (name.find('\0') != std::string::npos) return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string with_number(const std::string& name, size_t n) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return fmt::format("{}_{}", name, n);
  return fmt::format("{}_{}{}", name.substr(0, dot), n, name.substr(dot));
}

template <class T>
Result<std::optional<std::string>> compact_or_null(const std::optional<T>& v) {
  if (!v) return std::optional<std::string>();
  return std::optional<std::string>(json::to_json(*v));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Export

void add_existing_asset_path(std::vector<std::string>& list, std::set<std::string>& seen,
                             const std::string& candidate) {
  if (blank(candidate)) return;
  std::error_code ec;
  if (!fs::exists(fs::path(candidate), ec)) return;
  if (!seen.insert(candidate).second) return;
  list.push_back(candidate);
}

std::vector<std::string> collect_package_asset_paths(const PackageSourceRow& row,
                                                     const std::vector<AudioChunkInsert>& chunks) {
  std::vector<std::string> list;
  std::set<std::string> seen;
  if (row.source_file_path) add_existing_asset_path(list, seen, *row.source_file_path);
  if (row.file_url) add_existing_asset_path(list, seen, *row.file_url);
  if (auto cf = parse_column(row.channel_files); cf && cf->is_object()) {
    auto it = cf->find("channelPaths");
    if (it != cf->end() && it->is_array())
      for (const auto& p : *it)
        if (p.is_string()) add_existing_asset_path(list, seen, p.get<std::string>());
  }
  for (const auto& c : chunks) add_existing_asset_path(list, seen, c.filePath);
  return list;
}

namespace {

// The folder, links resolved, when `path` names one.
std::optional<fs::path> real_folder(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec || !fs::is_directory(real, ec)) return std::nullopt;
  return real;
}

bool lies_inside(const fs::path& real_file, const fs::path& real_folder) {
  auto rel = real_file.lexically_relative(real_folder);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// The assets folder an import extracted the row's recording into: ".{stem}_zel_assets".
std::optional<fs::path> extracted_recording_folder(const PackageSourceRow& row) {
  if (!row.source_file_path) return std::nullopt;
  const fs::path folder = fs::path(*row.source_file_path).parent_path();
  const std::string name = folder.filename().string();
  constexpr std::string_view kSuffix = "_zel_assets";
  if (name.size() <= kSuffix.size() + 1 || name[0] != '.' || !name.ends_with(kSuffix)) return std::nullopt;
  return real_folder(folder);
}

}  // namespace

std::vector<std::string> keep_owned_assets(std::vector<std::string> assets, const PackageSourceRow& row,
                                           const std::vector<std::string>& program_folders) {
  auto extracted = extracted_recording_folder(row);
  if (!extracted) return assets;
  std::vector<fs::path> owned{*extracted};
  for (const auto& f : program_folders)
    if (auto real = real_folder(f)) owned.push_back(*real);
  std::vector<std::string> kept;
  for (auto& asset : assets) {
    std::error_code ec;
    const fs::path real = fs::canonical(asset, ec);
    bool own = asset == *row.source_file_path;
    for (const auto& folder : owned) own = own || (!ec && lies_inside(real, folder));
    if (own) {
      kept.push_back(std::move(asset));
    } else {
      spdlog::warn("[zel:package] Left out of the package a file its transcript does not own: {}", asset);
    }
  }
  return kept;
}

AssetCheck stored_asset_check(const std::vector<std::string>& program_folders) {
  std::vector<fs::path> own;
  for (const auto& f : program_folders)
    if (auto real = real_folder(f)) own.push_back(*real);
  return [own = std::move(own)](const std::string& path, int fd) -> Status {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return err(os_error_text(errno));
    const auto real = descriptor_path(fd);
    if (real && std::any_of(own.begin(), own.end(), [&](const fs::path& f) { return lies_inside(*real, f); }))
      return {};
    auto c = db::open_database();
    if (!c) return err(db::db_error_text(c.take_error()));
    auto kept = db::recording_identity(*c, path);
    if (!kept) return err(db::db_error_text(kept.take_error()));
    const FileIdentity opened = identity_of(st);
    if (!*kept) {
      auto first = db::keep_first_recording_identity(*c, {path}, opened, real ? to_utf8_lossy(real->string()) : "");
      if (!first) return err(db::db_error_text(first.take_error()));
      return {};
    }
    if (**kept != opened)
      return err("it is no longer the file that was stored for the transcript (a link or folder on its path now "
                 "leads elsewhere)");
    return {};
  };
}

std::vector<AudioChunkInsert> audio_chunk_rows_to_inserts(const std::vector<AudioChunkRecord>& rows) {
  std::vector<AudioChunkInsert> out;
  out.reserve(rows.size());
  for (const auto& r : rows)
    out.push_back(AudioChunkInsert{r.channelIndex, r.chunkIndex, r.filePath, r.globalStartSec, r.globalEndSec,
                                   r.durationSec, r.sourceFile});
  return out;
}

Result<std::string> choose_source_audio_path(const PackageSourceRow& row, const std::vector<std::string>& assets) {
  if (row.source_file_path) return *row.source_file_path;
  if (row.file_url) return *row.file_url;
  if (!assets.empty()) return assets.front();
  return err("No source audio path found on transcript");
}

std::string default_package_file_name(const std::string& filename) {
  auto stem = path_stem(filename);
  return fmt::format("{}.zel", stem && !stem->empty() ? *stem : std::string("transcript"));
}

std::string normalise_package_path(const std::string& chosen) {
  fs::path p(chosen);
  std::string ext = p.extension().string();
  if (ascii_lower(ext) == ".zel") return chosen;
  p.replace_extension(".zel");
  return p.string();
}

ZelPackageTranscriptPayload build_package_payload(const PackageSourceRow& row, std::vector<AudioChunkInsert> chunks,
                                                  std::optional<WaveformPeaksDto> peaks,
                                                  const std::string& audio_path) {
  ZelPackageTranscriptPayload p;
  p.version = 2;
  p.audioPath = audio_path;
  p.words = as_list(row.raw_json);
  p.paragraphs = as_list(row.paragraphs_json);
  p.caseMetadata = parse_column(row.case_metadata);
  if (p.caseMetadata && p.caseMetadata->is_null()) p.caseMetadata.reset();
  p.scheduledStartAt = row.scheduled_start_at;
  p.duration = row.duration;
  p.selectionHistory = as_opt_list(row.selection_history_json);
  p.checkpoints = as_opt_list(row.checkpoints_json);
  p.stepResults = as_opt_list(row.step_results);
  p.status = row.status;
  p.reviewerStatus = row.reviewer_status;
  p.progressPercent = row.progress_percent;
  p.channelFiles = parse_column(row.channel_files);
  if (p.channelFiles && p.channelFiles->is_null()) p.channelFiles.reset();
  p.activityAnalysis = parse_column(row.activity_analysis);
  if (p.activityAnalysis && p.activityAnalysis->is_null()) p.activityAnalysis.reset();
  p.audioChunks = std::move(chunks);
  p.waveformPeaks = std::move(peaks);
  if (auto cp = parse_column(row.channel_peaks_json); cp && cp->is_object() && !cp->empty()) p.channelPeaks = *cp;
  return p;
}

std::string asset_entry_name(size_t index, const std::string& file_name) {
  std::string name = file_name;
  for (auto& c : name)
    if (c == '/' || c == '\\') c = '_';
  return fmt::format("audio/{:03}_{}", index, name);
}

Status write_package_file(const std::string& target, const std::vector<std::string>& asset_paths,
                          const std::string& primary_audio, const ZelPackageTranscriptPayload& payload,
                          const AssetCheck& check) {
  WorkRecord work(fs::path(target).parent_path());
  auto file = PendingFile::create(target, work, 0644);
  if (!file) return err(fmt::format("Failed to create package: {}", file.error()));
  FdOutput out(file->fd());
  ZipWriterOptions opt;
  opt.time = dos_date_time_now();
  ZipWriter zip(out, opt);

  ZelPackageManifest manifest;
  manifest.kind = "zel-package";
  manifest.version = 1;
  manifest.primaryAudioOriginalPath = primary_audio;
  std::string buf(kChunk, '\0');
  for (size_t i = 0; i < asset_paths.size(); ++i) {
    const std::string& path = asset_paths[i];
    auto comp = final_component(path);
    std::string name = comp && is_valid_utf8(*comp) ? *comp : "audio.bin";
    std::string entry = asset_entry_name(i, name);
    // A FIFO or a device among the paths would stall the export or never end it.
    auto asset = open_regular_file(path);
    if (!asset) return err(fmt::format("Failed to read asset {}: {}", path, asset.error()));
    const int fd = asset->get();
    if (check)
      if (auto s = check(path, fd); !s) return err(fmt::format("Failed to read asset {}: {}", path, s.error()));
    if (auto s = zip.start_entry(entry); !s) return err(fmt::format("Failed to write package entry: {}", s.error()));
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return err(fmt::format("Failed to read asset {}: {}", path, os_error_text(errno)));
      }
      if (n == 0) break;
      if (auto s = zip.write(buf.data(), size_t(n)); !s)
        return err(fmt::format("Failed to write package bytes: {}", s.error()));
    }
    manifest.assets.push_back(ZelPackageAsset{path, entry, name});
  }
  manifest.createdAt = rfc3339_now();
  const std::string manifest_text = json::to_json_pretty(manifest);
  if (auto s = zip.start_entry("manifest.json"); !s)
    return err(fmt::format("Failed to start manifest entry: {}", s.error()));
  if (auto s = zip.write(manifest_text); !s) return err(fmt::format("Failed to write manifest: {}", s.error()));
  const std::string payload_text = json::to_json_pretty(payload);
  if (auto s = zip.start_entry("transcript.json"); !s)
    return err(fmt::format("Failed to start transcript entry: {}", s.error()));
  if (auto s = zip.write(payload_text); !s)
    return err(fmt::format("Failed to write transcript payload: {}", s.error()));
  if (auto s = zip.finish(); !s) return err(fmt::format("Failed to finalize package: {}", s.error()));
  if (auto s = file->commit(); !s) return err(fmt::format("Failed to finalize package: {}", s.error()));
  return {};
}

// ---------------------------------------------------------------------------------------------
// Import

Result<std::string> extraction_folder_for(const std::string& zel_path) {
  std::string p = zel_path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || p == "/") return err("Invalid .zel path");
  size_t slash = p.rfind('/');
  std::string parent = slash == std::string::npos ? "" : (slash == 0 ? "/" : p.substr(0, slash));
  auto stem = path_stem(p);
  std::string folder_name = fmt::format(".{}_zel_assets", stem && is_valid_utf8(*stem) ? *stem : "import");
  if (parent.empty()) return folder_name;
  return (fs::path(parent) / folder_name).string();
}

std::string safe_asset_file_name(const std::string& file_name) {
  size_t cut = file_name.find_last_of("/\\:");
  std::string name = cut == std::string::npos ? file_name : file_name.substr(cut + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) return "audio.bin";
  return name;
}

namespace {

// Calls `use` with the text of each item's "word" member that has one, read straight from the
// item's compact text: a hundred thousand words would otherwise each be built into a tree only
// to read one member. A text without escapes is a view into the item.
template <class F>
void for_each_word_text(const json::ValueList& words, F&& use) {
  for (size_t i = 0; i < words.size(); ++i) {
    const auto quoted = json::compact_member(words.item(i), "word");
    if (!quoted || quoted->size() < 2 || quoted->front() != '"') continue;
    if (quoted->find('\\') == std::string_view::npos) {
      use(quoted->substr(1, quoted->size() - 2));
    } else if (auto text = json::from_text<std::string>(*quoted)) {
      use(std::string_view(*text));
    }
  }
}

// The texts joined by single spaces, as the row's full text holds them.
std::string joined_word_texts(const json::ValueList& words) {
  std::string out;
  bool first = true;
  for_each_word_text(words, [&](std::string_view text) {
    if (!first) out.push_back(' ');
    first = false;
    out += text;
  });
  return out;
}

}  // namespace

std::vector<std::string> collect_word_texts(const json::ValueList& words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for_each_word_text(words, [&](std::string_view text) { out.emplace_back(text); });
  return out;
}

Status check_extraction_budget(const ExtractionBudget& b) {
  if (b.entries.size() > kMaxPackageAssets)
    return err(fmt::format("Package lists too many assets: {} (at most {})", b.entries.size(), kMaxPackageAssets));
  uint64_t total = 0;
  for (const auto& e : b.entries) {
    if (e.size > kExpansionFloorBytes && e.size / kMaxExpansionRatio > e.compressed_size)
      return err(
          fmt::format("Package asset {} expands too far: {} bytes from {} stored", e.name, e.size, e.compressed_size));
    total += e.size;  // each size is below 2^64 / kMaxAssets in any archive this reader accepts
  }
  if (total > kExpansionFloorBytes && total / kMaxExpansionRatio > b.archive_size)
    return err(fmt::format("Package expands too far: {} bytes from a {}-byte package", total, b.archive_size));
  if (total > b.free_bytes || b.free_bytes - total < kFreeSpaceReserveBytes)
    return err(fmt::format("Not enough free space to extract the package: {} bytes needed, {} available",
                           total + kFreeSpaceReserveBytes, b.free_bytes));
  return {};
}

namespace {

// Whether a member of that name holds paths: "path", "filePath", "channel_paths", "sourceFiles"
// (a word that only ends so, such as "profile", does not).
bool names_paths(std::string_view key) {
  for (std::string_view word : {"path", "paths", "file", "files"}) {
    if (key == word) return true;
    if (key.size() <= word.size()) continue;
    const std::string_view tail = key.substr(key.size() - word.size());
    const char before = key[key.size() - word.size() - 1];
    if (before == '_' && tail == word) return true;
    if (ascii_lower(tail[0]) == word[0] && tail[0] != word[0] && tail.substr(1) == word.substr(1)) return true;
  }
  return false;
}

}  // namespace

void map_payload_paths(ZelPackageTranscriptPayload& payload, const std::map<std::string, std::string>& path_map) {
  auto map_or_drop = [&](json::Value& item, std::string_view what) {
    if (!item.is_string()) return;
    auto it = path_map.find(item.get<std::string>());
    if (it != path_map.end()) {
      item = it->second;
      return;
    }
    spdlog::warn("[zel:package] Dropped {} that the package did not ship: {}", what, item.get<std::string>());
    item = nullptr;
  };
  if (auto& cf = payload.channelFiles; cf && cf->is_object()) {
    // Every key under which the program's readers look for audio in a channel-files record.
    for (const char* key : {"allMixPath", "all_mix_path", "all"})
      if (auto it = cf->find(key); it != cf->end()) map_or_drop(*it, "a mix path");
    for (const char* key : {"channelPaths", "channel_paths", "channels", "channelWavPaths", "channelWavs"}) {
      auto it = cf->find(key);
      if (it == cf->end()) continue;
      if (it->is_array()) {
        for (auto& item : *it) map_or_drop(item, "a channel path");
      } else {
        map_or_drop(*it, "a channel path");
      }
    }
  }
  if (auto& chunks = payload.audioChunks) {
    std::vector<AudioChunkInsert> kept;
    kept.reserve(chunks->size());
    for (auto& c : *chunks) {
      auto file = path_map.find(c.filePath);
      if (file == path_map.end()) {
        spdlog::warn("[zel:package] Dropped a chunk whose file the package did not ship: {}", c.filePath);
        continue;
      }
      c.filePath = file->second;
      if (c.sourceFile) {
        auto source = path_map.find(*c.sourceFile);
        if (source == path_map.end()) {
          spdlog::warn("[zel:package] Dropped a chunk source that the package did not ship: {}", *c.sourceFile);
          c.sourceFile.reset();
        } else {
          c.sourceFile = source->second;
        }
      }
      kept.push_back(std::move(c));
    }
    *chunks = std::move(kept);
  }
  // Step results are free-form: a text that names a shipped file is mapped wherever it stands,
  // and any other text under a member that holds paths is dropped like the paths above.
  if (auto& steps = payload.stepResults) {
    bool changed = false;
    auto walk = [&](auto& self, json::Value& v, bool holds_paths) -> void {
      if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) self(self, it.value(), names_paths(it.key()));
      } else if (v.is_array()) {
        for (auto& item : v) self(self, item, holds_paths);
      } else if (v.is_string()) {
        if (auto it = path_map.find(v.get<std::string>()); it != path_map.end()) {
          v = it->second;
          changed = true;
        } else if (holds_paths && !v.get<std::string>().empty()) {
          map_or_drop(v, "a step result's path");
          changed = true;
        }
      }
    };
    json::ValueList mapped;
    for (size_t i = 0; i < steps->size(); ++i) {
      json::Value item = (*steps)[i];
      walk(walk, item, false);
      mapped.push_back(item);
    }
    if (changed) *steps = std::move(mapped);
  }
}

size_t count_json_values(std::string_view text, size_t limit, std::span<const std::string_view> lists_as_text) {
  // Every value but the outermost follows a "[" or an item's "," in a list, or a member's ":".
  size_t n = 1;
  bool in_string = false, escaped = false;
  std::vector<unsigned char> in_list;  // per open container: a list (1) or an object (0)
  // The depth of a list kept as text while inside it (0 when not): there only its own items count.
  size_t quiet_depth = 0;
  // The last string read directly inside the top-level container, and the member name it became.
  std::string_view string_at_top, member;
  size_t string_start = 0;
  bool after_member_colon = false;
  const size_t size = text.size();
  const char* const t = text.data();
  for (size_t i = 0; i < size; ++i) {
    if (in_string) {
      if (escaped) {
        escaped = false;
        continue;
      }
      // Most of a string is bytes that neither end it nor escape.
      while (i < size && t[i] != '"' && t[i] != '\\') ++i;
      if (i == size) break;
      if (t[i] == '\\') {
        escaped = true;
      } else {
        in_string = false;
        if (in_list.size() == 1) string_at_top = text.substr(string_start, i - string_start);
      }
      continue;
    }
    const char c = t[i];
    if (json::is_json_space(c)) {
      // A pretty text's indentation: runs of white space.
      while (i + 1 < size && json::is_json_space(t[i + 1])) ++i;
      continue;
    }
    auto structural = [](char x) {
      return x == '"' || x == '[' || x == ']' || x == '{' || x == '}' || x == ':' || x == ',' || json::is_json_space(x);
    };
    if (!structural(c)) {
      // A number or a literal: it counts for nothing and ends what a member's colon opened.
      while (i + 1 < size && !structural(t[i + 1])) ++i;
      after_member_colon = false;
      continue;
    }
    const size_t depth = in_list.size();
    bool counts = false;
    bool member_value_starts = false;
    if (c == '"') {
      in_string = true;
      string_start = i + 1;
    } else if (c == '[' || c == '{') {
      if (c == '[' && depth == 1 && after_member_colon && quiet_depth == 0 &&
          std::find(lists_as_text.begin(), lists_as_text.end(), member) != lists_as_text.end())
        quiet_depth = depth + 1;
      in_list.push_back(c == '[' ? 1 : 0);
      counts = c == '[';
    } else if (c == ']' || c == '}') {
      if (!in_list.empty()) in_list.pop_back();
      if (in_list.size() < quiet_depth) quiet_depth = 0;
    } else if (c == ':') {
      counts = true;
      if (depth == 1) {
        member = string_at_top;
        member_value_starts = true;
      }
    } else if (c == ',') {
      counts = !in_list.empty() && in_list.back() != 0;
    }
    after_member_colon = member_value_starts;
    // Inside a list kept as text only its own items count: a "[" opening it or a "," between them.
    const size_t at = c == '[' ? in_list.size() : depth;
    if (quiet_depth != 0 && at != quiet_depth) counts = false;
    if (counts && ++n > limit) break;
  }
  return n;
}

namespace {

// Reads one of the two documents, refusing an entry too big to parse within the import's memory.
Result<std::string> read_document(const ZipReader& zip, const std::string& name) {
  auto e = zip.find(name);
  if (!e) return err(fmt::format("{} missing in package: {}", name, e.error()));
  if ((*e)->size > kMaxPackageDocumentBytes)
    return err(fmt::format("Failed to read {}: the entry holds {} bytes, more than the {} a package document may", name,
                           (*e)->size, kMaxPackageDocumentBytes));
  auto text = zip.read_all(**e);
  if (text && !is_valid_utf8(*text)) text = err("stream did not contain valid UTF-8");
  if (!text) return err(fmt::format("Failed to read {}: {}", name, text.error()));
  const auto lists = name == "transcript.json" ? std::span<const std::string_view>(kPackageListsKeptAsText)
                                                : std::span<const std::string_view>();
  if (count_json_values(*text, kMaxPackageDocumentValues, lists) > kMaxPackageDocumentValues)
    return err(fmt::format("Failed to read {}: the document holds more than the {} values a package document may", name,
                           kMaxPackageDocumentValues));
  return text;
}

// Files an extraction committed, removed again (with the folder) unless the extraction finishes,
// when it made the folder itself. In a folder that existed, committed files may be what an earlier
// import of the same package refers to, so they stay.
class ExtractionUndo {
 public:
  explicit ExtractionUndo(fs::path folder, bool created) : folder_(std::move(folder)), created_(created) {}
  ~ExtractionUndo() {
    if (done_ || !created_) return;
    for (const auto& f : files_) ::unlink(f.c_str());
    ::rmdir(folder_.c_str());
  }
  void add(fs::path f) { files_.push_back(std::move(f)); }
  void finish() { done_ = true; }

 private:
  fs::path folder_;
  bool created_;
  bool done_ = false;
  std::vector<fs::path> files_;
};

}  // namespace

Result<ExtractedPackage> extract_package(const std::string& zel_path) {
  // A FIFO or a device named like a package is refused at once instead of stalling the import.
  auto input = FdInput::open(zel_path);
  if (!input) return err(fmt::format("Failed to open .zel package: {}", input.error()));
  const uint64_t archive_size = (*input)->size();
  auto zip = ZipReader::open(input.take());
  if (!zip) return err(fmt::format("Invalid .zel package: {}", zip.error()));

  ExtractedPackage out;
  {
    ZEL_TRY(text, read_document(*zip, "manifest.json"));
    auto m = json::from_text<ZelPackageManifest>(text);
    if (!m) return err(fmt::format("Invalid manifest.json: {}", m.error()));
    out.manifest = m.take();
  }
  if (out.manifest.assets.size() > kMaxPackageAssets)
    return err(
        fmt::format("Package lists too many assets: {} (at most {})", out.manifest.assets.size(), kMaxPackageAssets));
  {
    ZEL_TRY(text, read_document(*zip, "transcript.json"));
    auto p = json::from_text<ZelPackageTranscriptPayload>(text);
    if (!p) return err(fmt::format("Invalid transcript.json: {}", p.error()));
    out.payload = p.take();
  }
  // Peaks that the store would refuse fail the import before anything is created.
  if (const auto& wp = out.payload.waveformPeaks) {
    if (wp->min.size() != size_t(wp->bins) || wp->max.size() != size_t(wp->bins) || wp->bins < 0)
      return err(fmt::format("Peaks length mismatch: bins {} min {} max {}", wp->bins, wp->min.size(), wp->max.size()));
  }

  ZEL_TRY(folder, extraction_folder_for(zel_path));
  out.folder = folder;
  const fs::path dir(folder);
  const fs::path parent = dir.has_parent_path() ? dir.parent_path() : fs::path(".");

  // Every entry is found and the whole extraction weighed before the first byte is written. An
  // entry named by several assets is extracted once; all of them map to its file.
  struct Planned {
    const ZipEntry* entry;
    std::string name;  // file name inside the folder
  };
  std::map<std::string, Planned> planned;  // by entry name
  std::vector<std::string> order;          // entry names, first use first
  ExtractionBudget budget;
  budget.archive_size = archive_size;
  std::set<std::string> used;
  for (const auto& asset : out.manifest.assets) {
    if (unsafe_entry_name(asset.entryPath))
      return err(fmt::format("Package asset missing ({}): unsafe entry name", asset.entryPath));
    if (planned.count(asset.entryPath)) continue;
    auto entry = zip->find(asset.entryPath);
    if (!entry) return err(fmt::format("Package asset missing ({}): {}", asset.entryPath, entry.error()));
    std::string name = safe_asset_file_name(asset.fileName);
    for (size_t n = 1; used.count(name); ++n) {
      std::string candidate = with_number(safe_asset_file_name(asset.fileName), n);
      if (!used.count(candidate)) name = candidate;
    }
    used.insert(name);
    planned.emplace(asset.entryPath, Planned{*entry, name});
    order.push_back(asset.entryPath);
    budget.entries.push_back({asset.entryPath, (*entry)->size, (*entry)->compressed_size});
  }
  {
    struct statvfs vfs {};
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return err(fmt::format("Failed to create assets folder: {}", friendly_io_error(ec.value())));
    if (::statvfs(parent.c_str(), &vfs) != 0)
      return err(fmt::format("Failed to create assets folder: {}", os_error_text(errno)));
    budget.free_bytes = uint64_t(vfs.f_bavail) * uint64_t(vfs.f_frsize);
  }
  ZEL_CHECK(check_extraction_budget(budget));

  bool created = false;
  {
    std::error_code ec;
    // Extracted recordings are confidential: the folder is the user's alone.
    if (::mkdir(dir.c_str(), 0700) == 0) {
      created = true;
      ::chmod(dir.c_str(), 0700);  // mkdir's mode is narrowed by the umask, never widened
    } else if (errno != EEXIST)
      ec = std::error_code(errno, std::generic_category());
    if (ec) return err(fmt::format("Failed to create assets folder: {}", friendly_io_error(ec.value())));
    // The folder itself must be a real folder: a link planted under its name is not followed.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
      return err(fmt::format("Failed to create assets folder: {}", os_error_text(errno)));
    if (S_ISLNK(st.st_mode))
      return err(fmt::format("Failed to create assets folder: {} is a link, not a folder", folder));
    if (!S_ISDIR(st.st_mode)) return err(fmt::format("Failed to create assets folder: {}", os_error_text(ENOTDIR)));
  }
  ExtractionUndo undo(dir, created);
  out.work = std::make_unique<WorkRecord>(dir);
  // A folder this import made holds only what it extracts: until the import is kept, a crash
  // leaves the whole folder to the next start's sweep.
  if (created) out.work->set_owns_folder();

  std::map<std::string, std::string> extracted;  // entry name -> file path text
  // The files are all written before the first is flushed, their write-back started as they are
  // written: the flushes then wait for little, instead of each in turn for its whole file. A
  // batch is bounded so that a package of many files holds a few descriptors at a time.
  constexpr size_t kFilesPerFlush = 64;
  std::vector<std::pair<PendingFile, std::string>> unflushed;  // with the entry name
  auto commit_written = [&]() -> Status {
    for (auto& [file, entry_name] : unflushed) {
      if (auto c = file.commit(); !c) return err(fmt::format("Failed to write extracted asset: {}", c.error()));
      fs::path dest = dir / planned.at(entry_name).name;
      extracted[entry_name] = to_utf8_lossy(dest.string());
      undo.add(std::move(dest));
    }
    unflushed.clear();
    return {};
  };
  for (const auto& entry_name : order) {
    const Planned& plan = planned.at(entry_name);
    fs::path dest = dir / plan.name;
    // Extracted recordings are as confidential as their folder.
    auto file = PendingFile::create(dest, *out.work, 0600);
    if (!file) return err(fmt::format("Failed to create extracted asset: {}", file.error()));
    std::optional<std::string> write_error;
    auto s = zip->read(*plan.entry, [&](const char* d, size_t n) -> Status {
      if (auto w = file->write(d, n); !w) {
        write_error = w.error();
        return w;
      }
      return {};
    });
    if (write_error) return err(fmt::format("Failed to write extracted asset: {}", *write_error));
    if (!s) return err(fmt::format("Failed to read package asset: {}", s.error()));
    file->start_writeback();
    unflushed.emplace_back(file.take(), entry_name);
    if (unflushed.size() == kFilesPerFlush) ZEL_CHECK(commit_written());
  }
  ZEL_CHECK(commit_written());
  // The files' names are on the disk too before any row names them.
  if (auto s = sync_folder(dir); !s) return err(fmt::format("Failed to write extracted asset: {}", s.error()));
  for (const auto& asset : out.manifest.assets) out.path_map[asset.originalPath] = extracted.at(asset.entryPath);

  const auto& primary = out.manifest.primaryAudioOriginalPath;
  if (primary && out.path_map.count(*primary)) {
    out.audio_path = out.path_map[*primary];
  } else if (!out.manifest.assets.empty()) {
    out.audio_path = out.path_map[out.manifest.assets.front().originalPath];
  } else {
    return err("No extracted audio found in package");
  }

  map_payload_paths(out.payload, out.path_map);
  undo.finish();
  return out;
}

namespace {

// Every column but the words' own text.
ImportColumns columns_besides_words(const ZelPackageTranscriptPayload& p) {
  ImportColumns c;
  c.full_text = joined_word_texts(p.words);
  c.status = p.status ? *p.status : "COMPLETED";
  c.reviewer_status = p.reviewerStatus;
  c.progress_percent = p.progressPercent;
  if (!p.paragraphs.empty()) c.paragraphs_json = p.paragraphs.text();
  c.case_metadata = *compact_or_null(p.caseMetadata);
  c.scheduled_start_at = p.scheduledStartAt;
  c.selection_history_json = *compact_or_null(p.selectionHistory);
  c.checkpoints_json = *compact_or_null(p.checkpoints);
  c.step_results = *compact_or_null(p.stepResults);
  c.channel_files = *compact_or_null(p.channelFiles);
  c.activity_analysis = *compact_or_null(p.activityAnalysis);
  return c;
}

}  // namespace

ImportColumns import_column_values(const ZelPackageTranscriptPayload& p) {
  ImportColumns c = columns_besides_words(p);
  c.raw_json = p.words.text();
  return c;
}

ImportColumns import_column_values_taking_words(ZelPackageTranscriptPayload& p) {
  ImportColumns c = columns_besides_words(p);
  c.raw_json = p.words.take_text();  // megabytes: moved, not copied
  return c;
}

}  // namespace zel::package
