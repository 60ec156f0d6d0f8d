// The channel split (probe, channel and mix renders, level analysis, MP3 encodes), its store
// on the transcript and the playback repair.
#include "audio/channel_split.hpp"
#include "model/files.hpp"

#include "model/hash.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include "audio/peaks_queue.hpp"
#include "audio/tool_runner.hpp"
#include "audio/tools.hpp"
#include "db/transcripts.hpp"
#include "jobs/cancel.hpp"
#include "model/files.hpp"
#include "model/io_error.hpp"
#include "model/json/json.hpp"
#include "model/text.hpp"
#include "platform/folders.hpp"

namespace zel::audio {

namespace {

// The end of the names of the uncompressed renders that a split encodes and then deletes.
constexpr std::string_view kIntermediateSuffix = "_raw.wav";

// Locks that keep apart work on one key (a split folder, a transcript's repair).
class KeyedLocks {
 public:
  std::shared_ptr<std::mutex> get(const std::string& key) {
    std::lock_guard<std::mutex> lk(mu_);
    auto& m = locks_[key];
    if (!m) m = std::make_shared<std::mutex>();
    return m;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

KeyedLocks& split_locks() {
  static auto* l = new KeyedLocks;
  return *l;
}
KeyedLocks& repair_locks() {
  static auto* l = new KeyedLocks;
  return *l;
}

std::atomic<unsigned> g_max_parallel{0};

// Runs fn(0..n-1) side by side on up to the number of cores, each with the caller's job
// cancellation in effect.
template <class Fn>
void parallel_for(std::size_t n, Fn fn) {
  if (n == 0) return;
  unsigned limit = g_max_parallel.load();
  if (limit == 0) limit = std::max(1u, std::thread::hardware_concurrency());
  std::size_t workers = std::min<std::size_t>(n, limit);
  if (workers == 1) {
    for (std::size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  auto token = jobs::current_cancel_token();
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (std::size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&, token] {
      jobs::CancelScope scope(token);
      for (std::size_t i = next++; i < n; i = next++) fn(i);
    });
  }
  for (auto& t : threads) t.join();
}

Value finite_or_null(double d) { return std::isfinite(d) ? Value(d) : Value(nullptr); }

// One plain ffmpeg run: "" on success, else the error text of the step.
struct RunOutcome {
  bool ok = true;
  std::string error, log;
};

RunOutcome plain_step(const std::vector<std::string>& args, const std::string& step, const fs::path& output) {
  auto run = run_tool("ffmpeg", args);
  RunOutcome o;
  if (!run) {
    o.ok = false;
    o.error = "ffmpeg " + step + " failed: " + run.error();
    o.log = "[zel:audio] split_audio_channels " + step + " failed: " + run.error();
  } else if (!run->success()) {
    o.ok = false;
    o.error = "ffmpeg " + step + " exited with error";
    o.log = "[zel:audio] split_audio_channels ffmpeg " + step + " exited with error";
    std::error_code ec;
    fs::remove(output, ec);  // the failing run's partial file goes
  }
  return o;
}

}  // namespace

void set_split_parallelism(unsigned max_runs) { g_max_parallel = max_runs; }

std::string path_hash_hex(const std::string& text) { return stable_text_hash_hex(text); }

Result<fs::path> trm_split_dir(const std::string& transcript_id, const std::string& path) {
  ZEL_TRY(tdir, get_transcript_dir(transcript_id));
  fs::path base = tdir / "trm_split";
  if (auto made = ensure_private_dirs(tdir, base); !made)
    return err("Failed to create trm_split base: " + made.error());
  std::string stem = sanitize_stem_ascii(file_stem_text(path).value_or("trm"));
  fs::path dir = base / (stem + "_" + path_hash_hex(path));
  if (auto made = ensure_private_dirs(tdir, dir); !made) return err("Failed to create TRM split dir: " + made.error());
  std::error_code ec;
  fs::path canon = fs::canonical(dir, ec);
  if (ec) return err("Failed to canonicalize TRM split dir: " + os_error_text(ec));
  return canon;
}

std::size_t remove_split_intermediates(const std::string& transcript_id) {
  auto data = platform::app_data_dir();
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
    std::error_code inner;
    for (const auto& f : fs::directory_iterator(folder.path(), inner)) {
      const std::string name = f.path().filename().string();
      if (!f.is_regular_file(inner) || f.is_symlink(inner) || !name.ends_with(kIntermediateSuffix)) continue;
      if (fs::remove(f.path(), inner)) ++removed;
      else spdlog::warn("[zel:audio] could not remove {}: {}", f.path().string(), os_error_text(inner));
    }
  }
  return removed;
}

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

Result<Value> split_audio_channels(jobs::JobManager* jobs, const std::string& path,
                                   const std::optional<std::string>& transcript_id_in) {
  std::optional<std::string> tid;
  if (transcript_id_in) {
    std::string t = trim_unicode(*transcript_id_in);
    if (!t.empty()) tid = t;
  }
  spdlog::info("[zel:audio] split_audio_channels file={} transcript_id={}", path,
               log_optional(tid, [](const std::string& t) { return "\"" + t + "\""; }));
  ZEL_TRY(src, tool_path(path));

  fs::path folder;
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
  const Value* stream = nullptr;
  if (pv.is_object() && pv.contains("streams") && pv["streams"].is_array()) {
    for (const auto& s : pv["streams"]) {
      if (s.is_object() && s.contains("codec_type") && s["codec_type"] == "audio") {
        stream = &s;
        break;
      }
    }
  }
  int32_t count = 1;
  std::string layout;
  if (stream) {
    if (stream->contains("channels")) {
      const auto& c = (*stream)["channels"];
      if (c.is_number_unsigned()) {
        uint64_t u = c.get<uint64_t>();
        if (u <= static_cast<uint64_t>(INT64_MAX)) count = static_cast<int32_t>(static_cast<int64_t>(u));
      } else if (c.is_number_integer()) {
        count = static_cast<int32_t>(c.get<int64_t>());
      }
    }
    if (stream->contains("channel_layout") && (*stream)["channel_layout"].is_string())
      layout = (*stream)["channel_layout"].get<std::string>();
  }
  if (has_recorder_extension(path) && count <= 3) {
    spdlog::info("[zel:audio] TRM file reported {} channels, forcing 4 for recorder format", count);
    count = 4;
  }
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

  std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
  std::vector<fs::path> wavs(n), mp3s(n);
  for (std::size_t i = 0; i < n; ++i) {
    wavs[i] = folder / ("ch" + std::to_string(i + 1) + std::string(kIntermediateSuffix));
    mp3s[i] = folder / ("ch" + std::to_string(i + 1) + ".mp3");
  }
  fs::path mix_wav = folder / ("all_mix" + std::string(kIntermediateSuffix));
  fs::path mix_mp3 = folder / "all_mix.mp3";

  // Renders of the channels and the mix: independent, so side by side.
  std::vector<RunOutcome> renders(n + 1);
  parallel_for(n + 1, [&](std::size_t i) {
    if (i < n) {
      renders[i] = plain_step(
          with_input({"-y"}, src,
                     {"-filter_complex", "pan=mono|c0=c" + std::to_string(i), "-ar", "44100", wavs[i].string()}),
          "WAV split ch" + std::to_string(i + 1), wavs[i]);
    } else {
      renders[i] =
          plain_step(with_input({"-y"}, src, {"-ac", "1", "-ar", "44100", mix_wav.string()}), "all-mix WAV", mix_wav);
    }
  });
  for (const auto& r : renders) {
    if (!r.ok) {
      spdlog::error("{}", r.log);
      return err(r.error);
    }
  }

  // Levels of every channel.
  std::vector<Result<ToolOutcome>> levels(n, err(""));
  parallel_for(n, [&](std::size_t i) {
    levels[i] =
        run_tool("ffmpeg", {"-i", wavs[i].string(), "-af", "volumedetect", "-f", "null", "-"}, RunMode::Captured);
  });
  Value analysis = Value::array();
  for (std::size_t i = 0; i < n; ++i) {
    if (!levels[i]) {
      spdlog::error("[zel:audio] split_audio_channels volumedetect ch{} failed: {}", i + 1, levels[i].error());
      return err("volumedetect ch" + std::to_string(i + 1) + " failed: " + levels[i].error());
    }
    std::string report = to_utf8_lossy(levels[i]->err);
    double peak = parse_volumedetect_db(report, "max_volume");
    double mean = parse_volumedetect_db(report, "mean_volume");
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
    auto rms = [](const Value& e) {
      const auto& v = e["rms_db"];
      return v.is_number() ? v.get<double>() : -100.0;
    };
    std::size_t best = 0;
    for (std::size_t i = 1; i < analysis.size(); ++i)
      if (!(rms(analysis[best]) > rms(analysis[i]))) best = i;
    primary = best + 1;
  }
  spdlog::info("[zel:audio] Primary channel identified: {}", primary);

  // Encodes of the channels and the mix.
  std::vector<RunOutcome> encodes(n + 1);
  parallel_for(n + 1, [&](std::size_t i) {
    if (i < n) {
      encodes[i] = plain_step({"-y", "-i", wavs[i].string(), "-af", fade_filter(duration, 0.2), "-c:a", "libmp3lame",
                               "-q:a", "2", mp3s[i].string()},
                              "WAV→MP3 ch" + std::to_string(i + 1), mp3s[i]);
    } else {
      encodes[i] = plain_step({"-y", "-i", mix_wav.string(), "-af", fade_filter(duration, 0.25), "-c:a", "libmp3lame",
                               "-q:a", "2", mix_mp3.string()},
                              "all-mix WAV→MP3", mix_mp3);
    }
  });
  for (const auto& r : encodes) {
    if (!r.ok) {
      spdlog::error("{}", r.log);
      return err(r.error);
    }
  }

  std::vector<fs::path> intermediates = wavs;
  intermediates.push_back(mix_wav);
  for (const auto& w : intermediates) {
    std::error_code ec;
    if (!fs::remove(w, ec) || ec)
      spdlog::warn("[zel:audio] split_audio_channels could not remove intermediate WAV {}: {}", w.string(),
                   ec ? os_error_text(ec) : os_error_text(ENOENT));
  }
  spdlog::info("[zel:audio] split_audio_channels removed intermediate WAV(s) under {}", folder.string());
  spdlog::info("[zel:audio] split_audio_channels done out_dir={} channels={} all_mp3={}", folder.string(), count,
               mix_mp3.string());

  Value result = Value::object();
  result["all"] = to_utf8_lossy(mix_mp3.string());
  result["channelAnalysis"] = std::move(analysis);
  result["channelCount"] = count;
  result["channelLayout"] = layout;
  result["channelWavs"] = Value::array();
  result["channels"] = Value::array();
  for (const auto& m : mp3s) result["channels"].push_back(to_utf8_lossy(m.string()));
  result["dir"] = to_utf8_lossy(folder.string());
  result["duration"] = finite_or_null(duration);
  result["primaryChannel"] = primary;
  result["probe"] = pv;

  if (tid && jobs) {
    auto stored = persist_channel_split(*jobs, *tid, result);
    if (!stored)
      spdlog::warn("[zel:audio] split_audio_channels persist failed transcript_id={} err={} — caller may retry persist",
                   *tid, stored.error());
  }
  return result;
}

// ---------------------------------------------------------------------------------------------

std::vector<std::string> string_array_items(const Value& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& v : list)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

namespace {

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

bool names_something(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(fs::status(p, ec)) && !ec;
}

bool blank(const std::string& s) { return trim_unicode(s).empty(); }

}  // namespace

std::string channel_files_json(const Value& split_result) { return json::write(document_of(split_result)); }

Status persist_channel_split(jobs::JobManager& jobs, const std::string& transcript_id, const Value& split_result) {
  Value doc = document_of(split_result);
  ZEL_CHECK(db::update_transcript_channel_files(transcript_id, json::write(doc)));
  auto channels = string_array_items(doc["channelPaths"]);
  if (!channels.empty()) submit_channel_peaks_job(jobs, transcript_id, channels);
  std::string mix = doc["allMixPath"].get<std::string>();
  if (!mix.empty()) {
    ZEL_CHECK(db::update_transcript_file_url(transcript_id, mix));
    spdlog::info("[zel:audio] Updated file_url to allMixPath for TRM transcript {}", transcript_id);
    schedule_mix_peaks_job(jobs, transcript_id, mix);
  }
  return {};
}

std::optional<std::string> readable_trm_source(const TranscriptRecord& r) {
  if (!r.sourceFilePath) return std::nullopt;
  std::string p = trim_unicode(*r.sourceFilePath);
  if (p.empty() || !has_recorder_extension(p) || !names_something(p)) return std::nullopt;
  return p;
}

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
  if (!d.contains("channelPaths") || !d["channelPaths"].is_array() || d["channelPaths"].empty()) return true;
  for (const auto& item : d["channelPaths"]) {
    if (!item.is_string()) return true;
    std::string p = item.get<std::string>();
    if (blank(p) || !names_something(p)) return true;
  }
  return false;
}

Result<Value> ensure_trm_playback_assets(jobs::JobManager& jobs, const std::string& transcript_id) {
  auto answer = [](bool repaired, const char* message) {
    Value v = Value::object();
    v["message"] = message;
    v["repaired"] = repaired;
    return v;
  };
  // A second repair of the same transcript waits here and then finds nothing to do.
  auto lock = repair_locks().get(transcript_id);
  std::lock_guard<std::mutex> hold(*lock);
  ZEL_TRY(found, db::get_transcript(transcript_id));
  if (!found) return err("Transcript not found");
  if (!trm_playback_needs_repair(*found))
    return answer(false, "TRM playback paths are present or this session is not TRM-based.");
  auto trm = readable_trm_source(*found);
  if (!trm) return answer(false, "No readable .trm file on disk (source_file_path) to rebuild channel audio.");
  spdlog::info("[zel:audio] ensure_trm_playback_assets rebuilding split transcript_id={} trm={}", transcript_id, *trm);
  ZEL_TRY(split, split_audio_channels(&jobs, *trm, transcript_id));
  ZEL_CHECK(persist_channel_split(jobs, transcript_id, split));
  return answer(true, "Rebuilt TRM channel split under Application Support (trm_split/).");
}

}  // namespace zel::audio
