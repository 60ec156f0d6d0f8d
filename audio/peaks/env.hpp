// The program's own connections of the peaks code: the database tables and the recorder-file
// repair that the audio tools lend it.
#pragma once

#include <functional>
#include <string>

#include "audio/peaks/audio_path.hpp"
#include "audio/peaks/channel_peaks.hpp"
#include "audio/peaks/mix_peaks.hpp"
#include "jobs/job_manager.hpp"
#include "model/json/json.hpp"
#include "model/result.hpp"
#include "model/transcript.hpp"

namespace zel::peaks {

// What the audio tools lend the path resolution: whether a recorder transcript's playback files
// need rebuilding, and the rebuild itself ({"message", "repaired"}). The peaks library cannot name
// the audio tools' library, so the program hands this in; with a member left empty the resolution
// never repairs.
struct TrmRepairHook {
  std::function<bool(const TranscriptRecord&)> needs_repair;
  std::function<Result<json::Value>(jobs::JobManager& jobs, const std::string& transcript_id)> ensure_assets;
};

// The waveform_peaks table.
PeaksStore db_peaks_store();
// Transcript reads from the database and the repair through `repair`; the repair queues its peaks
// jobs on `jobs` and is not tried without one.
ResolveDeps db_resolve_deps(jobs::JobManager* jobs, const TrmRepairHook& repair);
// The transcript's channel_peaks_json column.
Status db_store_channel_peaks(const std::string& transcript_id, const std::string& map_json);

AudioPathRecord audio_path_record(const TranscriptRecord& rec);

}  // namespace zel::peaks
