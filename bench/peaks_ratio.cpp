// Mix peaks of a long WAV and a long MP3 against ffmpeg's own single-threaded decode of the same
// file, run interleaved: each run times both in child processes (wall and CPU) and keeps their peak
// memory. The program decodes in segments side by side on the cores it is given (taskset).
// Usage: peaks_ratio [SECONDS] [RUNS] (defaults 3600 and 7).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/peaks/decode.hpp"
#include "audio/peaks/test_media.hpp"
#include "bench/child_run.hpp"
#include "model/cpus.hpp"

namespace {

using zel::peaks::testing::make_audio;
using zel::peaks::testing::run_program;
using zel::bench::in_child;
using zel::bench::median;
using zel::bench::Sample;

}  // namespace

int main(int argc, char** argv) {
  const std::string secs = argc > 1 ? argv[1] : "3600";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  zel::peaks::testing::TempDir dir;
  struct Input {
    const char* name;
    std::string path;
  };
  std::vector<Input> inputs = {{"WAV 44.1 kHz stereo s16", dir.file("long.wav")},
                               {"MP3 44.1 kHz stereo 128k", dir.file("long.mp3")}};
  const std::string tone = "sine=frequency=440:sample_rate=44100:duration=" + secs + ",pan=stereo|c0=c0|c1=0.5*c0";
  if (!make_audio(tone, {"-c:a", "pcm_s16le"}, inputs[0].path) ||
      !make_audio(tone, {"-c:a", "libmp3lame", "-b:a", "128k"}, inputs[1].path)) {
    std::fprintf(stderr, "could not make the inputs\n");
    return 1;
  }
  std::printf("peaks of %s s of audio, %d interleaved pairs on %u cores, program against ffmpeg -threads 1 -f null\n",
              secs.c_str(), runs, zel::usable_cpus());
  for (const auto& in : inputs) {
    std::vector<double> ratios, cpu_ratios, prog_mb, ref_mb;
    for (int r = 0; r < runs; ++r) {
      Sample ref = in_child([&] {
        return run_program(
                   {"ffmpeg", "-nostdin", "-threads", "1", "-loglevel", "error", "-i", in.path, "-f", "null", "-"})
                   ? 0
                   : 1;
      });
      Sample prog = in_child([&] { return zel::peaks::mix_decode(in.path, 4000).ok() ? 0 : 1; });
      ratios.push_back(prog.seconds / ref.seconds);
      cpu_ratios.push_back(prog.cpu_seconds / ref.cpu_seconds);
      prog_mb.push_back(prog.rss_mb);
      ref_mb.push_back(ref.rss_mb);
      std::printf("  %-26s run %d: program %.3f s (CPU %.3f s) %.0f MB, ffmpeg %.3f s (CPU %.3f s), ratio %.3f\n", in.name,
                  r + 1, prog.seconds, prog.cpu_seconds, prog.rss_mb, ref.seconds, ref.cpu_seconds, ratios.back());
    }
    std::printf("%-26s wall ratio min %.3f median %.3f; CPU ratio min %.3f median %.3f; program peak memory max %.0f MB\n",
                in.name, *std::min_element(ratios.begin(), ratios.end()), median(ratios),
                *std::min_element(cpu_ratios.begin(), cpu_ratios.end()), median(cpu_ratios),
                *std::max_element(prog_mb.begin(), prog_mb.end()));
  }
  return 0;
}
