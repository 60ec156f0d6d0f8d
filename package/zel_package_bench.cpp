// Package export and import of about an hour of four-channel audio, side by side with the
// system's zip and unzip on the same files (same Deflate level).
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <benchmark/benchmark.h>

#include "package/zel_package.hpp"

namespace {

namespace fs = std::filesystem;

// The inputs that the four benchmarks share. `package` is only a path until BM_ExportPackage has
// written it; BM_ImportPackage then reads the same path.
struct Files {
  fs::path dir;
  std::vector<std::string> assets;
  zel::ZelPackageTranscriptPayload payload;
  fs::path package;
};

// Four channel files and one mix of barely compressible bytes, as encoded audio is.
const Files& files() {
  // Built once, on the first call. Each benchmark calls files() before its loop, so making the
  // files is not timed.
  static Files f = [] {
    Files out;
    out.dir = fs::temp_directory_path() / "zel-package-bench";
    fs::remove_all(out.dir);
    fs::create_directories(out.dir / "audio");
    const char* mb_env = std::getenv("ZEL_BENCH_MB");
    // The size is for all five files together: 250 gives 262144000 bytes, or 50 blocks of 1 MiB
    // per file. A share that is no whole number of blocks is rounded up, so 7 gives 2 blocks each.
    const size_t total = size_t(mb_env ? std::atoi(mb_env) : 250) << 20;
    // The fixed seed makes the same bytes on every run, so timings compare like with like.
    std::mt19937_64 rng(42);
    std::vector<char> block(1 << 20);
    for (int i = 0; i < 5; ++i) {
      fs::path p = out.dir / "audio" / (i == 0 ? "mix.mp3" : "ch" + std::to_string(i - 1) + ".mp3");
      std::ofstream o(p, std::ios::binary);
      for (size_t written = 0; written < total / 5; written += block.size()) {
        for (size_t k = 0; k < block.size(); k += 8) {
          uint64_t v = rng();
          // Frames with a repeated header and mostly random payload.
          if (k % 1024 == 0) v = 0xFFFB9064FFFB9064ULL;
          std::memcpy(block.data() + k, &v, 8);
        }
        o.write(block.data(), std::streamsize(block.size()));
      }
      out.assets.push_back(p.string());
    }
    out.payload.version = 2;
    out.payload.audioPath = out.assets[0];
    out.package = out.dir / "bench.zel";
    return out;
  }();
  return f;
}

void report_memory(benchmark::State& state) {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // ru_maxrss is in KiB on Linux. It is the peak since the process began, so a later benchmark's
  // figure includes what earlier ones reached.
  state.counters["peak_rss_MiB"] = double(ru.ru_maxrss) / 1024.0;
}

void BM_ExportPackage(benchmark::State& state) {
  const auto& f = files();
  for (auto _ : state) {
    auto s = zel::package::write_package_file(f.package.string(), f.assets, f.assets[0], f.payload);
    if (!s) state.SkipWithError(s.error().c_str());
  }
  report_memory(state);
}

void BM_ZipTool(benchmark::State& state) {
  const auto& f = files();
  const fs::path out = f.dir / "tool.zip";
  std::string cmd = "cd '" + (f.dir / "audio").string() + "' && zip -6 -q -r '" + out.string() + "' .";
  for (auto _ : state) {
    // zip updates an archive that already exists, so the old one goes first and each pass builds a
    // new one.
    fs::remove(out);
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("zip failed");
  }
}

void BM_ImportPackage(benchmark::State& state) {
  const auto& f = files();
  for (auto _ : state) {
    auto r = zel::package::extract_package(f.package.string());
    if (!r) state.SkipWithError(r.error().c_str());
  }
  report_memory(state);
}

void BM_UnzipTool(benchmark::State& state) {
  const auto& f = files();
  const fs::path into = f.dir / "unzipped";
  // Reads the tool.zip that BM_ZipTool leaves. With -o the second pass overwrites the first one's
  // files instead of asking.
  std::string cmd = "unzip -o -q '" + (f.dir / "tool.zip").string() + "' -d '" + into.string() + "'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("unzip failed");
  }
}

// Benchmarks run in the order registered, and each reader needs its writer's archive: export
// before import, zip before unzip. Real time is measured because the tools work in child
// processes, whose CPU time is not this process's own.
BENCHMARK(BM_ExportPackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ZipTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ImportPackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_UnzipTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
