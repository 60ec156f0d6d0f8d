// Channel peaks: decoding on the blocking pool, the per-transcript lock and the store.
#include "audio/peaks/channel_peaks.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <spdlog/spdlog.h>

#include "audio/peaks/decode.hpp"
#include "audio/peaks/locks.hpp"
#include "audio/peaks/multi.hpp"

namespace zel::peaks {

// The closure captures by value, so the decode works on its own copies of the arguments. Clamping
// is left to channel_decode, which uses 2000 bins when `max_bins` is absent.
Result<WaveformPeaksDto> compute_waveform_peaks_for_channel(const std::string& path, int32_t channel_index,
                                                            std::optional<int64_t> max_bins) {
  return run_blocking<WaveformPeaksDto>([=] { return channel_decode(path, channel_index, max_bins); },
                                        "waveform blocking task panicked: ");
}

Result<WaveformPeaksDto> compute_stitched_waveform_peaks_for_mix_chunks(const std::vector<std::string>& paths,
                                                                        int32_t channel_index,
                                                                        std::optional<int64_t> bins_per_chunk) {
  // The count is per chunk, so the total grows with the list: two chunks at the default give 1000
  // bins.
  const int64_t bins = bins_per_chunk ? std::clamp(*bins_per_chunk, kMinBins, kMaxBins) : 500;
  return run_blocking<WaveformPeaksDto>([=] { return stitched_mix_chunks(paths, channel_index, bins); },
                                        "stitched peaks join error: ");
}

Status compute_and_save_all_channel_peaks(const std::string& transcript_id, const std::vector<std::string>& paths,
                                          std::optional<int64_t> max_bins_per_channel,
                                          const ChannelPeaksStore& store, bool* stored) {
  // Cleared before the early returns, so a reused flag keeps no value from a previous call.
  if (stored != nullptr) *stored = false;
  if (paths.empty()) return {};
  spdlog::info("[zel:audio] compute_and_save_all_channel_peaks transcript_id={} paths_len={}", transcript_id,
               paths.size());
  // `lock` is declared before `held`, so it outlives the guard that refers to it. The guard spans
  // decode and store alike, and the timer below starts only once it is held, so waiting is not
  // counted.
  auto lock = channel_peaks_locks().lock_for(transcript_id);
  std::lock_guard<FairMutex> held(*lock);
  const auto t0 = std::chrono::steady_clock::now();
  const int64_t bins = max_bins_per_channel ? std::clamp<int64_t>(*max_bins_per_channel, 100, 5000) : 1500;
  // Capturing by reference relies on run_blocking returning only after the closure has ended,
  // since the closure uses this frame's arguments and locals.
  auto saved = run_blocking<bool>(
      [&]() -> Result<bool> {
        ChannelPeaksMap map = all_channel_peaks(paths, bins);
        // False is a success that wrote nothing; a failing store leaves through ZEL_CHECK as the
        // error of the whole operation.
        if (map.empty()) return false;
        ZEL_CHECK(store(transcript_id, channel_peaks_map_to_json(map)));
        return true;
      },
      "channel peaks spawn_blocking panicked: ");
  if (!saved.ok()) return saved.take_error();
  if (stored != nullptr) *stored = saved.value();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  spdlog::info("[zel:waveform] compute_and_save_all_channel_peaks transcript_id={} blocking_decode_save_ms={}",
               transcript_id, ms);
  // Nothing decoded means nothing was saved, and the log must not claim otherwise.
  if (saved.value()) spdlog::info("[zel:audio] compute_and_save_all_channel_peaks saved transcript_id={}", transcript_id);
  return {};
}

}  // namespace zel::peaks
