// Several files decoded on a bounded set of threads, each failure caught and kept to its file.
#include "audio/peaks/multi.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <thread>

#include <spdlog/spdlog.h>

#include "audio/peaks/decode.hpp"
#include "model/cpus.hpp"

namespace zel::peaks {

namespace {

using Clock = std::chrono::steady_clock;

int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The outcome of one file: a record, an error text, or a fault (an exception) of its worker.
struct Slot {
  std::optional<Result<WaveformPeaksDto>> result;
  bool fault = false;
};

// Runs `decode(i)` for every i in [0, count) on at most decode_parallelism() threads.
// `skip(i)` is asked before an item starts; a skipped item keeps an empty slot.
std::vector<Slot> run_all(size_t count, const std::function<Result<WaveformPeaksDto>(size_t)>& decode,
                          const std::function<bool(size_t)>& skip,
                          const std::function<void(size_t, const Slot&)>& done) {
  std::vector<Slot> slots(count);
  std::atomic<size_t> next{0};
  auto work = [&]() noexcept {
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= count) return;
      if (skip(i)) continue;
      try {
        slots[i].result.emplace(decode(i));
      } catch (...) {
        slots[i].fault = true;
      }
      done(i, slots[i]);
    }
  };
  const size_t wanted = std::min<size_t>(count, decode_parallelism());
  std::vector<std::thread> threads;
  threads.reserve(wanted);
  for (size_t k = 0; k < wanted; ++k) {
    try {
      threads.emplace_back(work);
    } catch (const std::exception&) {
      break;  // fewer threads than wanted; the ones running take the remaining files
    }
  }
  if (threads.empty()) work();
  for (auto& th : threads) th.join();
  return slots;
}

}  // namespace

unsigned decode_parallelism() { return usable_cpus(); }

ChannelPeaksMap all_channel_peaks(const std::vector<std::string>& paths, int64_t bins_per_channel) {
  const auto t0 = Clock::now();
  spdlog::info("[zel:waveform] all_channel_peaks begin paths_len={} bins_per_channel={}", paths.size(),
               bins_per_channel);
  auto slots = run_all(
      paths.size(), [&](size_t i) { return channel_decode(paths[i], 0, bins_per_channel); },
      [](size_t) { return false; }, [](size_t, const Slot&) {});
  ChannelPeaksMap map;
  for (size_t i = 0; i < slots.size(); ++i) {
    Slot& s = slots[i];
    if (s.fault || !s.result) {
      spdlog::warn("[zel:audio] channel peak decode thread panicked \u2013 skipping one path");
      continue;
    }
    if (!s.result->ok()) {
      spdlog::warn("[zel:audio] Channel {} peaks failed: {} \u2013 skipping", i, s.result->error());
      continue;
    }
    map.emplace(std::to_string(i), s.result->take());
  }
  spdlog::info("[zel:waveform] all_channel_peaks done paths_len={} json_keys={} total_ms={}", paths.size(), map.size(),
               ms_since(t0));
  return map;
}

Result<WaveformPeaksDto> stitched_mix_chunks(const std::vector<std::string>& paths, int32_t channel_index,
                                             int64_t bins_per_chunk) {
  const auto t0 = Clock::now();
  if (paths.empty()) return err("No mix chunk paths");
  spdlog::info("[zel:waveform] stitched_mix_chunks begin chunks={} bins_per_chunk={} channel_index={}", paths.size(),
               bins_per_chunk, channel_index);
  // Once chunk i has failed, later chunks cannot change the answer and are not started.
  std::atomic<size_t> first_failed{paths.size()};
  auto slots = run_all(
      paths.size(), [&](size_t i) { return channel_decode(paths[i], channel_index, bins_per_chunk); },
      [&](size_t i) { return i > first_failed.load(); },
      [&](size_t i, const Slot& s) {
        if (s.fault || !s.result->ok()) {
          size_t cur = first_failed.load();
          while (i < cur && !first_failed.compare_exchange_weak(cur, i)) {
          }
        }
      });
  const int64_t join_ms = ms_since(t0);
  for (Slot& s : slots) {
    if (s.fault) return err("mix chunk peak decode thread panicked");
    if (!s.result) break;  // only items after a failure are skipped, and the failure comes first
    if (!s.result->ok()) return s.result->take_error();
  }
  const auto t_concat = Clock::now();
  WaveformPeaksDto out;
  size_t total = 0;
  for (const Slot& s : slots) total += s.result->value().min.size();
  out.min.reserve(total);
  out.max.reserve(total);
  for (Slot& s : slots) {
    WaveformPeaksDto& r = s.result->value();
    out.min.insert(out.min.end(), r.min.begin(), r.min.end());
    out.max.insert(out.max.end(), r.max.begin(), r.max.end());
    out.duration += r.duration;
  }
  out.bins = static_cast<int64_t>(out.min.size());
  spdlog::info(
      "[zel:waveform] stitched_mix_chunks done chunks={} bins_out={} duration_sec={:.2f} join_decode_ms={} "
      "stitch_concat_ms={} total_ms={}",
      paths.size(), out.bins, out.duration, join_ms, ms_since(t_concat), ms_since(t0));
  return out;
}

}  // namespace zel::peaks
