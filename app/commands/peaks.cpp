// Waveform peaks commands: channel and stitched peaks, the stored channel map and cached mix peaks.
#include "model/peaks.hpp"
#include "app/commands/commands.hpp"
#include "audio/channel_split.hpp"
#include "audio/peaks/channel_peaks.hpp"
#include "audio/peaks/env.hpp"
#include "audio/peaks/jobs.hpp"
#include "audio/peaks/mix_peaks.hpp"
#include "audio/peaks_queue.hpp"

namespace zel::app {

namespace {

// The audio tools and the peaks code cannot name each other's libraries in both directions:
// the split queues peaks jobs through the scheduler registered here, and the path resolution
// repairs recorder playback files through the hook registered here.
void connect_peaks_and_audio_tools() {
  audio::PeaksScheduler s;
  s.channel_peaks_body = [](jobs::JobContext& ctx, const std::string& id, const std::vector<std::string>& paths) {
    return peaks::run_trm_channel_peaks_job(ctx, id, paths);
  };
  s.schedule_mix_peaks = [](jobs::JobManager& m, const std::string& id, const std::string& path) {
    peaks::schedule_mix_peaks_job(m, id, path);
  };
  audio::set_peaks_scheduler(std::move(s));
  peaks::set_trm_repair_hook(peaks::TrmRepairHook{
      [](const TranscriptRecord& r) { return audio::trm_playback_needs_repair(r); },
      [](jobs::JobManager& m, const std::string& id) { return audio::ensure_trm_playback_assets(m, id); }});
}

}  // namespace

void add_peaks_commands(CommandTable& t) {
  connect_peaks_and_audio_tools();
  t.async(
      "compute_waveform_peaks_for_channel",
      [](std::string path, int32_t channel_index, std::optional<int64_t> max_bins) -> Result<WaveformPeaksDto> {
        return peaks::compute_waveform_peaks_for_channel(path, channel_index, max_bins);
      },
      arg::Text{"filePath"}, arg::SmallInt{"channelIndex"}, arg::OptInteger{"maxBins"});
  t.async(
      "compute_stitched_waveform_peaks_for_mix_chunks",
      [](std::vector<std::string> paths, int32_t channel_index,
         std::optional<int64_t> bins_per_chunk) -> Result<WaveformPeaksDto> {
        return peaks::compute_stitched_waveform_peaks_for_mix_chunks(paths, channel_index, bins_per_chunk);
      },
      arg::TextList{"chunkFilePaths"}, arg::SmallInt{"channelIndex"}, arg::OptInteger{"binsPerChunk"});
  t.async(
      "compute_and_save_all_channel_peaks",
      [](std::string transcript_id, std::vector<std::string> paths, std::optional<int64_t> max_bins) -> Status {
        return peaks::compute_and_save_all_channel_peaks(transcript_id, paths, max_bins, peaks::db_store_channel_peaks);
      },
      arg::Text{"transcriptId"}, arg::TextList{"channelPaths"}, arg::OptInteger{"maxBinsPerChannel"});
  t.async(
      "compute_and_save_waveform_peaks",
      [](AppState* app, std::string transcript_id, std::string hint,
         std::optional<int64_t> max_bins) -> Result<WaveformPeaksDto> {
        return peaks::compute_and_save_waveform_peaks(transcript_id, hint, max_bins, peaks::db_peaks_store(),
                                                      peaks::db_resolve_deps(app->jobs));
      },
      arg::App{}, arg::Text{"transcriptId"}, arg::Text{"filePath"}, arg::OptInteger{"maxBins"});
  t.async(
      "enqueue_waveform_peaks_for_transcript",
      [](AppState* app, std::string transcript_id, std::optional<std::string> file_path) -> Result<json::Value> {
        jobs::JobManager* manager = app->jobs;
        return peaks::enqueue_waveform_peaks_for_transcript(transcript_id, file_path, peaks::db_peaks_store(),
                                                            peaks::db_resolve_deps(manager),
                                                            [manager](const std::string& id, const std::string& path) {
                                                              if (manager != nullptr)
                                                                peaks::schedule_mix_peaks_job(*manager, id, path);
                                                            });
      },
      arg::App{}, arg::Text{"transcriptId"}, arg::OptText{"filePath"});
}

}  // namespace zel::app
