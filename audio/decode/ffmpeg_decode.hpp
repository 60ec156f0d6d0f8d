// The decoder over the FFmpeg libraries: what the decoder module hands out, and what tests and
// benchmarks link in directly.
#pragma once

#include <cstdint>
#include <string>

#include "audio/peaks/decoder.hpp"

namespace zel::peaks {

// Bins already clamped; the texts are those of the mix and the channel decoders. A long file
// whose codec restarts cleanly mid-stream is mixed in segments side by side on `spawn`'s pool,
// into the same bins as one pass; any doubt about a segment gives the one pass.
Result<WaveformPeaksDto> ffmpeg_mix(const std::string& path, int64_t bins, SpawnBlocking spawn = nullptr);
Result<WaveformPeaksDto> ffmpeg_channel(const std::string& path, int32_t channel_index, int64_t bins);
Result<int32_t> ffmpeg_channel_count(const std::string& path);

const Decoder& ffmpeg_decoder();

}  // namespace zel::peaks
