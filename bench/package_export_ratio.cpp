// Export of a long hearing's package against `zip -q -6 -r` of the same files unpacked, run
// interleaved: each run times both in processes of their own and keeps the export's peak memory.
// Usage: package_export_ratio RECORDING MIX CHANNEL... [--runs N] (bench/package_export.sh makes the
// files: the four-channel recording and the program's MP3s of its mix and channels).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/child_run.hpp"
#include "package/zel_package.hpp"

namespace {

namespace fs = std::filesystem;

using zel::bench::in_child;
using zel::bench::median;
using zel::bench::Sample;

// The words of a hearing of `count` words, as the proofreader stores them.
std::string words_json(int count) {
  std::string words = "[";
  for (int i = 0; i < count; ++i) {
    if (i) words += ',';
    words += fmt::format(
        R"({{"word":"testimony{}","start":{:.3f},"end":{:.3f},"speaker":"SPEAKER_0{}","confidence":0.{},)"
        R"("channel":{},"tokenOrigin":"whisperx","confirmed":{}}})",
        i % 97, i * 0.036, i * 0.036 + 0.03, (i / 60) % 3, 50 + i % 49, i % 4, i % 5 == 0 ? "true" : "false");
  }
  return words + ']';
}

// The transcript row of a hearing recorded on `audio` (recording, mix, channels), 100,000 words.
zel::package::PackageSourceRow hearing_row(const std::vector<std::string>& audio) {
  zel::package::PackageSourceRow row;
  row.filename = fs::path(audio[0]).filename().string();
  row.status = "COMPLETED";
  row.duration = 3600;
  row.source_file_path = audio[0];
  row.file_url = audio[1];  // the mix, which the channel split also names
  row.raw_json = words_json(100'000);
  std::string paragraphs = "[";
  for (int i = 0; i < 100'000 / 60; ++i)
    paragraphs += fmt::format(R"({}{{"speaker":"SPEAKER_0{}","start":{}}})", i ? "," : "", i % 3, i * 60);
  row.paragraphs_json = paragraphs + ']';
  std::string channels = R"({"allMixPath":")" + audio[1] + R"(","channelPaths":[)";
  for (size_t i = 2; i < audio.size(); ++i) channels += (i > 2 ? ",\"" : "\"") + audio[i] + "\"";
  row.channel_files = channels + "]}";
  return row;
}

double status_mb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
  return 0;
}

// One export in a process of its own, as the program makes it: the payload is built first, then
// only the export is timed, from a peak memory reset to the resident memory it started with.
int export_once(const std::string& target, const std::vector<std::string>& audio) {
  const auto row = hearing_row(audio);
  const auto assets = zel::package::collect_package_asset_paths(row, {});
  const auto payload = zel::package::build_package_payload(row, {}, std::nullopt, audio[0]);
  std::ofstream("/proc/self/clear_refs") << "5";
  const double before = status_mb("VmRSS:");
  const auto t0 = std::chrono::steady_clock::now();
  auto s = zel::package::write_package_file(target, assets, audio[0], payload);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!s) {
    std::fprintf(stderr, "export failed: %s\n", s.error().c_str());
    return 1;
  }
  std::printf("%.6f %.1f %.1f\n", secs, before, status_mb("VmHWM:"));
  return 0;
}

struct Export {
  double seconds = 0, rss_before_mb = 0, peak_mb = 0;
  bool ok = false;
};

// Runs this program again with --export-once and reads back what it measured.
Export run_export(const std::string& target, const std::vector<std::string>& audio) {
  std::vector<std::string> args = {"/proc/self/exe", "--export-once", target};
  args.insert(args.end(), audio.begin(), audio.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return {};
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Export e;
  e.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         std::sscanf(out.c_str(), "%lf %lf %lf", &e.seconds, &e.rss_before_mb, &e.peak_mb) == 3;
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == "--export-once")
    return export_once(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  std::vector<std::string> audio;
  int runs = 7;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else audio.push_back(fs::absolute(argv[i]).string());
  }
  if (audio.size() < 2) {
    std::fprintf(stderr, "usage: package_export_ratio RECORDING MIX CHANNEL... [--runs N]\n");
    return 2;
  }
  const fs::path work = fs::temp_directory_path() / fmt::format("zel-bench-export-{}", ::getpid());
  fs::create_directories(work);
  const fs::path target = work / "hearing.zel";

  // The reference packs the very files the export holds, unpacked from a first export.
  if (!run_export(target.string(), audio).ok) return 1;
  const fs::path unpacked = work / "unpacked";
  if (std::system(("unzip -q -o '" + target.string() + "' -d '" + unpacked.string() + "'").c_str()) != 0) {
    std::fprintf(stderr, "unzip failed\n");
    return 1;
  }
  uint64_t bytes = 0;
  size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(unpacked))
    if (e.is_regular_file()) bytes += e.file_size(), ++files;
  const fs::path ref_zip = work / "reference.zip";
  const std::string zip_cmd = "cd '" + unpacked.string() + "' && zip -q -6 -r '" + ref_zip.string() + "' .";

  std::printf("export of %zu files, %.1f MB, against zip -q -6 -r; %d runs\n", files, double(bytes) / 1e6, runs);
  std::vector<double> ratios;
  Export worst;
  for (int r = 0; r < runs; ++r) {
    fs::remove(ref_zip);
    Sample ref = in_child([&] { return std::system(zip_cmd.c_str()) == 0 ? 0 : 1; });
    Export prog = run_export(target.string(), audio);
    if (!prog.ok) return 1;
    ratios.push_back(prog.seconds / ref.seconds);
    if (prog.peak_mb - prog.rss_before_mb > worst.peak_mb - worst.rss_before_mb) worst = prog;
    std::printf("  run %d: export %.3f s (%.0f MB resident before, %.0f MB at its peak), zip %.3f s, ratio %.3f\n",
                r + 1, prog.seconds, prog.rss_before_mb, prog.peak_mb, ref.seconds, ratios.back());
  }
  std::printf("ratio min %.3f median %.3f; the export's own peak memory at most %.1f MB (%.0f MB resident before, "
              "%.0f MB at its peak); sizes: export %.1f MB, zip %.1f MB\n",
              *std::min_element(ratios.begin(), ratios.end()), median(ratios), worst.peak_mb - worst.rss_before_mb,
              worst.rss_before_mb, worst.peak_mb, double(fs::file_size(target)) / 1e6,
              double(fs::file_size(ref_zip)) / 1e6);
  fs::remove_all(work);
  return 0;
}
