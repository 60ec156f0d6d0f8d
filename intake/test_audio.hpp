// Audio fixtures of the intake tests: short tones made by ffmpeg, and waiting for jobs.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "jobs/job_manager.hpp"

extern char** environ;

namespace zel::intake::testing {

// A PCM WAV tone of `seconds` with `channels` channels; false when ffmpeg fails.
inline bool make_tone(const std::filesystem::path& out, double seconds = 1.0, int channels = 1) {
  std::string layout = channels == 4 ? "4.0" : channels == 2 ? "stereo" : "mono";
  std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=16000:duration=" + std::to_string(seconds),
                                   "-af", "aformat=channel_layouts=" + layout, out.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The transcript's jobs once every one has finished (at most about 30 s).
inline std::vector<jobs::JobRecord> finished_jobs(const jobs::JobManager& m, const std::string& transcript_id) {
  for (int i = 0; i < 3000; ++i) {
    auto list = m.list_jobs_for_transcript(transcript_id);
    bool all = true;
    for (const auto& j : list) all = all && jobs::is_finished(j.status);
    if (all) return list;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return m.list_jobs_for_transcript(transcript_id);
}

}  // namespace zel::intake::testing
