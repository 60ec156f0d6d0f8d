// Cached mix peaks: cache check, per-transcript lock, resolution, decode, store.
#include "audio/peaks/mix_peaks.hpp"

#include <chrono>
#include <mutex>

#include <spdlog/spdlog.h>

#include "audio/peaks/decode.hpp"
#include "audio/peaks/locks.hpp"

namespace zel::peaks {

namespace {

// Computes a transcript's mix peaks at most once while a usable row is stored. The computing path
// reads the store, takes the transcript's lock, reads again, then resolves the audio path, decodes
// on the blocking pool and saves before it answers. The enqueueing path makes the same cache check
// but takes no lock and decodes nothing; it resolves the path and hands it to the scheduler.
int64_t ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

}  // namespace

// A row with an empty minimum list is treated like no row, so the peaks are computed again and
// saved.
bool counts_as_cached(const std::optional<WaveformPeaksDto>& row) { return row && !row->min.empty(); }

std::string peaks_list_json(const std::vector<float>& values) {
  json::Writer w(false);
  w.begin_array();
  for (float v : values) w.f32(v);
  w.end_array();
  return w.take();
}

Result<WaveformPeaksDto> compute_and_save_waveform_peaks(const std::string& transcript_id, std::string_view hint,
                                                         std::optional<int64_t> max_bins, const PeaksStore& store,
                                                         const ResolveDeps& resolve) {
  ZEL_TRY(row, store.get(transcript_id));
  if (counts_as_cached(row)) {
    spdlog::info("[zel:waveform] compute_and_save skip_cache transcript_id={} bins={}", transcript_id, row->bins);
    spdlog::info("[zel:audio] compute_and_save_waveform_peaks transcript_id={} skip decode (already in DB, bins={})",
                 transcript_id, row->bins);
    return std::move(*row);
  }

  // `lock` is declared before `held` so that the mutex is released while the shared pointer still
  // keeps it alive.
  auto lock = waveform_peaks_locks().lock_for(transcript_id);
  std::lock_guard<FairMutex> held(*lock);

  // Another caller may have stored the row while this one waited; without this second read each
  // waiter would decode the file again.
  ZEL_TRY(again, store.get(transcript_id));
  if (counts_as_cached(again)) {
    spdlog::info("[zel:waveform] compute_and_save skip_cache_after_lock transcript_id={} bins={}", transcript_id,
                 again->bins);
    spdlog::info("[zel:audio] compute_and_save_waveform_peaks transcript_id={} skip decode after wait (bins={})",
                 transcript_id, again->bins);
    return std::move(*again);
  }

  // Resolved only after both cache checks, because resolution can trigger the recorder-file
  // repair.
  ZEL_TRY(path, resolve_waveform_audio_path(transcript_id, hint, resolve));
  spdlog::info("[zel:audio] compute_and_save_waveform_peaks transcript_id={} hint={} resolved={}", transcript_id,
               hint, path);

  const auto t_decode = std::chrono::steady_clock::now();
  // This thread blocks until the decode ends, with the transcript's lock still held. An exception
  // from the decode comes back as an error with the given prefix.
  ZEL_TRY(dto, run_blocking<WaveformPeaksDto>([path, max_bins] { return mix_decode(path, max_bins); },
                                              "waveform decode task panicked: "));
  const int64_t decode_ms = ms_between(t_decode, std::chrono::steady_clock::now());

  const std::string min_json = peaks_list_json(dto.min);
  const std::string max_json = peaks_list_json(dto.max);
  const auto t_save = std::chrono::steady_clock::now();
  // A failed save returns its error and drops the decoded peaks, so a later call has to decode
  // again.
  ZEL_CHECK(store.save(transcript_id, dto.bins, dto.duration, min_json, max_json));
  const int64_t save_ms = ms_between(t_save, std::chrono::steady_clock::now());

  spdlog::info(
      "[zel:waveform] compute_and_save transcript_id={} decode_blocking_ms={} save_sql_ms={} bins={} "
      "duration_sec={:.2f}",
      transcript_id, decode_ms, save_ms, dto.bins, dto.duration);
  spdlog::info("[zel:audio] compute_and_save_waveform_peaks saved transcript_id={} duration={:.1f} bins={}",
               transcript_id, dto.duration, dto.bins);
  return dto;
}

Result<json::Value> enqueue_waveform_peaks_for_transcript(const std::string& transcript_id,
                                                          const std::optional<std::string>& file_path,
                                                          const PeaksStore& store, const ResolveDeps& resolve,
                                                          const ScheduleMixPeaks& schedule) {
  ZEL_TRY(row, store.get(transcript_id));
  if (counts_as_cached(row)) {
    return json::Value{{"alreadyHasPeaks", true}, {"bins", row->bins}, {"scheduled", false}};
  }
  // An absent file path becomes an empty hint.
  auto path = resolve_waveform_audio_path(transcript_id, file_path.value_or(""), resolve);
  if (!path.ok()) {
    spdlog::warn("[zel:audio] enqueue_waveform_peaks_for_transcript could not resolve audio for {}: {}",
                 transcript_id, path.error());
    // Unresolvable audio is reported inside a successful answer, whereas a failed store read above
    // is returned as an error.
    return json::Value{{"alreadyHasPeaks", false}, {"error", path.error()}, {"scheduled", false}};
  }
  schedule(transcript_id, path.value());
  return json::Value{{"alreadyHasPeaks", false}, {"path", path.value()}, {"scheduled", true}};
}

}  // namespace zel::peaks
