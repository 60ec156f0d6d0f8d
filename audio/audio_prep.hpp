// The audio-preparation job: recorder and M4A files converted, the rest used as they are,
// several results joined, with stages, progress and log lines in the job record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "jobs/job_manager.hpp"
#include "model/result.hpp"

namespace zel::audio {

struct AudioPrepInput {
  std::vector<std::string> files;
  std::string requested_at;  // RFC 3339
  std::optional<std::string> transcript_id;
};

// Submits the job and answers {"jobId": "prep_..."} at once; "No files provided" for none.
Result<jobs::Value> start_audio_prep_job(jobs::JobManager& jobs, const std::vector<std::string>& files,
                                         const std::optional<std::string>& transcript_id);
Result<jobs::Value> run_audio_prep_job(const AudioPrepInput& input, jobs::JobContext& ctx);

// The payload an audio-preparation job starts with: no logs, stage "queued", no result or error.
jobs::Value initial_audio_prep_payload();
// The view of an audio-preparation job that the interface polls.
jobs::Value audio_prep_job_view(const jobs::JobRecord& r);
// The record of an audio-preparation job as its view, or "audio prep job not found: {}".
Result<jobs::Value> get_audio_prep_job(const jobs::JobManager& m, const std::string& id);

}  // namespace zel::audio
