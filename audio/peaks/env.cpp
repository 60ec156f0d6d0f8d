// Database-backed stores and the resolution's use of the repair hook of the peaks code.
#include "audio/peaks/env.hpp"

#include "db/peaks.hpp"
#include "db/transcripts.hpp"

namespace zel::peaks {

// Adapts database calls and the repair hook to the std::function bundles that the peaks code takes
// as parameters. A transcript record is narrowed to its three audio path fields for the resolution
// and widened again when the hook has to judge it.
AudioPathRecord audio_path_record(const TranscriptRecord& rec) {
  return AudioPathRecord{rec.channelFiles, rec.fileUrl, rec.sourceFilePath};
}

PeaksStore db_peaks_store() {
  PeaksStore s;
  s.get = [](const std::string& id) { return db::get_waveform_peaks(id); };
  s.save = [](const std::string& id, int64_t bins, double duration, const std::string& mn, const std::string& mx) {
    return db::save_waveform_peaks(id, bins, duration, mn, mx);
  };
  return s;
}

ResolveDeps db_resolve_deps(jobs::JobManager* jobs, const TrmRepairHook& repair) {
  ResolveDeps d;
  d.load = [](const std::string& id) -> Result<std::optional<AudioPathRecord>> {
    ZEL_TRY(rec, db::get_transcript(id));
    // An unknown id is a successful empty answer, distinct from a failed read, which ZEL_TRY
    // returns as an error.
    if (!rec) return std::optional<AudioPathRecord>{};
    return std::optional<AudioPathRecord>{audio_path_record(*rec)};
  };
  d.needs_repair = [needs = repair.needs_repair](const AudioPathRecord& r) {
    if (!needs) return false;
    // Just the three path fields are filled in; a hook that reads another field sees its default.
    TranscriptRecord rec;
    rec.channelFiles = r.channel_files;
    rec.fileUrl = r.file_url;
    rec.sourceFilePath = r.source_file_path;
    return needs(rec);
  };
  std::optional<jobs::JobManager> manager;
  // The manager is copied, so the pointer need not outlive this call; run_mix_peaks_job passes the
  // address of a local.
  if (jobs != nullptr) manager = *jobs;
  d.repair = [manager, ensure = repair.ensure_assets](const std::string& id) mutable -> Result<json::Value> {
    if (!ensure || !manager) return err("recorder-file repair is not available");
    return ensure(*manager, id);
  };
  return d;
}

Status db_store_channel_peaks(const std::string& transcript_id, const std::string& map_json) {
  return db::update_transcript_channel_peaks(transcript_id, map_json);
}

}  // namespace zel::peaks
