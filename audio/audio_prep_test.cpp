// The audio-preparation job as the interface polls it.
#include "audio/audio_prep.hpp"

#include <gtest/gtest.h>

#include "jobs/runtime.hpp"
#include "tests/fixtures/test_env.hpp"

namespace zel::audio {
namespace {
using namespace zel::jobs;
using zel::testing::RecordingSink;

// Pins down the exact JSON that polling returns for an audio-preparation job. A fresh record goes
// through the manager and is compared as text; other statuses and odd payloads are then given
// straight to the view, and the last checks cover lookups that must find nothing.
TEST(AudioPrepView, ShapesTheRecordForPolling) {
  RecordingSink sink;
  JobManager m(sink, 4);
  JobRecord r;
  r.id = "prep_1";
  r.kind = JobKind::AudioPrep;
  r.payload = initial_audio_prep_payload();
  r.queued_at = 7;
  m.insert_job(r);
  auto v = get_audio_prep_job(m, "prep_1");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(write_value(*v),
            "{\"endedAt\":null,\"error\":null,\"jobId\":\"prep_1\",\"kind\":\"audioPrep\",\"logs\":[],"
            "\"progressPercent\":0.0,\"queuedAt\":7,\"result\":null,\"stage\":\"queued\",\"startedAt\":null,"
            "\"status\":\"running\"}");

  // The last three fields hold what the view should make of a partial or wrongly typed payload; a
  // numeric stage, for example, becomes an empty string.
  struct Case {
    JobStatus status;
    Value payload;
    float pct;
    const char* status_text;
    Value stage, logs, error;
  };
  const Case cases[] = {
      {JobStatus::Done, Value{{"stage", 3}, {"logs", "x"}}, 0.1f, "completed", "", "x", nullptr},
      {JobStatus::Cancelled, Value::array(), 80.0f, "failed", "", Value::array(), nullptr},
      {JobStatus::Failed, Value{{"error", "E"}}, 20.0f, "failed", "", Value::array(), "E"},
  };
  for (const auto& c : cases) {
    r.status = c.status;
    r.payload = c.payload;
    r.pct = c.pct;
    auto view = audio_prep_job_view(r);
    EXPECT_EQ(view["status"], c.status_text);
    EXPECT_EQ(view["stage"], c.stage);
    EXPECT_EQ(view["logs"], c.logs);
    EXPECT_EQ(view["error"], c.error);
  }
  // The record still holds the last case, hence 20.
  EXPECT_EQ(write_value(audio_prep_job_view(r)["progressPercent"]), "20.0");
  // The float 0.1f is widened to double, which shows its true value instead of 0.1.
  r.pct = 0.1f;
  EXPECT_EQ(write_value(audio_prep_job_view(r)["progressPercent"]), "0.10000000149011612");

  JobRecord peaks;
  // The kind is left at its default, so the record exists but must still be reported as not found.
  peaks.id = "p";
  m.insert_job(peaks);
  EXPECT_EQ(get_audio_prep_job(m, "p").error(), "audio prep job not found: p");
  EXPECT_EQ(get_audio_prep_job(m, "zz").error(), "audio prep job not found: zz");
  EXPECT_EQ(jobs_status_json(m, "nobody"), "[]");
}

}  // namespace
}  // namespace zel::audio
