// The channel split of a long four-channel recorder file: wall time against the children's
// own CPU time and the program's own, over two runs (outputs compared byte for byte).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "audio/channel_split.hpp"
#include "tests/fixtures/audio_fixtures.hpp"

namespace fs = std::filesystem;

// RUSAGE_CHILDREN covers children that have ended and been waited for, so a child still running
// adds nothing. User and system time are summed in seconds, and the caller takes the difference of
// two readings.
static double children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

static double self_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Reads the whole file as raw bytes; a path that can't be opened gives an empty string.
static std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

int main() {
  double seconds = 3600;
  if (const char* s = std::getenv("ZEL_BENCH_SPLIT_SECONDS")) seconds = std::atof(s);
  fs::path dir = fs::temp_directory_path() / "zel_split_bench";
  fs::create_directories(dir);
  // An existing hour.trm is reused whatever its length, so delete it after changing
  // ZEL_BENCH_SPLIT_SECONDS.
  fs::path rec = dir / "hour.trm";
  if (!fs::exists(rec)) zel::testing::make_recorder_file(rec, seconds);

  std::vector<std::string> outputs[2];
  for (int round = 0; round < 2; ++round) {
    double cpu0 = children_cpu_seconds(), self0 = self_cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    // Without a transcript id nothing is stored on a transcript, so no job manager is needed.
    auto r = zel::audio::split_audio_channels(nullptr, {}, rec.string(), std::nullopt);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Both CPU readings end here, before slurp loads the outputs, so reading them back isn't
    // counted.
    double cpu = children_cpu_seconds() - cpu0, self = self_cpu_seconds() - self0;
    if (!r) {
      std::fprintf(stderr, "split failed: %s\n", r.error().c_str());
      return 1;
    }
    // The channels go in first, in order, and the mix last, so the final comparison pairs the same
    // output of both rounds.
    for (const auto& c : (*r)["channels"]) outputs[round].push_back(slurp(c));
    outputs[round].push_back(slurp((*r)["all"]));
    std::printf("%-13s wall %8.2f s   children cpu %8.2f s   own cpu %6.3f s (%.2f %% of children)\n",
                round == 0 ? "first run" : "second run", wall, cpu, self, 100.0 * self / cpu);
  }
  std::printf("outputs identical: %s\n", outputs[0] == outputs[1] ? "yes" : "no");
  return 0;
}
