// The background jobs of waveform peaks: channel peaks after a channel split, and mix peaks.
#pragma once

#include <string>
#include <vector>

#include "audio/peaks/env.hpp"
#include "jobs/job_manager.hpp"

namespace zel::peaks {

// Body of the channel-peaks job: the channel files' peaks at 1500 bins, stored on the transcript.
// When no file could be decoded the job fails instead of claiming a save.
Result<jobs::Value> run_trm_channel_peaks_job(jobs::JobContext& ctx, const std::string& transcript_id,
                                              const std::vector<std::string>& channel_paths);

// Body of the mix-peaks job: the cached computation with 4,000 bins, repairing a recorder
// transcript's playback files through `repair` when no audio path will do.
Result<jobs::Value> run_mix_peaks_job(jobs::JobContext& ctx, const TrmRepairHook& repair,
                                      const std::string& transcript_id, const std::string& path);

// Submits a mix-peaks job (kind "peaks"); an empty path submits nothing.
void schedule_mix_peaks_job(jobs::JobManager& jobs, const TrmRepairHook& repair, const std::string& transcript_id,
                            const std::string& path);

}  // namespace zel::peaks
