// The registered peaks scheduler, with defaults that submit jobs ending in a clear error.
#include "audio/peaks_queue.hpp"

#include <mutex>

namespace zel::audio {
namespace {

std::mutex g_mu;

PeaksScheduler defaults() {
  PeaksScheduler s;
  s.channel_peaks_body = [](jobs::JobContext& ctx, const std::string&, const std::vector<std::string>&) -> Result<jobs::Value> {
    ctx.set_progress("peaks", 0);
    return err("waveform peaks are not available");
  };
  s.schedule_mix_peaks = [](jobs::JobManager& m, const std::string& tid, const std::string& path) {
    if (path.empty()) return;
    m.spawn_job(tid, jobs::JobKind::Peaks, [](jobs::JobContext& ctx) -> Result<jobs::Value> {
      ctx.set_progress("peaks", 0);
      return err("waveform peaks are not available");
    });
  };
  return s;
}

PeaksScheduler& current() {
  static PeaksScheduler s = defaults();
  return s;
}

PeaksScheduler get() {
  std::lock_guard<std::mutex> lk(g_mu);
  return current();
}

}  // namespace

void set_peaks_scheduler(PeaksScheduler s) {
  std::lock_guard<std::mutex> lk(g_mu);
  PeaksScheduler d = defaults();
  if (!s.channel_peaks_body) s.channel_peaks_body = d.channel_peaks_body;
  if (!s.schedule_mix_peaks) s.schedule_mix_peaks = d.schedule_mix_peaks;
  current() = std::move(s);
}

void submit_channel_peaks_job(jobs::JobManager& jobs, const std::string& transcript_id,
                              std::vector<std::string> channel_paths) {
  auto body = get().channel_peaks_body;
  jobs.spawn_job(transcript_id, jobs::JobKind::Peaks,
                 [body, transcript_id, paths = std::move(channel_paths)](jobs::JobContext& ctx) {
                   return body(ctx, transcript_id, paths);
                 });
}

void schedule_mix_peaks_job(jobs::JobManager& jobs, const std::string& transcript_id, const std::string& mix_path) {
  if (mix_path.empty()) return;
  get().schedule_mix_peaks(jobs, transcript_id, mix_path);
}

}  // namespace zel::audio
