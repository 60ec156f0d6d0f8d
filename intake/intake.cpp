// Audio intake and its follow-up job bodies.
#include "intake/intake.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "audio/channel_split.hpp"
#include "db/database.hpp"
#include "db/transcripts.hpp"
#include "model/files.hpp"
#include "model/io_error.hpp"
#include "model/random.hpp"
#include "model/text.hpp"

namespace zel::intake {
namespace fs = std::filesystem;
namespace {

// Turns a request into a transcript row, optionally copies its first file into the library, and
// queues the jobs that probe the file and split it or compute its peaks. The row is inserted
// before any job is spawned, because the jobs work under its id. process_single_audio_file wraps
// process_audio_files for one path and decides beforehand whether a split that came with the
// recording can replace the split job. The jobs hold their own copy of the services, as they may
// outlive the call.
constexpr int64_t kIntakePeaksBins = 4000;

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  out += "\"";
  return out;
}

// File stem and extension of a name as the library copy numbers them.
void split_name(const std::string& name, std::string& stem, std::string& ext) {
  // The last dot divides the name, so "a.b.wav" gives "a.b" and "wav". A name whose only dot comes
  // first, such as ".wav", is all stem.
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    stem = name;
    ext.clear();
  } else {
    stem = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
  // A part that is not valid UTF-8 is replaced or dropped, so numbered names are always valid
  // text.
  if (stem.empty() || !is_valid_utf8(stem)) stem = "file";
  if (!is_valid_utf8(ext)) ext.clear();
}

// Looks at the entry itself without following links, so a dangling link also counts as taken. Any
// error, a missing entry included, reads as free; the exclusive copy has the final say.
bool occupied(const fs::path& p) {
  std::error_code ec;
  (void)fs::symlink_status(p, ec);
  return !ec;
}

}  // namespace

// Builds one "Label: value" line for each field that is set, in a fixed order and without a final
// line break. A field set to an empty text still gets its line; metadata with nothing set gives an
// empty text.
std::string case_metadata_text(const CaseMetadata& m) {
  std::vector<std::string> lines;
  auto add = [&](const char* label, const std::optional<std::string>& v) {
    if (v) lines.push_back(fmt::format("{}: {}", label, *v));
  };
  add("Defendant", m.defendant);
  add("Prosecutor", m.prosecutor);
  add("Victims", m.victims);
  add("Judge", m.judge);
  add("Places", m.places);
  add("Slang", m.slang);
  add("Case Type", m.caseType);
  if (!m.knownSpeakers.empty()) lines.push_back(fmt::format("Known Speakers: {}", fmt::join(m.knownSpeakers, ", ")));
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// Splits at both slash kinds on any platform and ignores empty parts, so "/a/b/" gives "b" and
// "C:\rec\h.trm" gives "h.trm". A "." after another part is skipped, so "a/." gives "a". A path
// ending in ".." or consisting only of dots and separators names no file and gives nothing.
std::optional<std::string> final_component(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t sep = path.find_first_of("/\\", i);
    std::string_view part = path.substr(i, sep == std::string_view::npos ? std::string_view::npos : sep - i);
    if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(part);
    if (sep == std::string_view::npos) break;
    i = sep + 1;
  }
  if (parts.empty() || parts.back() == ".." || parts.back() == ".") return std::nullopt;
  return std::string(parts.back());
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_quote(items[i]);
  }
  return out + "]";
}

// Tries the source's own name first, then numbered ones: with "h.trm" taken, the next is
// "h_1.trm", up to "h_999.trm". It only looks and reserves nothing, so the caller must create the
// file exclusively and ask again if the name has been taken meanwhile.
Result<fs::path> unique_library_destination(const fs::path& folder, std::string_view source_path) {
  auto name = final_component(source_path);
  if (!name) return err("Invalid source file path");
  fs::path first = folder / *name;
  if (!occupied(first)) return first;
  std::string stem, ext;
  split_name(*name, stem, ext);
  for (int i = 1; i <= 999; ++i) {
    fs::path candidate = folder / (ext.empty() ? fmt::format("{}_{}", stem, i) : fmt::format("{}_{}.{}", stem, i, ext));
    if (!occupied(candidate)) return candidate;
  }
  return err("Could not find unique destination for library copy");
}

// Only the first file is copied, stored as the source and given jobs; any others appear just in
// the log. A request without files still creates a row, named "Unknown", and queues nothing.
Result<std::string> process_audio_files(const IntakeServices& s, const AudioProcessingRequest& request) {
  auto conn = db::open_database();
  if (!conn) return err(db::db_error_text(conn.take_error()));
  ZEL_CHECK(db::to_status(db::ensure_simple_transcripts_schema(*conn)));
  std::string id = new_uuid();
  std::string created_at = rfc3339_now();
  std::string case_text = case_metadata_text(request.metadata);
  std::string filename = "Unknown";
  if (!request.files.empty())
    if (auto name = final_component(request.files.front()); name && is_valid_utf8(*name)) filename = *name;
  ZEL_CHECK(db::to_status(db::insert_transcript(
      *conn, {.id = id, .filename = filename, .status = "AUDIO_ONLY", .created_at = created_at, .case_metadata = case_text})));

  if (!request.files.empty()) {
    std::string audio_path = request.files.front();
    if (request.copySourceAudioToLibrary) {
      ZEL_TRY(dir, s.transcript_dir(id));
      fs::path source_dir = dir / "source";
      ZEL_CHECK(ensure_private_dirs(dir, source_dir));
      // The name is taken exclusively: one that appears after it was chosen is left alone and
      // the next free name is used.
      while (true) {
        ZEL_TRY(dest, unique_library_destination(source_dir, request.files.front()));
        int failure = copy_exclusive(request.files.front(), dest);
        // The next look-up finds this name occupied and moves on, and the loop ends with an error
        // once all numbers are used up.
        if (failure == EEXIST) continue;
        if (failure) return err(fmt::format("Failed to copy source audio into library: {}", os_error_text(failure)));
        audio_path = to_utf8_lossy(dest.string());
        break;
      }
      spdlog::info("[zel:audio] Copied source audio to library transcript_id={} dest={}", id, audio_path);
    }
    // After a library copy this is the copy's path, so the row and the jobs below no longer depend
    // on the original file.
    ZEL_CHECK(db::to_status(db::set_transcript_source_file(*conn, id, audio_path)));

    // The jobs can run after this call has returned, when the reference s may be gone; each lambda
    // shares ownership of this copy.
    auto services = std::make_shared<IntakeServices>(s);
    s.jobs->spawn_job(id, jobs::JobKind::Ffprobe, [services, id, audio_path](jobs::JobContext& ctx) {
      return run_intake_ffprobe_job(ctx, *services, id, audio_path);
    });
    // Every file is probed, but only files without a recorder extension get a peaks job. A
    // recorder file gets the split job instead, or neither when the request says that its split is
    // provided elsewhere.
    if (!has_recorder_extension(audio_path)) {
      s.jobs->spawn_job(id, jobs::JobKind::Peaks, [services, id, audio_path](jobs::JobContext& ctx) {
        return run_intake_peaks_job(ctx, *services, id, audio_path);
      });
    } else if (request.skipTrmBackgroundSplit) {
      spdlog::info("[zel:audio] process_audio_files skipping eager TRM split (recipe will own it) transcript_id={}", id);
    } else {
      s.jobs->spawn_job(id, jobs::JobKind::ChannelSplit, [services, id, audio_path](jobs::JobContext& ctx) {
        return run_intake_channel_split_job(ctx, *services, id, audio_path);
      });
    }
  }
  spdlog::info("Created audio-only transcript record: {} for files: {}", id, debug_list(request.files));
  spdlog::info("Case metadata: {}", case_text);
  return id;
}

Result<std::string> process_single_audio_file(const IntakeServices& s, const std::string& audio_path,
                                              const CarriedSplit& carried) {
  AudioProcessingRequest request;
  request.files = {audio_path};
  // Stays false unless a channel count is found and the carried files cover it, so in doubt the
  // recording is split again.
  bool keep = false;
  // The services the new row's jobs run with: a probe run here is the one the analysis job stores.
  IntakeServices jobs_services = s;
  if (carried.channel_files && has_recorder_extension(audio_path)) {
    // The count comes from the probe that the analysis job needs anyway, run once here and handed
    // to that job, rather than from a load of the decoder's libraries besides it. A probe that
    // fails leaves the count to the recording's header; a count that cannot be had leaves the
    // decision to the split, which reports it.
    std::optional<int32_t> count;
    if (s.probe) {
      // Held by shared pointer because the replacement probe below outlives this block. A failed
      // result is kept too, so the analysis job reports that failure without probing a second
      // time.
      auto probe = std::make_shared<const Result<json::Value>>(s.probe(audio_path));
      if (*probe) count = audio::split_channel_count(**probe, audio_path);
      // The stored result answers only for this exact path; any other path goes to the original
      // probe.
      jobs_services.probe = [probe, audio_path, others = s.probe](const std::string& path) -> Result<json::Value> {
        return path == audio_path ? *probe : others(path);
      };
    }
    if (!count && s.channel_count)
      if (auto n = s.channel_count(audio_path)) count = audio::split_channel_count(*n, audio_path);
    if (count) keep = audio::channel_files_cover(*carried.channel_files, *count);
    if (!keep) spdlog::info("[zel:audio] The package's channel files are missing or broken; splitting {}", audio_path);
  }
  // Must be set before the row is created: otherwise a split job would be queued and run alongside
  // the adopted files. Adoption comes afterwards because it needs the new id.
  request.skipTrmBackgroundSplit = keep;
  ZEL_TRY(id, process_audio_files(jobs_services, request));
  if (keep)
    ZEL_CHECK(audio::adopt_channel_split(*s.jobs, s.peaks, id, *carried.channel_files, carried.mix_peaks,
                                         carried.channel_peaks));
  return id;
}

// Stores the probe's answer as JSON text on the transcript. A failed probe ends the job with its
// error before anything is written.
Result<json::Value> run_intake_ffprobe_job(jobs::JobContext& ctx, const IntakeServices& s, const std::string& id,
                                           const std::string& path) {
  ctx.set_progress("ffprobe", 0);
  ZEL_TRY(probe, s.probe(path));
  ZEL_CHECK(db::update_transcript_audio_analysis(id, json::write(probe)));
  return json::Value::object();
}

Result<json::Value> run_intake_channel_split_job(jobs::JobContext& ctx, const IntakeServices& s,
                                                 const std::string& id, const std::string& path) {
  ctx.set_progress("split", 0);
  spdlog::info("[zel:audio] process_audio_files TRM channel split job transcript_id={} file={}", id, path);
  auto split = s.split_channels(path, id);
  if (!split) {
    // The failure is logged and also returned, so the job itself ends as failed. The transcript
    // keeps the single source file stored at intake.
    spdlog::warn("[zel:audio] TRM split failed for audio-only (will use single file): {}", split.error());
    return split.take_error();
  }
  spdlog::info("[zel:audio] TRM 4ch split done for audio-only transcript {} (persist + peaks scheduled by "
               "split_audio_channels)",
               id);
  return json::Value{{"ok", true}};
}

// The peaks are not part of the job's result, which is an empty object; only a failure is passed
// on.
Result<json::Value> run_intake_peaks_job(jobs::JobContext& ctx, const IntakeServices& s, const std::string& id,
                                         const std::string& path) {
  ctx.set_progress("peaks", 0);
  ZEL_CHECK(s.mix_peaks(id, path, kIntakePeaksBins));
  return json::Value::object();
}

}  // namespace zel::intake
