// Peaks over several files at once: the per-channel map of a split recording and the joined
// waveform of consecutive chunk files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/peaks.hpp"
#include "model/result.hpp"

namespace zel::peaks {

// Per-channel peaks keyed by the decimal position of each file; keys sort as text ("10" < "2").
using ChannelPeaksMap = std::map<std::string, WaveformPeaksDto>;

// Channel 0 of every file, decoded side by side; files that fail are left out (with a warning).
ChannelPeaksMap all_channel_peaks(const std::vector<std::string>& paths, int64_t bins_per_channel);

// The peaks of every chunk joined end to end; the first failing chunk (in list order) fails the call.
Result<WaveformPeaksDto> stitched_mix_chunks(const std::vector<std::string>& paths, int32_t channel_index,
                                             int64_t bins_per_chunk);

// Compact JSON of the map: values as {"bins","duration","max","min"} with peaks widened to 64 bits.
std::string channel_peaks_map_to_json(const ChannelPeaksMap& map);

// The number of decodes that run at once: the processors this process may use (at least 1).
unsigned decode_parallelism();

}  // namespace zel::peaks
