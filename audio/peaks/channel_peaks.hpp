// The channel-peak operations behind the commands: one channel of one file, stitched chunks,
// and the stored per-channel map of a transcript.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/peaks.hpp"
#include "model/result.hpp"

namespace zel::peaks {

inline constexpr int64_t kTrmChannelBins = 1500;

// channel_decode on the blocking pool.
Result<WaveformPeaksDto> compute_waveform_peaks_for_channel(const std::string& path, int32_t channel_index,
                                                            std::optional<int64_t> max_bins);

// Bins per chunk clamped to [100, 20000] (500 when absent); stitched_mix_chunks on the blocking pool.
Result<WaveformPeaksDto> compute_stitched_waveform_peaks_for_mix_chunks(const std::vector<std::string>& paths,
                                                                        int32_t channel_index,
                                                                        std::optional<int64_t> bins_per_chunk);

// Stores a transcript's channel peaks map text (compact JSON).
using ChannelPeaksStore = std::function<Status(const std::string& transcript_id, const std::string& map_json)>;

// Decodes every channel file (bins clamped to [100, 5000], 1500 when absent) under the
// transcript's channel-peaks lock and stores the map; a map left empty stores nothing.
// `stored` (when given) tells whether anything was written.
Status compute_and_save_all_channel_peaks(const std::string& transcript_id, const std::vector<std::string>& paths,
                                          std::optional<int64_t> max_bins_per_channel,
                                          const ChannelPeaksStore& store, bool* stored = nullptr);

}  // namespace zel::peaks
