// Peaks jobs through the real job manager, on a real database.
#include "audio/peaks/jobs.hpp"

#include <gtest/gtest.h>

#include "audio/peaks/test_media.hpp"
#include "db/peaks.hpp"
#include "db/test_fixture.hpp"
#include "db/transcripts.hpp"
#include "jobs/runtime.hpp"
#include "model/events.hpp"

namespace zel::peaks {
namespace {

// Runs the job bodies end to end: real audio files are generated, jobs go through the manager, and
// the results are read back from the database. Each test starts with transcript t1 and four short
// channel files, spoils some files where it needs failures, submits work, and waits for the
// runtime to go idle before it looks at job records or stored peaks.
class PeaksJobsTest : public db::testing::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    auto c = raw();
    ASSERT_TRUE(db::ensure_simple_transcripts_schema(c).ok());
    exec("INSERT INTO simple_transcripts (id, filename, created_at) VALUES ('t1', 'a', '1')");
    for (int i = 0; i < 4; ++i) {
      paths_.push_back((temp() / ("ch" + std::to_string(i) + ".wav")).string());
      // Channel i holds the constant level 0.1 * (i + 1), so paths_[2] is 0.3 throughout. Float
      // samples keep that level without integer rounding, which lets a test compare the peak with
      // 0.3f exactly.
      ASSERT_TRUE(testing::make_audio("aevalsrc=0.1*" + std::to_string(i + 1) + ":s=8000:d=0.4", {"-c:a", "pcm_f32le"},
                                      paths_.back()));
    }
  }
  jobs::JobRecord only_job() {
    auto list = manager_.list_jobs_for_transcript("t1");
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? jobs::JobRecord{} : list[0];
  }
  std::optional<std::string> stored_channel_peaks() {
    auto t = db::get_transcript("t1");
    // A failed read, a missing transcript and an unset column all come back as nullopt.
    return t.ok() && t.value() ? t.value()->channelPeaksJson : std::nullopt;
  }
  // Declared before manager_, which is constructed with it and must be destroyed first.
  NullEventSink events_;
  jobs::JobManager manager_{events_, 4};
  std::vector<std::string> paths_;
};

TEST_F(PeaksJobsTest, ChannelPeaksJobStoresTheDecodableChannels) {
  // Spoils channel 1 alone. The map keeps the original channel indices as keys, so 0, 2 and 3
  // remain and nothing is renumbered.
  testing::write_bytes(paths_[1], "garbage, not audio");
  manager_.spawn_job("t1", jobs::JobKind::Peaks,
                     [this](jobs::JobContext& ctx) { return run_trm_channel_peaks_job(ctx, "t1", paths_); });
  runtime::wait_idle();
  auto job = only_job();
  EXPECT_EQ(job.status, jobs::JobStatus::Done);
  EXPECT_EQ(job.payload["ok"], true);
  EXPECT_EQ(job.payload["stage"], "peaks");
  auto text = stored_channel_peaks();
  ASSERT_TRUE(text.has_value());
  auto map = json::parse(*text).take();
  EXPECT_EQ(map.size(), 3u);
  EXPECT_TRUE(map.contains("0") && map.contains("2") && map.contains("3"));
  EXPECT_EQ(map["3"]["bins"], 1500);
}

TEST_F(PeaksJobsTest, ChannelPeaksJobFailsWhenNoChannelDecodes) {
  // An earlier value is stored first to show that a failed job leaves the column as it was.
  ASSERT_TRUE(db::update_transcript_channel_peaks("t1", "{\"old\":1}").ok());
  for (auto& p : paths_) testing::write_bytes(p, "garbage");
  manager_.spawn_job("t1", jobs::JobKind::Peaks,
                     [this](jobs::JobContext& ctx) { return run_trm_channel_peaks_job(ctx, "t1", paths_); });
  runtime::wait_idle();
  auto job = only_job();
  EXPECT_EQ(job.status, jobs::JobStatus::Failed);
  EXPECT_EQ(job.payload["error"], "No channel file could be decoded");
  EXPECT_EQ(stored_channel_peaks(), "{\"old\":1}");
}

TEST_F(PeaksJobsTest, MixPeaksJobsStoreOnceAndBothEndDone) {
  schedule_mix_peaks_job(manager_, {}, "t1", "");
  runtime::wait_idle();
  EXPECT_TRUE(manager_.list_jobs_for_transcript("t1").empty());

  schedule_mix_peaks_job(manager_, {}, "t1", paths_[2]);
  // Submitted before the first job is waited for, so the two may overlap; whichever gets the lock
  // second finds the stored row and still ends as done.
  schedule_mix_peaks_job(manager_, {}, "t1", paths_[2]);
  runtime::wait_idle();
  auto list = manager_.list_jobs_for_transcript("t1");
  ASSERT_EQ(list.size(), 2u);
  for (auto& j : list) {
    EXPECT_EQ(j.kind, jobs::JobKind::Peaks);
    EXPECT_EQ(j.status, jobs::JobStatus::Done);
    EXPECT_EQ(j.payload, (json::Value{{"ok", true}, {"stage", "peaks"}}));
  }
  auto row = db::get_waveform_peaks("t1");
  ASSERT_TRUE(row.ok() && row.value());
  EXPECT_EQ(row.value()->bins, 4000);
  EXPECT_EQ(row.value()->max[0], 0.3f);

  // The audio file is good but no such transcript exists, so the job is recorded under that id and
  // fails.
  schedule_mix_peaks_job(manager_, {}, "t2-missing", paths_[0]);
  runtime::wait_idle();
  auto failed = manager_.list_jobs_for_transcript("t2-missing");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].status, jobs::JobStatus::Failed);
  EXPECT_EQ(failed[0].payload["error"], "Transcript not found");
}

}  // namespace
}  // namespace zel::peaks
