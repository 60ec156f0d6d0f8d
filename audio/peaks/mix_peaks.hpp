// Cached mix peaks of a transcript and their scheduling as background work.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "audio/peaks/audio_path.hpp"
#include "model/json/json.hpp"
#include "model/peaks.hpp"
#include "model/result.hpp"

namespace zel::peaks {

inline constexpr int64_t kJobMixBins = 4000;

// The waveform_peaks table as the cache sees it.
struct PeaksStore {
  std::function<Result<std::optional<WaveformPeaksDto>>(const std::string& transcript_id)> get;
  std::function<Status(const std::string& transcript_id, int64_t bins, double duration, const std::string& peaks_min,
                       const std::string& peaks_max)>
      save;
};

// A stored row counts when its minimum list holds a value.
bool counts_as_cached(const std::optional<WaveformPeaksDto>& row);

// Compact JSON array of 32-bit floats in their shortest form.
std::string peaks_list_json(const std::vector<float>& values);

// The stored row when it counts; otherwise, under the transcript's mix-peaks lock, the row
// again or a fresh decode of the resolved audio file, which is stored and answered.
Result<WaveformPeaksDto> compute_and_save_waveform_peaks(const std::string& transcript_id, std::string_view hint,
                                                         std::optional<int64_t> max_bins, const PeaksStore& store,
                                                         const ResolveDeps& resolve);

// Submits a mix-peaks job for (transcript id, audio path).
using ScheduleMixPeaks = std::function<void(const std::string& transcript_id, const std::string& path)>;

// {"alreadyHasPeaks", "bins"|"error"|"path", "scheduled"}: stored peaks, no audio, or a job queued.
Result<json::Value> enqueue_waveform_peaks_for_transcript(const std::string& transcript_id,
                                                          const std::optional<std::string>& file_path,
                                                          const PeaksStore& store, const ResolveDeps& resolve,
                                                          const ScheduleMixPeaks& schedule);

}  // namespace zel::peaks
