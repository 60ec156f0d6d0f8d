// Helpers of the intake tests: a short tone, and waiting for a transcript's jobs.
#pragma once

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "jobs/job_manager.hpp"
#include "tests/fixtures/audio_fixtures.hpp"

namespace zel::intake::testing {

// A PCM WAV tone made by ffmpeg; false when it could not be made.
inline bool make_tone(const std::filesystem::path& out, double seconds = 1.0) {
  zel::testing::make_wav_tone(out, seconds);
  return std::filesystem::exists(out);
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
