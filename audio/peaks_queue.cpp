// Submission of the peaks jobs through a handed-in scheduler, with stand-ins for what it leaves
// empty that submit jobs ending in a clear error.
#include "audio/peaks_queue.hpp"

namespace zel::audio {
namespace {

Result<jobs::Value> peaks_unavailable(jobs::JobContext& ctx) {
  ctx.set_progress("peaks", 0);
  return err("waveform peaks are not available");
}

}  // namespace

void submit_channel_peaks_job(const PeaksScheduler& peaks, jobs::JobManager& jobs, const std::string& transcript_id,
                              std::vector<std::string> channel_paths) {
  if (!peaks.channel_peaks_body) {
    jobs.spawn_job(transcript_id, jobs::JobKind::Peaks, peaks_unavailable);
    return;
  }
  jobs.spawn_job(transcript_id, jobs::JobKind::Peaks,
                 [body = peaks.channel_peaks_body, transcript_id, paths = std::move(channel_paths)](
                     jobs::JobContext& ctx) { return body(ctx, transcript_id, paths); });
}

void schedule_mix_peaks_job(const PeaksScheduler& peaks, jobs::JobManager& jobs, const std::string& transcript_id,
                            const std::string& mix_path) {
  if (mix_path.empty()) return;
  if (!peaks.schedule_mix_peaks) {
    jobs.spawn_job(transcript_id, jobs::JobKind::Peaks, peaks_unavailable);
    return;
  }
  peaks.schedule_mix_peaks(jobs, transcript_id, mix_path);
}

}  // namespace zel::audio
