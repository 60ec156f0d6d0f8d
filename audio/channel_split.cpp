// The channel split (probe, then one ffmpeg run writing the channel and mix MP3s and measuring
// the channels), its store on the transcript and the playback repair.
#include "audio/channel_split.hpp"

#include "model/hash.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <spdlog/spdlog.h>

#include "audio/peaks_queue.hpp"
#include "audio/tool_runner.hpp"
#include "audio/tools.hpp"
#include "db/transcripts.hpp"
#include "model/files.hpp"
#include "model/io_error.hpp"
#include "model/json/json.hpp"
#include "model/random.hpp"
#include "model/text.hpp"
#include "package/interrupted_work.hpp"
#include "platform/folders.hpp"

namespace zel::audio {

namespace {

// The end of the names of the uncompressed renders that splits of earlier builds wrote beside
// their outputs (a split killed midway left them there).
constexpr std::string_view kIntermediateSuffix = "_raw.wav";

// Locks that keep apart work on one key (a split folder, a transcript's repair).
class KeyedLocks {
 public:
  // Finds or makes the mutex for a key and hands it out shared, so the caller can wait on it after
  // the map's own lock is released. Entries are not removed, so two callers with one key get the
  // same mutex.
  std::shared_ptr<std::mutex> get(const std::string& key) {
    std::lock_guard<std::mutex> lk(mu_);
    auto& m = locks_[key];
    if (!m) m = std::make_shared<std::mutex>();
    return m;
  }

 private:
  // Guards the map alone and is held just for the lookup, so long work on one key does not block
  // the others.
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

// Created on first use and never freed, so the locks stay valid for threads that still run while
// static objects are destroyed at exit.
KeyedLocks& split_locks() {
  static auto* l = new KeyedLocks;
  return *l;
}
// A separate set from the split locks: a repair holds its transcript's lock while the split it
// calls takes the folder's lock, in that order.
KeyedLocks& repair_locks() {
  static auto* l = new KeyedLocks;
  return *l;
}

// JSON has no infinity or NaN, so such a figure is stored as null.
Value finite_or_null(double d) { return std::isfinite(d) ? Value(d) : Value(nullptr); }

// The name of channel n's level filter in the split's graph, as its report lines carry it.
std::string level_filter_name(std::size_t channel) { return "volumedetect@ch" + std::to_string(channel); }

// The lines of a tool report written by the named filter.
std::string branch_report(const std::string& report, const std::string& filter) {
  // The blank and @ after the name end the match, so the tag of ch1 does not also pick up the
  // lines of ch10.
  const std::string tag = "[" + filter + " @ ";
  std::string out;
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find('\n', start);
    // A last line without a newline runs to the end of the report.
    if (end == std::string::npos) end = report.size();
    if (report.compare(start, tag.size(), tag) == 0) out.append(report, start, end - start).push_back('\n');
    start = end + 1;
  }
  return out;
}

// Puts `fresh` in the place of `target` (an existing folder) in one step; `fresh` then names
// what `target` held. Where the file system cannot swap, the old folder is moved aside first
// (for a moment the target is missing, never partial).
Status swap_folders(const fs::path& fresh, const fs::path& target) {
  // Exchanges the two names in one step, so a reader finds either the old set or the new one at
  // the target. Both folders must exist and lie on one file system.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return {};
  // These two codes mean the exchange is not supported and lead to the slower way; any other error
  // is returned with both folders where they were.
  if (errno != EINVAL && errno != ENOSYS) return err(os_error_text(errno));
  const fs::path aside = fresh.string() + ".old";
  if (::rename(target.c_str(), aside.c_str()) != 0) return err(os_error_text(errno));
  if (::rename(fresh.c_str(), target.c_str()) != 0) {
    // The error is saved first, because the rename that puts the old folder back may overwrite
    // errno.
    int e = errno;
    ::rename(aside.c_str(), target.c_str());
    return err(os_error_text(e));
  }
  // Gives the old folder the name of the fresh one, so both ways end alike and the caller's
  // removal of its scratch folder takes the old set with it.
  if (::rename(aside.c_str(), fresh.c_str()) != 0) return err(os_error_text(errno));
  return {};
}

// Points into the given probe, which must outlive the result; null when no audio stream is listed.
const Value* first_audio_stream(const Value& probe) {
  if (probe.is_object() && probe.contains("streams") && probe["streams"].is_array()) {
    for (const auto& s : probe["streams"])
      if (s.is_object() && s.contains("codec_type") && s["codec_type"] == "audio") return &s;
  }
  return nullptr;
}

}  // namespace

// A probe without an audio stream or a usable whole number counts as one channel. The recorder
// rule of the other overload is then applied, so a recorder file without a usable count comes out
// as 4.
int32_t split_channel_count(const Value& probe, const std::string& path) {
  int32_t count = 1;
  if (const Value* stream = first_audio_stream(probe); stream && stream->contains("channels")) {
    const auto& c = (*stream)["channels"];
    if (c.is_number_unsigned()) {
      uint64_t u = c.get<uint64_t>();
      if (u <= static_cast<uint64_t>(INT64_MAX)) count = static_cast<int32_t>(static_cast<int64_t>(u));
    } else if (c.is_number_integer()) {
      count = static_cast<int32_t>(c.get<int64_t>());
    }
  }
  return split_channel_count(count, path);
}

// Recorder files reported with 3 channels or fewer, zero included, are taken as 4; one reported
// with 6 stays at 6, and a stereo MP3 stays at 2.
int32_t split_channel_count(int32_t reported, const std::string& path) {
  if (has_recorder_extension(path) && reported <= 3) {
    spdlog::info("[zel:audio] TRM file reported {} channels, forcing 4 for recorder format", reported);
    return 4;
  }
  return reported;
}

// Judges the file by its opening bytes and its size, without decoding it: the counts in its Xing
// or Info header must agree with the length on disk. An MP3 without that header is reported as not
// whole, even if it would play.
bool mp3_is_whole(const fs::path& path) {
  auto file = open_regular_file(path);
  if (!file) return false;
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return false;
  unsigned char b[256];
  if (::pread(file->get(), b, 10, 0) != 10) return false;
  // An ID3v2 tag first (its size in 7-bit bytes, a footer flagged in byte 5), then the first frame.
  uint64_t tag = 0;
  // Example: size bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so with its ten-byte header the tag
  // takes 267 bytes, or 277 with a footer.
  if (b[0] == 'I' && b[1] == 'D' && b[2] == '3')
    tag = 10 + ((uint64_t(b[6] & 0x7f) << 21) | (uint64_t(b[7] & 0x7f) << 14) | (uint64_t(b[8] & 0x7f) << 7) |
                uint64_t(b[9] & 0x7f)) +
          ((b[5] & 0x10) ? 10 : 0);
  // The fields read below end within the first 52 bytes of the frame, but a full buffer is
  // required, so a file with fewer than 256 bytes after the tag is refused.
  if (::pread(file->get(), b, sizeof b, off_t(tag)) != ssize_t(sizeof b)) return false;
  // An MPEG audio frame begins with eleven set bits: all of the first byte and the top three of
  // the second.
  if (b[0] != 0xff || (b[1] & 0xe0) != 0xe0) return false;
  const bool mpeg1 = ((b[1] >> 3) & 3) == 3, mono = (b[3] >> 6) == 3;
  // The mark follows the four header bytes and the side information, whose length depends on
  // version and channel mode: it lies at byte 36 for MPEG-1 stereo and at byte 21 for MPEG-1 mono.
  const unsigned char* x = b + 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
  if (std::memcmp(x, "Xing", 4) != 0 && std::memcmp(x, "Info", 4) != 0) return false;
  auto be32 = [](const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
  };
  // The encoder fills in the frame and byte counts only when it finishes the file.
  if ((be32(x + 4) & 3) != 3) return false;
  // The byte count leaves out the ID3 tag: with a tag of 45 bytes and a count of 1000, the file
  // must be 1045 bytes long. A cut-off file or extra bytes at the end break the match.
  const uint32_t frames = be32(x + 8), bytes = be32(x + 12);
  return frames > 0 && bytes + tag == uint64_t(st.st_size);
}

// Tells whether the files a document names can serve as a finished split: the mix and exactly
// channel_count channel files, each a whole MP3. A missing channelCount is accepted, but one that
// is present must be a whole number equal to channel_count.
bool channel_files_cover(const Value& doc, int32_t channel_count) {
  if (!doc.is_object() || channel_count < 1) return false;
  auto mix = doc.find("allMixPath");
  if (mix == doc.end() || !mix->is_string() || !mp3_is_whole(mix->get<std::string>())) return false;
  auto channels = doc.find("channelPaths");
  if (channels == doc.end() || !channels->is_array() || channels->size() != std::size_t(channel_count)) return false;
  if (auto c = doc.find("channelCount"); c != doc.end() && !(c->is_number_integer() && *c == channel_count))
    return false;
  for (const auto& p : *channels)
    if (!p.is_string() || !mp3_is_whole(p.get<std::string>())) return false;
  return true;
}

// The document must hold allMixPath as text, since it is read here without a check. The row is
// pointed at the mix before any peaks job is queued, so a failed update queues nothing. Only the
// peaks that the caller reports as absent are computed.
Status adopt_channel_split(jobs::JobManager& jobs, const PeaksScheduler& peaks, const std::string& transcript_id,
                           const Value& doc, bool have_mix_peaks, bool have_channel_peaks) {
  std::string mix = doc["allMixPath"].get<std::string>();
  ZEL_CHECK(db::update_transcript_file_url(transcript_id, mix));
  spdlog::info("[zel:audio] Kept the carried channel split of transcript {}", transcript_id);
  if (!have_channel_peaks)
    submit_channel_peaks_job(peaks, jobs, transcript_id, string_array_items(doc["channelPaths"]));
  if (!have_mix_peaks) schedule_mix_peaks_job(peaks, jobs, transcript_id, mix);
  return {};
}

std::string path_hash_hex(const std::string& text) { return stable_text_hash_hex(text); }

Result<fs::path> trm_split_dir(const std::string& transcript_id, const std::string& path) {
  ZEL_TRY(tdir, get_transcript_dir(transcript_id));
  fs::path base = tdir / "trm_split";
  if (auto made = ensure_private_dirs(tdir, base); !made)
    return err("Failed to create trm_split base: " + made.error());
  // The readable stem is joined with a hash of the whole path, so a/court.trm and b/court.trm get
  // separate folders, while the same path finds its own folder again.
  std::string stem = sanitize_stem_ascii(file_stem_text(path).value_or("trm"));
  fs::path dir = base / (stem + "_" + path_hash_hex(path));
  if (auto made = ensure_private_dirs(tdir, dir); !made) return err("Failed to create TRM split dir: " + made.error());
  std::error_code ec;
  // The canonical form can be taken only now that the folder exists. It gives one spelling for one
  // folder, which matters because the split uses this text as the key of its lock.
  fs::path canon = fs::canonical(dir, ec);
  if (ec) return err("Failed to canonicalize TRM split dir: " + os_error_text(ec));
  return canon;
}

std::size_t remove_split_intermediates(const std::string& transcript_id) {
  auto data = platform::app_data_dir();
  // The id becomes a single folder name below the data folder, so an empty id, a dot name or
  // anything with a slash is turned away before it can lead elsewhere.
  if (!data || transcript_id.empty() || transcript_id == "." || transcript_id == ".." ||
      transcript_id.find('/') != std::string::npos)
    return 0;
  std::size_t removed = 0;
  std::error_code ec;
  const fs::path base = *data / transcript_id / "trm_split";
  // Only real folders and files of the split's own naming: a link is never followed.
  if (!fs::is_directory(fs::symlink_status(base, ec))) return 0;
  for (const auto& folder : fs::directory_iterator(base, ec)) {
    if (!folder.is_directory(ec) || folder.is_symlink(ec)) continue;
    // The inner walk has an error code of its own, so trouble in one split folder is not mixed up
    // with the state of the outer walk.
    std::error_code inner;
    for (const auto& f : fs::directory_iterator(folder.path(), inner)) {
      const std::string name = f.path().filename().string();
      if (!f.is_regular_file(inner) || f.is_symlink(inner) || !name.ends_with(kIntermediateSuffix)) continue;
      // Counts only files that were really removed; a failure is logged and the walk goes on.
      if (fs::remove(f.path(), inner)) ++removed;
      else spdlog::warn("[zel:audio] could not remove {}: {}", f.path().string(), os_error_text(inner));
    }
  }
  return removed;
}

// Returns the number before " dB" on the first line that has the key and a readable figure:
// "max_volume: -3.2 dB" gives -3.2. A line without such a number is passed over. When nothing
// fits, the answer is -100, which the split's assessment ranks as silent.
double parse_volumedetect_db(const std::string& report, const std::string& key) {
  std::size_t start = 0;
  while (start <= report.size()) {
    std::size_t end = report.find('\n', start);
    std::string line = report.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t at = line.find(key);
    if (at != std::string::npos) {
      std::string rest = line.substr(at + key.size());
      std::size_t colon = rest.find_first_not_of(':');
      rest = colon == std::string::npos ? "" : rest.substr(colon);
      rest = trim_unicode(rest);
      std::size_t db = rest.find(" dB");
      if (db != std::string::npos) {
        if (auto v = parse_decimal(trim_unicode(rest.substr(0, db)))) return *v;
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return -100.0;
}

// Works in a fixed order: choose and lock the output folder, probe, run ffmpeg into a scratch
// folder, read the levels, swap the folders, store the result. An error up to the ffmpeg run
// returns before the split folder's contents are touched. Without a transcript id the output goes
// to a new folder under the temp base, and the result is returned but not stored; a null jobs
// pointer skips the storing too.
Result<Value> split_audio_channels(jobs::JobManager* jobs, const PeaksScheduler& peaks, const std::string& path,
                                   const std::optional<std::string>& transcript_id_in) {
  std::optional<std::string> tid;
  if (transcript_id_in) {
    // A blank id counts as none, so it cannot end up as a folder name.
    std::string t = trim_unicode(*transcript_id_in);
    if (!t.empty()) tid = t;
  }
  spdlog::info("[zel:audio] split_audio_channels file={} transcript_id={}", path,
               log_optional(tid, [](const std::string& t) { return "\"" + t + "\""; }));
  ZEL_TRY(src, tool_path(path));

  fs::path folder;
  // Lives until the function returns, because the name has a resolution of one second and another
  // split could begin within the same second.
  NameClaim folder_claim;
  if (!tid) {
    ZEL_TRY(base, temp_base());
    folder_claim = NameClaim::claim(base, "zel_channels_" + std::to_string(unix_seconds()), "");
    if (auto made = ensure_private_dirs(base, folder_claim.path()); !made) {
      spdlog::error("[zel:audio] split_audio_channels create_dir_all failed: {}", made.error());
      return err("Failed to create dir: " + made.error());
    }
    std::error_code ec;
    folder = fs::canonical(folder_claim.path(), ec);
    if (ec) {
      spdlog::error("[zel:audio] split_audio_channels canonicalize failed: {}", os_error_text(ec));
      return err("Failed to canonicalize output dir: " + os_error_text(ec));
    }
  } else {
    ZEL_TRY(dir, trm_split_dir(*tid, path));
    folder = dir;
  }
  // Splits into one folder (the same file for the same transcript) run one after the other.
  auto folder_lock = split_locks().get(folder.string());
  std::lock_guard<std::mutex> hold(*folder_lock);

  auto probe = run_ffprobe(path);
  if (!probe) {
    spdlog::error("[zel:audio] split_audio_channels ffprobe failed: {}", probe.error());
    return probe.take_error();
  }
  const Value& pv = *probe;
  const Value* stream = first_audio_stream(pv);
  int32_t count = split_channel_count(pv, path);
  std::string layout;
  if (stream && stream->contains("channel_layout") && (*stream)["channel_layout"].is_string())
    layout = (*stream)["channel_layout"].get<std::string>();
  // The probe may give the duration as a number or as text such as "12.5"; text that does not
  // parse leaves 0.
  double duration = 0;
  if (pv.is_object() && pv.contains("format") && pv["format"].is_object() && pv["format"].contains("duration")) {
    const auto& d = pv["format"]["duration"];
    if (d.is_number()) {
      duration = d.get<double>();
    } else if (d.is_string()) {
      duration = parse_decimal(d.get<std::string>()).value_or(0.0);
    }
  }
  spdlog::info("[zel:audio] TRM probe: {} channels, layout={}, duration={:.1f}s, file={}", count, layout, duration,
               path);

  // A count of zero or less yields no channel files, just the mix.
  std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;

  // The outputs are written into a scratch folder beside the split folder, recorded so that a
  // start after a kill removes it, and swapped in whole: the split folder never holds a partial
  // file, whatever a stored row names there.
  const fs::path parent = folder.parent_path();
  // Lies beside the split folder and not in a temp folder, because the swap by rename works only
  // within one file system. The new UUID keeps it apart from what an earlier attempt left.
  const fs::path scratch = parent / ("." + folder.filename().string() + "." + new_uuid() + ".zel-split");
  std::optional<package::WorkRecord> work;
  // The record is made before the folder, so a kill between the two leaves a record of nothing
  // instead of a folder that no later start knows about. It is optional so that it can be released
  // by hand at the end; an early return releases it too.
  work.emplace(scratch);
  work->set_owns_folder();
  if (auto made = ensure_private_dirs(parent, scratch); !made) {
    spdlog::error("[zel:audio] split_audio_channels scratch folder failed: {}", made.error());
    return err("Failed to create dir: " + made.error());
  }

  std::vector<std::string> mp3_names;
  for (std::size_t i = 0; i < n; ++i) mp3_names.push_back("ch" + std::to_string(i + 1) + ".mp3");
  // The mix comes last, at index n, to match the graph's output label with that number.
  mp3_names.push_back("all_mix.mp3");

  // One decode feeds every branch: each channel picked, resampled, measured and faded as the
  // channel files were before, the mix downmixed and resampled in one step.
  const std::string fade_ch = fade_filter(duration, 0.2), fade_mix = fade_filter(duration, 0.25);
  // For two channels the graph opens with [0:a:0]asplit=3[s0][s1][s2]: the first two copies feed
  // the channels and the third feeds the mix.
  std::string graph = "[0:a:0]asplit=" + std::to_string(n + 1);
  for (std::size_t i = 0; i <= n; ++i) graph += "[s" + std::to_string(i) + "]";
  for (std::size_t i = 0; i < n; ++i) {
    std::string k = std::to_string(i);
    // Input channels count from 0 and filter names from 1, so c0 is reported as ch1. The level
    // filter stands before the fade, so the fade does not lower the measured figures.
    graph += ";[s" + k + "]pan=mono|c0=c" + k + ",aformat=sample_fmts=s16p:sample_rates=44100," +
             level_filter_name(i + 1) + "," + fade_ch + "[o" + k + "]";
  }
  graph += ";[s" + std::to_string(n) + "]aformat=sample_fmts=s16p:sample_rates=44100:channel_layouts=mono," +
           fade_mix + "[o" + std::to_string(n) + "]";
  std::vector<std::string> tail = {"-filter_complex", graph};
  // Each graph output is mapped in front of its own codec options and file name, as ffmpeg applies
  // output options to the next file named.
  for (std::size_t i = 0; i <= n; ++i) {
    tail.push_back("-map");
    tail.push_back("[o" + std::to_string(i) + "]");
    for (const char* a : {"-c:a", "libmp3lame", "-q:a", "2"}) tail.push_back(a);
    tail.push_back((scratch / mp3_names[i]).string());
  }
  // Failures are told as the first step of a split told them.
  const std::string first_step = n > 0 ? "WAV split ch1" : "all-mix WAV";
  // The run is captured because the level filters write their figures to the error output; leaving
  // out the banner and progress lines keeps that text short.
  auto run = run_tool("ffmpeg", with_input({"-y", "-hide_banner", "-nostats"}, src, tail), RunMode::Captured);
  if (!run) {
    spdlog::error("[zel:audio] split_audio_channels {} failed: {}", first_step, run.error());
    return err("ffmpeg " + first_step + " failed: " + run.error());
  }
  // A tool that ran but reported failure is a separate case from one that could not be run. Both
  // return before the swap, so the earlier set stays in place.
  if (!run->success()) {
    spdlog::error("[zel:audio] split_audio_channels ffmpeg {} exited with error", first_step);
    return err("ffmpeg " + first_step + " exited with error");
  }

  std::string report = to_utf8_lossy(run->err);
  Value analysis = Value::array();
  for (std::size_t i = 0; i < n; ++i) {
    std::string levels = branch_report(report, level_filter_name(i + 1));
    double peak = parse_volumedetect_db(levels, "max_volume");
    double mean = parse_volumedetect_db(levels, "mean_volume");
    // A mean of -20 dB is active, -40 weak and -60 silent. The limits themselves fall to the
    // quieter class: exactly -35 is weak and exactly -55 is silent.
    std::string assessment = mean > -35 ? "active" : mean > -55 ? "weak" : "silent";
    spdlog::info("[zel:audio] Channel {}: peak={:.1f} dB, RMS={:.1f} dB → {}", i + 1, peak, mean, assessment);
    Value e = Value::object();
    e["assessment"] = assessment;
    e["channel"] = i + 1;
    e["peak_db"] = finite_or_null(peak);
    e["rms_db"] = finite_or_null(mean);
    analysis.push_back(std::move(e));
  }
  std::size_t primary = 1;
  if (analysis.size() >= 2) {
    // A level stored as null ranks as -100, so such a channel does not win over one with an
    // ordinary measured level.
    auto rms = [](const Value& e) {
      const auto& v = e["rms_db"];
      return v.is_number() ? v.get<double>() : -100.0;
    };
    std::size_t best = 0;
    // The best moves on unless it is strictly louder, so a tie goes to the later channel: means of
    // -30, -20 and -20 make channel 3 the primary one.
    for (std::size_t i = 1; i < analysis.size(); ++i)
      if (!(rms(analysis[best]) > rms(analysis[i]))) best = i;
    primary = best + 1;
  }
  spdlog::info("[zel:audio] Primary channel identified: {}", primary);

  // Every output is whole: the new set takes the split folder's place in one step, and the old
  // set, now under the scratch name, goes with the scratch folder below.
  if (auto swapped = swap_folders(scratch, folder); !swapped) {
    spdlog::error("[zel:audio] split_audio_channels could not move the outputs into {}: {}", folder.string(),
                  swapped.error());
    return err("Failed to create dir: " + swapped.error());
  }
  spdlog::info("[zel:audio] split_audio_channels done out_dir={} channels={} all_mp3={}", folder.string(), count,
               (folder / "all_mix.mp3").string());
  std::vector<fs::path> mp3s;
  // The paths are built from the split folder, where the files now stand; under the scratch name
  // lies the old set.
  for (std::size_t i = 0; i < n; ++i) mp3s.push_back(folder / mp3_names[i]);
  fs::path mix_mp3 = folder / "all_mix.mp3";

  Value result = Value::object();
  result["all"] = to_utf8_lossy(mix_mp3.string());
  result["channelAnalysis"] = std::move(analysis);
  result["channelCount"] = count;
  result["channelLayout"] = layout;
  // Stays empty because this run writes no uncompressed files; the key is still there for the
  // stored document.
  result["channelWavs"] = Value::array();
  result["channels"] = Value::array();
  for (const auto& m : mp3s) result["channels"].push_back(to_utf8_lossy(m.string()));
  result["dir"] = to_utf8_lossy(folder.string());
  result["duration"] = finite_or_null(duration);
  result["primaryChannel"] = primary;
  result["probe"] = pv;

  if (tid && jobs) {
    // A failed store is only logged: the files are already in place and the caller still gets the
    // result, with which it can store again.
    auto stored = persist_channel_split(*jobs, peaks, *tid, result);
    if (!stored)
      spdlog::warn("[zel:audio] split_audio_channels persist failed transcript_id={} err={} — caller may retry persist",
                   *tid, stored.error());
  }
  work.reset();  // the replaced set goes only now that the row names the new one
  return result;
}

// ---------------------------------------------------------------------------------------------

std::vector<std::string> string_array_items(const Value& list) {
  // Keeps the order of the list and drops items that are not text; a value that is not an array
  // gives an empty list.
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& v : list)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

namespace {

// Takes the whole number under a key, or the fallback when it is missing, of another type or above
// INT64_MAX. A number with a fraction part, even 2.0, also gives the fallback.
Value whole_or(const Value& r, const char* key, int64_t fallback) {
  if (!r.is_object() || !r.contains(key)) return fallback;
  const auto& v = r[key];
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    return u <= static_cast<uint64_t>(INT64_MAX) ? Value(static_cast<int64_t>(u)) : Value(fallback);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return fallback;
}

// Maps a split result to the form stored on the transcript: all becomes allMixPath, channels
// becomes channelPaths and channelWavs becomes channelWavPaths. Every key is written, with a
// default where the result lacks a usable value, such as 0 for the channel count and 1 for the
// primary channel. The probe and the folder are not carried over.
Value document_of(const Value& r) {
  bool obj = r.is_object();
  auto get = [&](const char* k) -> const Value* { return obj && r.contains(k) ? &r[k] : nullptr; };
  Value doc = Value::object();
  const Value* all = get("all");
  doc["allMixPath"] = all && all->is_string() ? *all : Value("");
  const Value* analysis = get("channelAnalysis");
  doc["channelAnalysis"] = analysis ? *analysis : Value(nullptr);
  doc["channelCount"] = whole_or(r, "channelCount", 0);
  const Value* layout = get("channelLayout");
  doc["channelLayout"] = layout && layout->is_string() ? *layout : Value("");
  const Value* channels = get("channels");
  doc["channelPaths"] = channels ? Value(string_array_items(*channels)) : Value::array();
  const Value* wavs = get("channelWavs");
  doc["channelWavPaths"] = wavs ? Value(string_array_items(*wavs)) : Value::array();
  const Value* dur = get("duration");
  doc["duration"] = dur && dur->is_number() ? dur->get<double>() : 0.0;
  doc["primaryChannel"] = whole_or(r, "primaryChannel", 1);
  return doc;
}

// The check follows links, so a link whose target is gone names nothing, and neither does a path
// that cannot be examined.
bool names_something(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(fs::status(p, ec)) && !ec;
}

bool blank(const std::string& s) { return trim_unicode(s).empty(); }

}  // namespace

std::string channel_files_json(const Value& split_result) { return json::write(document_of(split_result)); }

// Stores the document first, then queues the channel peaks, then points the row at the mix and
// queues its peaks. A failed write returns at once, so the steps after it do not run.
Status persist_channel_split(jobs::JobManager& jobs, const PeaksScheduler& peaks, const std::string& transcript_id,
                             const Value& split_result) {
  Value doc = document_of(split_result);
  ZEL_CHECK(db::update_transcript_channel_files(transcript_id, json::write(doc)));
  auto channels = string_array_items(doc["channelPaths"]);
  if (!channels.empty()) submit_channel_peaks_job(peaks, jobs, transcript_id, channels);
  std::string mix = doc["allMixPath"].get<std::string>();
  // A result without a mix leaves the row's present URL as it is.
  if (!mix.empty()) {
    ZEL_CHECK(db::update_transcript_file_url(transcript_id, mix));
    spdlog::info("[zel:audio] Updated file_url to allMixPath for TRM transcript {}", transcript_id);
    schedule_mix_peaks_job(peaks, jobs, transcript_id, mix);
  }
  return {};
}

// Gives the trimmed path, and only when it has a recorder extension and something exists there;
// the split and the repair check both rely on this one rule.
std::optional<std::string> readable_trm_source(const TranscriptRecord& r) {
  if (!r.sourceFilePath) return std::nullopt;
  std::string p = trim_unicode(*r.sourceFilePath);
  if (p.empty() || !has_recorder_extension(p) || !names_something(p)) return std::nullopt;
  return p;
}

// True when a recorder source is at hand and any playback path is absent, unreadable as data or
// names nothing on disk. Without a source the answer is false, as there would be nothing to
// rebuild from. It tests for existence alone, not for whole MP3s as channel_files_cover does.
bool trm_playback_needs_repair(const TranscriptRecord& r) {
  if (!readable_trm_source(r)) return false;
  if (!r.fileUrl || blank(*r.fileUrl) || !names_something(trim_unicode(*r.fileUrl))) return true;
  if (!r.channelFiles) return true;
  auto doc = json::parse(*r.channelFiles);
  if (!doc) return true;
  const Value& d = *doc;
  if (!d.is_object()) return true;
  if (!d.contains("allMixPath") || !d["allMixPath"].is_string()) return true;
  std::string mix = d["allMixPath"].get<std::string>();
  if (blank(mix) || !names_something(mix)) return true;
  // An empty channel list counts as damage, since the loop below would otherwise find nothing
  // wrong with it.
  if (!d.contains("channelPaths") || !d["channelPaths"].is_array() || d["channelPaths"].empty()) return true;
  for (const auto& item : d["channelPaths"]) {
    if (!item.is_string()) return true;
    std::string p = item.get<std::string>();
    if (blank(p) || !names_something(p)) return true;
  }
  return false;
}

Result<Value> ensure_trm_playback_assets(jobs::JobManager& jobs, const PeaksScheduler& peaks,
                                         const std::string& transcript_id) {
  auto answer = [](bool repaired, const char* message) {
    Value v = Value::object();
    v["message"] = message;
    v["repaired"] = repaired;
    return v;
  };
  // A second repair of the same transcript waits here and then finds nothing to do.
  auto lock = repair_locks().get(transcript_id);
  std::lock_guard<std::mutex> hold(*lock);
  // The row is read after the lock is taken, so a repair that had to wait sees the paths stored by
  // the one before it.
  ZEL_TRY(found, db::get_transcript(transcript_id));
  if (!found) return err("Transcript not found");
  if (!trm_playback_needs_repair(*found))
    return answer(false, "TRM playback paths are present or this session is not TRM-based.");
  // The source is looked up again because the file may have gone since the check above, and its
  // trimmed path is needed for the split.
  auto trm = readable_trm_source(*found);
  if (!trm) return answer(false, "No readable .trm file on disk (source_file_path) to rebuild channel audio.");
  spdlog::info("[zel:audio] ensure_trm_playback_assets rebuilding split transcript_id={} trm={}", transcript_id, *trm);
  ZEL_TRY(split, split_audio_channels(&jobs, peaks, *trm, transcript_id));
  // The split has already tried to store its result but merely logs a failure; storing it here
  // passes such an error on, so "repaired" is answered only when the row was written.
  ZEL_CHECK(persist_channel_split(jobs, peaks, transcript_id, split));
  return answer(true, "Rebuilt TRM channel split under Application Support (trm_split/).");
}

}  // namespace zel::audio
