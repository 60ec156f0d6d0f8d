// How a stored channel split queues waveform peaks: the peaks side lends its job body and its
// mix-peaks scheduler through a PeaksScheduler handed in by the caller; a member left empty still
// submits its job, which ends with an error.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "jobs/job_manager.hpp"

namespace zel::audio {

struct PeaksScheduler {
  // Body of the channel-peaks job (kind "peaks") for a transcript's channel files.
  std::function<Result<jobs::Value>(jobs::JobContext& ctx, const std::string& transcript_id,
                                    const std::vector<std::string>& channel_paths)>
      channel_peaks_body;
  // Submits the mix-peaks job for a transcript's mix (does nothing for an empty path).
  std::function<void(jobs::JobManager&, const std::string& transcript_id, const std::string& mix_path)>
      schedule_mix_peaks;
};

// Submits the channel-peaks job through the scheduler's body.
void submit_channel_peaks_job(const PeaksScheduler& peaks, jobs::JobManager& jobs, const std::string& transcript_id,
                              std::vector<std::string> channel_paths);
void schedule_mix_peaks_job(const PeaksScheduler& peaks, jobs::JobManager& jobs, const std::string& transcript_id,
                            const std::string& mix_path);

}  // namespace zel::audio
