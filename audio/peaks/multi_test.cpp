// Channel peaks maps and stitched chunk waveforms over several fixture files.
#include "audio/peaks/multi.hpp"

#include <gtest/gtest.h>

#include "audio/peaks/test_media.hpp"
#include "tests/affinity.hpp"

namespace zel::peaks {
namespace {

using testing::TempDir;

// Checks the per-channel map and the stitched waveform on small WAV files made once for the suite
// and then only read. Apart from one deliberately broken file, the fixtures hold constant levels,
// so the value in a bin tells which file and which channel was decoded. A last test, outside the
// fixture, ties the number of parallel decodes to the processors left to the process.
class MultiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    auto mk = [](const std::string& lavfi, const std::string& name) {
      // The assertion returns from this lambda alone, so a fixture that cannot be made is reported
      // and the remaining ones are still attempted.
      ASSERT_TRUE(testing::make_audio(lavfi, {"-c:a", "pcm_f32le"}, dir_->file(name))) << name;
    };
    // The levels rise with the index: ch0 is 0.1, ch1 is 0.2, ch2 is 0.3 and ch3 is 0.4.
    for (int i = 0; i < 4; ++i)
      mk("aevalsrc=0.1*" + std::to_string(i + 1) + ":s=8000:d=0.3", "ch" + std::to_string(i) + ".wav");
    mk("aevalsrc=0.5|-0.5:s=8000:d=0.3", "stereo.wav");
    mk("aevalsrc=0.1|0.2|0.3|0.4:s=8000:d=0.9:c=4.0", "chunk_a.wav");
    mk("aevalsrc=0.1|0.2|0.3|0.4:s=8000:d=0.9:c=4.0", "chunk_b.wav");
    mk("aevalsrc=0.1|0.2|0.3|0.4:s=8000:d=0.12:c=4.0", "chunk_c.wav");
    // Bytes without a WAV header, so that decoding fails although the file exists.
    testing::write_bytes(dir_->file("broken.wav"), std::string(5000, '\x07'));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string f(const std::string& n) { return dir_->file(n); }
  static TempDir* dir_;
};
TempDir* MultiTest::dir_ = nullptr;

TEST_F(MultiTest, ChannelMapSkipsFilesThatFail) {
  auto map = all_channel_peaks({f("ch0.wav"), f("ch1.wav"), f("broken.wav"), f("ch3.wav")}, 150);
  std::vector<std::string> keys;
  for (auto& [k, v] : map) keys.push_back(k);
  // Key 2 is missing and ch3 keeps key 3: keys follow the position in the input list and are not
  // closed up after a failure.
  EXPECT_EQ(keys, (std::vector<std::string>{"0", "1", "3"}));
  EXPECT_EQ(map.at("1").bins, 150);
  EXPECT_EQ(map.at("1").max[0], 0.2f);
  EXPECT_EQ(map.at("3").min[149], 0.4f);

  EXPECT_TRUE(all_channel_peaks({}, 100).empty());
  EXPECT_TRUE(all_channel_peaks({f("broken.wav"), f("missing.wav")}, 100).empty());

  // A stereo file counts as one channel file: only its first channel is read.
  auto stereo = all_channel_peaks({f("stereo.wav")}, 100);
  ASSERT_EQ(stereo.size(), 1u);
  EXPECT_EQ(stereo.at("0").max[5], 0.5f);
  // The second channel is -0.5, so reading both would pull the minimum down to -0.5, and mixing
  // them would give 0.
  EXPECT_EQ(stereo.at("0").min[5], 0.5f);
}

TEST_F(MultiTest, ElevenFilesKeepTextOrderOfKeys) {
  std::vector<std::string> paths;
  for (int i = 0; i < 11; ++i) paths.push_back(f("ch" + std::to_string(i % 4) + ".wav"));
  auto map = all_channel_peaks(paths, 100);
  std::vector<std::string> keys;
  for (auto& [k, v] : map) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"0", "1", "10", "2", "3", "4", "5", "6", "7", "8", "9"}));
  EXPECT_EQ(map.at("10").max[0], 0.3f);  // file 10 is ch2
}

TEST_F(MultiTest, StitchedChunksJoinEndToEnd) {
  // Channel 2 counts from 0 and holds 0.3. Three chunks of 120 bins give the 360 expected below.
  auto r = stitched_mix_chunks({f("chunk_a.wav"), f("chunk_b.wav"), f("chunk_c.wav")}, 2, 120);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->bins, 360);
  ASSERT_EQ(r->min.size(), 360u);
  ASSERT_EQ(r->max.size(), 360u);
  EXPECT_DOUBLE_EQ(r->duration, 0.9 + 0.9 + 0.12);
  EXPECT_EQ(r->max[0], 0.3f);
  EXPECT_EQ(r->max[359], 0.3f);  // the short last chunk still gets its 120 bins

  auto clamped = stitched_mix_chunks({f("chunk_a.wav"), f("chunk_c.wav")}, 0, 50);
  ASSERT_TRUE(clamped.ok());
  // 50 bins per chunk are raised to 100, so two chunks give 200.
  EXPECT_EQ(clamped->bins, 200);

  EXPECT_EQ(stitched_mix_chunks({}, 0, 100).error(), "No mix chunk paths");
  // The mono file in the middle has no channel 1, and that fails the whole call even though the
  // chunks around it decode.
  EXPECT_EQ(stitched_mix_chunks({f("chunk_a.wav"), f("ch1.wav"), f("chunk_b.wav")}, 1, 100).error(),
            "Channel index 1 out of range (1 channels)");
  // The first failure in list order is the answer, whichever decode finished first.
  EXPECT_EQ(stitched_mix_chunks({f("chunk_a.wav"), f("missing.wav"), f("ch1.wav")}, 1, 100).error().substr(0, 16),
            "Failed to open: ");
}

// Channel decodes run side by side only on the processors `taskset` leaves the process.
TEST(DecodeParallelism, FollowsTheAffinityMask) {
  test::ScopedAffinity two(2);
  ASSERT_GT(two.kept(), 0);
  // Compared with the count the guard reports as kept, not with the 2 asked for.
  EXPECT_EQ(decode_parallelism(), static_cast<unsigned>(two.kept()));
}

}  // namespace
}  // namespace zel::peaks
