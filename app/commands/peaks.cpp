// Waveform peaks commands: channel and stitched peaks, the stored channel map and cached mix peaks.
#include "model/peaks.hpp"
#include "app/commands/commands.hpp"
#include "app/media_services.hpp"
#include "audio/peaks/channel_peaks.hpp"
#include "audio/peaks/env.hpp"
#include "audio/peaks/jobs.hpp"
#include "audio/peaks/mix_peaks.hpp"

namespace zel::app {

// Registers five async commands, each as a page-visible name, a lambda and the descriptors that
// decode its arguments. The descriptors must stand in the same order as the lambda's parameters,
// and their text is the key the page sends. The lambdas only forward to the peaks functions and
// choose what those work with: the first two get just paths and numbers, the third also a function
// that stores its result, and the last two the database store plus dependencies built from the
// AppState.
void add_peaks_commands(CommandTable& t) {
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
  // Answers with a Status only, so the page learns whether the work succeeded but gets no peaks
  // back from this call.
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
        // The job manager and repair hook are read from app on each call, not when the table is
        // filled.
        return peaks::compute_and_save_waveform_peaks(transcript_id, hint, max_bins, peaks::db_peaks_store(),
                                                      peaks::db_resolve_deps(app->jobs, media_of(app).repair));
      },
      arg::App{}, arg::Text{"transcriptId"}, arg::Text{"filePath"}, arg::OptInteger{"maxBins"});
  t.async(
      "enqueue_waveform_peaks_for_transcript",
      [](AppState* app, std::string transcript_id, std::optional<std::string> file_path) -> Result<json::Value> {
        jobs::JobManager* manager = app->jobs;
        // The callback below captures this by reference, which binds to the hook object itself
        // rather than to the local name, so that object must outlive every use of the callback.
        const peaks::TrmRepairHook& repair = media_of(app).repair;
        return peaks::enqueue_waveform_peaks_for_transcript(
            transcript_id, file_path, peaks::db_peaks_store(), peaks::db_resolve_deps(manager, repair),
            [manager, &repair](const std::string& id, const std::string& path) {
              // Without a job manager the callback does nothing and reports nothing to its caller.
              if (manager != nullptr) peaks::schedule_mix_peaks_job(*manager, repair, id, path);
            });
      },
      arg::App{}, arg::Text{"transcriptId"}, arg::OptText{"filePath"});
}

}  // namespace zel::app
