// Export of a long hearing's package as a whole command against `zip -q -6 -r` of the same files
// unpacked, also a whole command: every run starts a process of its own on each side, so start-up,
// reading the transcript row from the database, building the documents and writing the package
// are all counted on the program's side, as zip's own start-up, reading and writing are on the
// other. Interleaved, pinned to the cores the bench runs on (run it under taskset: the deflate
// sizes its workers from them), wall and CPU of each process, min and median of the per-pair ratios.
// Usage: package_export_ratio RECORDING MIX CHANNEL... [--runs N] (bench/package_export.sh makes the
// files: the four-channel recording and the program's MP3s of its mix and channels).
#include <sched.h>
#include <sys/resource.h>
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
#include <spdlog/spdlog.h>

#include "bench/child_run.hpp"
#include "db/database.hpp"
#include "db/transcripts.hpp"
#include "model/cpus.hpp"
#include "package/transcript_packages.hpp"
#include "package/zel_package.hpp"

namespace {

namespace fs = std::filesystem;

using zel::bench::median;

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

constexpr const char* kId = "hearing";

// The transcript row of the hearing, as the program stores one, in the database of the data folder.
bool store_row(const zel::package::PackageSourceRow& row) {
  auto c = zel::db::open_database();
  if (!c || !zel::db::ensure_simple_transcripts_schema(*c)) return false;
  return static_cast<bool>(c->execute(
      "INSERT INTO simple_transcripts (id, filename, status, created_at, duration, raw_json, paragraphs_json, "
      "channel_files, source_file_path, file_url) VALUES (?1, ?2, ?3, '2026-01-01T00:00:00Z', ?4, ?5, ?6, ?7, ?8, ?9)",
      {std::string(kId), row.filename, row.status, *row.duration, *row.raw_json, *row.paragraphs_json, *row.channel_files,
       *row.source_file_path, *row.file_url}));
}

// The export command's work in this fresh process: the row read, its documents built, the package
// written where the save dialog would have put it.
int export_once(const std::string& target) {
  spdlog::set_level(spdlog::level::off);  // as the program without ZEL_DEBUG
  auto r = zel::package::export_transcript_to_zel_package(
      kId, [&](const std::string&, const std::optional<std::string>&) { return std::optional<std::string>(target); });
  if (!r || !*r) {
    std::fprintf(stderr, "export failed: %s\n", r ? "no file chosen" : r.error().c_str());
    return 1;
  }
  return 0;
}

struct Run {
  double wall = 0, cpu = 0, peak_mb = 0;
  bool ok = false;
};

// One whole command in a process of its own, from the fork to its end: wall, CPU (user and
// system) and peak memory.
Run run_command(std::vector<std::string> args, const std::string& cwd = {}) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  Run r;
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  r.peak_mb = double(ru.ru_maxrss) / 1024.0;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--export-once") return export_once(argv[2]);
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
  // The recordings inside the data folder, as the program's own files are (linked, not copied).
  const fs::path data = work / "appdata" / "ZelII";
  fs::create_directories(data / "recordings");
  ::setenv("APPDATA", (work / "appdata").c_str(), 1);
  for (auto& a : audio) {
    const fs::path inside = data / "recordings" / fs::path(a).filename();
    std::error_code ec;
    fs::create_hard_link(a, inside, ec);
    if (ec) fs::copy_file(a, inside, fs::copy_options::overwrite_existing);
    a = inside.string();
  }
  if (!store_row(hearing_row(audio))) {
    std::fprintf(stderr, "could not store the transcript row\n");
    return 1;
  }
  const fs::path target = work / "hearing.zel";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::vector<std::string> export_cmd = {self, "--export-once", target.string()};

  // The reference packs the very files the export holds, unpacked from a first export.
  if (!run_command(export_cmd).ok) return 1;
  const fs::path unpacked = work / "unpacked";
  if (!run_command({"unzip", "-q", "-o", target.string(), "-d", unpacked.string()}).ok) {
    std::fprintf(stderr, "unzip failed\n");
    return 1;
  }
  uint64_t bytes = 0;
  size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(unpacked))
    if (e.is_regular_file()) bytes += e.file_size(), ++files;
  const fs::path ref_zip = work / "reference.zip";
  const std::vector<std::string> zip_cmd = {"zip", "-q", "-6", "-r", ref_zip.string(), "."};

  std::printf("export command of %zu files, %.1f MB, against zip -q -6 -r as a command; %d pairs on %u cores\n", files,
              double(bytes) / 1e6, runs, zel::usable_cpus());
  std::vector<double> walls, cpus;
  double peak = 0;
  for (int r = 0; r < runs; ++r) {
    fs::remove(ref_zip);
    const Run ref = run_command(zip_cmd, unpacked.string());
    const Run prog = run_command(export_cmd);
    if (!prog.ok || !ref.ok) return 1;
    walls.push_back(prog.wall / ref.wall);
    cpus.push_back(prog.cpu / ref.cpu);
    peak = std::max(peak, prog.peak_mb);
    std::printf("  pair %d: export %.3f s wall %.3f s CPU %.0f MB peak; zip %.3f s wall %.3f s CPU; ratios %.3f wall %.3f CPU\n",
                r + 1, prog.wall, prog.cpu, prog.peak_mb, ref.wall, ref.cpu, walls.back(), cpus.back());
  }
  std::printf("export / zip -6: wall min %.3f median %.3f; CPU min %.3f median %.3f; export peak memory %.0f MB; "
              "sizes: export %.1f MB, zip %.1f MB\n",
              *std::min_element(walls.begin(), walls.end()), median(walls), *std::min_element(cpus.begin(), cpus.end()),
              median(cpus), peak, double(fs::file_size(target)) / 1e6, double(fs::file_size(ref_zip)) / 1e6);
  fs::remove_all(work);
  return 0;
}
