// Helpers of the intake tests: a short tone, waiting for a transcript's jobs, and a database test
// with the transcripts' table and a real job manager.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "db/test_fixture.hpp"
#include "db/transcripts.hpp"
#include "jobs/job_manager.hpp"
#include "jobs/runtime.hpp"
#include "tests/fixtures/audio_fixtures.hpp"
#include "tests/fixtures/test_env.hpp"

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

// A project folder with the transcripts' table, and a job manager of four permits whose events
// the test can read.
class JobsDbTest : public db::testing::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    auto c = raw();
    ASSERT_TRUE(db::ensure_simple_transcripts_schema(c).ok());
    manager_.emplace(sink_, 4);
  }
  // Jobs still running would outlive the folder and the event sink of the test.
  void TearDown() override {
    runtime::wait_idle();
    DbTest::TearDown();
  }
  zel::testing::RecordingSink sink_;
  std::optional<jobs::JobManager> manager_;
};

}  // namespace zel::intake::testing
