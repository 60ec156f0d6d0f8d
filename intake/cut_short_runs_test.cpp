// The start-up pass over runs cut short, on a real database file and data folder.
#include "intake/cut_short_runs.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "db/test_fixture.hpp"
#include "db/transcripts.hpp"

namespace zel::intake {
namespace {

namespace fs = std::filesystem;

// Runs the start-up pass against a real database and real files, then reads both back. The fixture
// inserts rows that already hold finished results and plants files in a transcript's split folder.
// One test covers which statuses fail and what a failed row keeps, the other which files go.
class CutShortRunsTest : public db::testing::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    auto c = raw();
    ASSERT_TRUE(db::ensure_simple_transcripts_schema(c).ok());
  }
  void add(const std::string& id, const std::string& status) {
    // Values are pasted into the SQL as they are, so an id or status given here must not contain a
    // single quote.
    exec("INSERT INTO simple_transcripts (id, filename, status, created_at, raw_json, full_text, channel_files) "
         "VALUES ('" + id + "', 'h.trm', '" + status + "', 'x', '[{\"word\":\"rise\"}]', 'rise', '{\"n\":1}')");
  }
  // A file of the transcript's recorder split folder.
  fs::path split_file(const std::string& id, const std::string& name) {
    // This layout has to match the folder the pass searches, or the count of removed files would
    // be zero.
    fs::path dir = temp() / "appdata" / "ZelII" / id / "trm_split" / "h_0123456789abcdef";
    fs::create_directories(dir);
    std::ofstream(dir / name) << "pcm";
    return dir / name;
  }
};

TEST_F(CutShortRunsTest, RunningStatusesFailAndSettledOnesStay) {
  // An empty status counts as work under way, while lower-case "completed" counts as settled, so
  // the comparison must ignore case.
  const std::vector<std::pair<std::string, bool>> cases{
      {"PROCESSING", true},
      {"multi-trm-channel-chunker", true},
      {"whisperx-transcription-chunked", true},
      {"CONVERTING_AUDIO", true},
      {"AUDIO-TO-MP3", true},
      {"", true},
      {"COMPLETED", false},
      {"completed", false},
      {"ERROR", false},
      {"AUDIO_ONLY", false},
      {"PENDING", false},
  };
  for (size_t i = 0; i < cases.size(); ++i) add("t" + std::to_string(i), cases[i].first);
  // Row t1 is one of the failing cases and already has a completion time; the pass may fill in a
  // missing time but must not replace this one.
  exec("UPDATE simple_transcripts SET completed_at = 'kept' WHERE id = 't1'");

  CutShortRuns done = fail_cut_short_runs();

  size_t failed = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [status, fails] = cases[i];
    auto t = db::get_transcript("t" + std::to_string(i)).value().value();
    if (fails) {
      ++failed;
      EXPECT_EQ(t.status, "ERROR") << status;
      EXPECT_EQ(t.errorMessage, std::string(kRunCutShortText)) << status;
      EXPECT_TRUE(t.completedAt.has_value()) << status;
    } else {
      EXPECT_EQ(t.status, status);
      EXPECT_FALSE(t.errorMessage.has_value()) << status;
    }
    // What the finished steps stored stays.
    EXPECT_EQ(t.rawJson, "[{\"word\":\"rise\"}]") << status;
    EXPECT_EQ(t.fullText, "rise") << status;
    EXPECT_EQ(t.channelFiles, "{\"n\":1}") << status;
  }
  EXPECT_EQ(done.transcripts, failed);
  EXPECT_EQ(db::get_transcript("t1").value()->completedAt, "kept");

  // A second start finds nothing more to do.
  EXPECT_EQ(fail_cut_short_runs().transcripts, 0u);
}

TEST_F(CutShortRunsTest, TheCutShortSplitsWholeRecordingRendersGo) {
  add("cut", "chunk-manifest-to-channel-split-adapter");
  add("done", "COMPLETED");
  std::vector<fs::path> scratch{split_file("cut", "ch1_raw.wav"), split_file("cut", "ch2_raw.wav"),
                                split_file("cut", "all_mix_raw.wav")};
  // Two reasons to stay: the MP3 files are results, not raw scratch, and the raw file of "done"
  // belongs to a settled transcript.
  std::vector<fs::path> kept{split_file("cut", "ch1.mp3"), split_file("cut", "all_mix.mp3"),
                             split_file("done", "ch1_raw.wav")};
  // A link in the folder is not followed out of it.
  fs::path outside = temp() / "outside_raw.wav";
  std::ofstream(outside) << "keep";
  // The link's name ends like a scratch file's, so only its being a link tells it apart. The
  // expected count of three leaves it out.
  fs::create_symlink(outside, scratch.front().parent_path() / "link_raw.wav");

  CutShortRuns done = fail_cut_short_runs();

  EXPECT_EQ(done.transcripts, 1u);
  EXPECT_EQ(done.files, scratch.size());
  for (const auto& f : scratch) EXPECT_FALSE(fs::exists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(db::get_transcript("done").value()->status, "COMPLETED");
}

}  // namespace
}  // namespace zel::intake
