// Peaks job bodies and their submission.
#include "audio/peaks/jobs.hpp"

#include <spdlog/spdlog.h>

#include "audio/peaks/channel_peaks.hpp"
#include "audio/peaks/env.hpp"
#include "audio/peaks/mix_peaks.hpp"

namespace zel::peaks {

// Runs the peaks computations as background jobs on top of the database-backed stores. Both bodies
// report the stage "peaks", wait for the computation, and answer {"ok": true} or pass its error
// on, which ends the job as failed. Scheduling wraps the mix body in a closure and returns without
// waiting for it.
Result<jobs::Value> run_trm_channel_peaks_job(jobs::JobContext& ctx, const std::string& transcript_id,
                                              const std::vector<std::string>& channel_paths) {
  ctx.set_progress("peaks", 0.0f);
  bool stored = false;
  Status s = compute_and_save_all_channel_peaks(transcript_id, channel_paths, kTrmChannelBins, db_store_channel_peaks,
                                                &stored);
  // The computation can succeed without storing anything, so `stored` is what reveals that no
  // channel decoded. An empty path list stays a success.
  if (s.ok() && !stored && !channel_paths.empty()) s = err("No channel file could be decoded");
  if (!s.ok()) {
    spdlog::warn("[zel:audio] TRM channel peaks precompute failed: {} \u2013 waveforms may load on-demand", s.error());
    return s.take_error();
  }
  spdlog::info("[zel:audio] TRM channel peaks saved for transcript {}", transcript_id);
  return jobs::Value{{"ok", true}};
}

Result<jobs::Value> run_mix_peaks_job(jobs::JobContext& ctx, const TrmRepairHook& repair,
                                      const std::string& transcript_id, const std::string& path) {
  ctx.set_progress("peaks", 0.0f);
  jobs::JobManager manager = ctx.manager();
  auto r = compute_and_save_waveform_peaks(transcript_id, path, kJobMixBins, db_peaks_store(),
                                           db_resolve_deps(&manager, repair));
  if (!r.ok()) {
    spdlog::warn("[zel:audio] Mix waveform peaks precompute failed: {} \u2013 will compute on open", r.error());
    return r.take_error();
  }
  spdlog::info("[zel:audio] Mix waveform peaks saved for transcript {}", transcript_id);
  return jobs::Value{{"ok", true}};
}

void schedule_mix_peaks_job(jobs::JobManager& jobs, const TrmRepairHook& repair, const std::string& transcript_id,
                            const std::string& path) {
  if (path.empty()) return;
  (void)jobs.spawn_job(transcript_id, jobs::JobKind::Peaks, [repair, transcript_id, path](jobs::JobContext& ctx) {
    // All captures are copies because the job may run after the caller's arguments are gone. A
    // second job for the same transcript is harmless: it answers the row that the first one
    // stored.
    return run_mix_peaks_job(ctx, repair, transcript_id, path);
  });
}

}  // namespace zel::peaks
