// Cached mix peaks and their enqueue answer, on a real database in a temporary project folder.
#include "audio/peaks/mix_peaks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio/peaks/env.hpp"
#include "audio/peaks/locks.hpp"
#include "audio/peaks/test_media.hpp"
#include "db/peaks.hpp"
#include "db/test_fixture.hpp"
#include "db/transcripts.hpp"

namespace zel::peaks {
namespace {

// Runs the cached peaks computation and its enqueue answer against a real transcripts table, a WAV
// file made by ffmpeg and a store whose save is counted. Set-up creates the schema, then the
// audio, then two rows: t1, whose file_url points at the audio, and bare, which has none. The
// tests tell a fresh computation from a stored answer by the save counter, by the bin count and by
// deleting the audio between calls. Rows written by one call stay for the next within a test, so
// the order of the calls matters.
class MixPeaksTest : public db::testing::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    auto c = raw();
    ASSERT_TRUE(db::ensure_simple_transcripts_schema(c).ok());
    audio_ = (temp() / "take.wav").string();
    // Two channels at 8000 Hz for 0.6 s give 4800 samples per channel, more than the 4000 bins the
    // tests ask for.
    ASSERT_TRUE(testing::make_audio("aevalsrc=0.3*sin(2*PI*220*t)|0.1:s=8000:d=0.6", {"-c:a", "pcm_f32le"}, audio_));
    add_transcript("t1", "file://" + audio_);
    add_transcript("bare", "");
    store_ = db_peaks_store();
    // Counts the writes that reach the real table.
    auto real_save = store_.save;
    // The lambda holds its own copy of the original function, because calling store_.save from
    // inside would call the counter itself again without end.
    store_.save = [this, real_save](const std::string& id, int64_t b, double d, const std::string& mn,
                                    const std::string& mx) {
      ++saves_;
      return real_save(id, b, d, mn, mx);
    };
    deps_ = db_resolve_deps(nullptr, {});
  }
  void add_transcript(const std::string& id, const std::string& file_url) {
    // An empty url is stored as SQL NULL and not as an empty string, which gives the test a
    // transcript with no audio known.
    exec("INSERT INTO simple_transcripts (id, filename, created_at, file_url) VALUES ('" + id + "', 'a', '1', " +
         (file_url.empty() ? std::string("NULL") : "'" + file_url + "'") + ")");
  }
  std::string audio_;
  PeaksStore store_;
  ResolveDeps deps_;
  // Atomic because the concurrent test may reach the save from two threads at once.
  std::atomic<int> saves_{0};
};

TEST_F(MixPeaksTest, ConcurrentRequestsDecodeOnceAndLaterOnesReadTheTable) {
  // Both results start as errors, so a thread that did not assign its own would fail the ok()
  // checks after the joins.
  Result<WaveformPeaksDto> a = err(""), b = err("");
  std::thread ta([&] { a = compute_and_save_waveform_peaks("t1", "", 4000, store_, deps_); });
  std::thread tb([&] { b = compute_and_save_waveform_peaks("t1", "", 4000, store_, deps_); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  // Two requests but one write: whichever comes second has to answer from the stored row, which is
  // why both must also agree on min and max.
  EXPECT_EQ(saves_.load(), 1);
  EXPECT_EQ(a->bins, 4000);
  EXPECT_EQ(a->min, b->min);
  EXPECT_EQ(a->max, b->max);
  EXPECT_DOUBLE_EQ(a->duration, 0.6);

  auto stored = db::get_waveform_peaks("t1");
  ASSERT_TRUE(stored.ok() && stored.value());
  EXPECT_EQ(stored.value()->max, a->max);

  // The stored row answers whatever is asked, even with the audio gone.
  std::filesystem::remove(audio_);
  auto later = compute_and_save_waveform_peaks("t1", "", 100, store_, deps_);
  ASSERT_TRUE(later.ok()) << later.error();
  // Still 4000 although 100 were asked for: the requested count matters when peaks are computed
  // and does not resample a stored row.
  EXPECT_EQ(later->bins, 4000);
  EXPECT_EQ(saves_.load(), 1);
}

TEST_F(MixPeaksTest, AnEmptyStoredListIsComputedAgainAndFailuresLeaveTheRow) {
  // Saved through db directly and not through store_, so the counter stays at 0 and the single
  // save seen below is the recomputation.
  ASSERT_TRUE(db::save_waveform_peaks("t1", 0, 1.0, "[]", "[]").ok());
  auto r = compute_and_save_waveform_peaks("t1", "", std::nullopt, store_, deps_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->bins, 4000);  // the decoder's own default
  EXPECT_EQ(saves_.load(), 1);

  EXPECT_EQ(compute_and_save_waveform_peaks("nope", "", 4000, store_, deps_).error(), "Transcript not found");
  // With a NULL file_url and an empty hint there is no candidate path at all, hence "(none)".
  EXPECT_EQ(compute_and_save_waveform_peaks("bare", "", 4000, store_, deps_).error(),
            "No readable audio file on disk for waveform peaks (transcript bare). Caller hint was \"\". "
            "Tried (in order): (none)");
  // The failed transcript's lock is free again: a retry runs to the same answer.
  EXPECT_EQ(compute_and_save_waveform_peaks("bare", "", 4000, store_, deps_).error().substr(0, 30),
            "No readable audio file on disk");
  // A hint that names an AVI video is skipped by the resolution, never decoded.
  const std::string avi = (temp() / "clip.avi").string();
  ASSERT_TRUE(testing::make_audio("sine=d=0.2", {"-c:a", "pcm_s16le", "-f", "avi"}, avi));
  // The skipped path is still listed as tried. The file holds valid PCM sound, so a broken input
  // cannot be the reason for the failure.
  EXPECT_NE(compute_and_save_waveform_peaks("bare", avi, 4000, store_, deps_).error().find("Tried (in order): " + avi),
            std::string::npos);
}

TEST_F(MixPeaksTest, AnUnreadableDatabaseFailsBeforeAnyLockIsMade) {
  std::filesystem::remove(db_file());
  std::filesystem::create_directories(db_file());  // a folder where the database file must go
  // The locks outlive a single test, so the size is compared with the one before the call and not
  // with zero.
  const size_t locks_before = waveform_peaks_locks().size();
  auto r = compute_and_save_waveform_peaks("never-seen", "", 4000, store_, deps_);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(waveform_peaks_locks().size(), locks_before);
}

TEST_F(MixPeaksTest, EnqueueAnswers) {
  std::vector<std::pair<std::string, std::string>> queued;
  // Stands in for the job queue: it records the id and path and decodes nothing.
  ScheduleMixPeaks schedule = [&](const std::string& id, const std::string& path) { queued.emplace_back(id, path); };

  auto unknown = enqueue_waveform_peaks_for_transcript("nope", std::nullopt, store_, deps_, schedule);
  // An unknown transcript is still an ok Result; the failure is in the JSON's error field, so
  // callers have to look there.
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(json::write(unknown.value()),
            R"({"alreadyHasPeaks":false,"error":"Transcript not found","scheduled":false})");

  auto bare = enqueue_waveform_peaks_for_transcript("bare", std::nullopt, store_, deps_, schedule);
  EXPECT_EQ(bare.value()["error"],
            "No readable audio file on disk for waveform peaks (transcript bare). Caller hint was \"\". "
            "Tried (in order): (none)");

  auto ok = enqueue_waveform_peaks_for_transcript("bare", "  file://" + audio_ + " ", store_, deps_, schedule);
  EXPECT_EQ(json::write(ok.value()), R"({"alreadyHasPeaks":false,"path":")" + audio_ + R"(","scheduled":true})");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], (std::pair<std::string, std::string>{"bare", audio_}));

  ASSERT_TRUE(compute_and_save_waveform_peaks("t1", "", 4000, store_, deps_).ok());
  auto has = enqueue_waveform_peaks_for_transcript("t1", std::nullopt, store_, deps_, schedule);
  EXPECT_EQ(json::write(has.value()), R"({"alreadyHasPeaks":true,"bins":4000,"scheduled":false})");
  // Still the one entry queued for bare: a transcript that already has peaks is answered without
  // calling the scheduler.
  EXPECT_EQ(queued.size(), 1u);
}

}  // namespace
}  // namespace zel::peaks
