// Waveform peaks commands: channel and stitched peaks returned as records.
#include "app/commands/commands.hpp"
#include "audio/peaks/channel_peaks.hpp"
#include "model/peaks.hpp"

namespace zel::app {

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
}

}  // namespace zel::app
