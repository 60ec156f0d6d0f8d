// Channel-peak operations: bin clamps, the stored map and the per-transcript lock.
#include "audio/peaks/channel_peaks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio/peaks/test_media.hpp"
#include "model/json/json.hpp"

namespace zel::peaks {
namespace {

using testing::TempDir;

// The fixture files are made once for the suite and only read by the tests. Each cN.wav holds the
// constant level 0.1 * (N + 1) for 0.7 s at 8000 Hz, which is 5600 samples, so a test can tell
// from a peak which file it came from.
class ChannelPeaksTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(testing::make_audio("aevalsrc=0.1*" + std::to_string(i + 1) + ":s=8000:d=0.7", {"-c:a", "pcm_f32le"},
                                      dir_->file("c" + std::to_string(i) + ".wav")));
    }
    // A hundred bytes of 'x' stand for a file that exists but does not decode.
    testing::write_bytes(dir_->file("bad.wav"), std::string(100, 'x'));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string f(const std::string& n) { return dir_->file(n); }
  static TempDir* dir_;
};
TempDir* ChannelPeaksTest::dir_ = nullptr;

TEST_F(ChannelPeaksTest, CommandBinDefaultsAndClamps) {
  struct Case {
    std::optional<int64_t> given;
    int64_t channel_bins;
    int64_t chunk_bins;
  };
  // Both operations share the range 100 to 20000 and differ only in the default, so the absent
  // case is the one row with two different counts.
  for (const Case& c : std::vector<Case>{{std::nullopt, 2000, 500}, {30000, 20000, 20000}, {-4, 100, 100}, {700, 700, 700}}) {
    auto ch = compute_waveform_peaks_for_channel(f("c0.wav"), 0, c.given);
    ASSERT_TRUE(ch.ok()) << ch.error();
    EXPECT_EQ(ch->bins, c.channel_bins);
    auto st = compute_stitched_waveform_peaks_for_mix_chunks({f("c0.wav"), f("c1.wav")}, 0, c.given);
    ASSERT_TRUE(st.ok()) << st.error();
    // Stitching keeps the full count for each chunk, so two files double it.
    EXPECT_EQ(st->bins, 2 * c.chunk_bins);
  }
  EXPECT_EQ(compute_waveform_peaks_for_channel(f("c0.wav"), 3, std::nullopt).error(),
            "Channel index 3 out of range (1 channels)");
}

TEST_F(ChannelPeaksTest, StoresTheMapOfTheFilesThatDecode) {
  std::vector<std::pair<std::string, std::string>> writes;
  ChannelPeaksStore store = [&](const std::string& id, const std::string& text) -> Status {
    writes.emplace_back(id, text);
    return {};
  };
  // Starts as true so that the check below proves the call itself cleared the flag.
  bool stored = true;
  ASSERT_TRUE(compute_and_save_all_channel_peaks("t1", {}, std::nullopt, store, &stored).ok());
  EXPECT_FALSE(stored);
  EXPECT_TRUE(writes.empty());

  // The undecodable file in the middle is skipped without renumbering: the keys are positions in
  // the list, so "0" and "2" remain. The 20000 asked for is cut to this operation's own cap of
  // 5000.
  ASSERT_TRUE(compute_and_save_all_channel_peaks("t1", {f("c0.wav"), f("bad.wav"), f("c2.wav")}, 20000, store, &stored).ok());
  EXPECT_TRUE(stored);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].first, "t1");
  auto v = json::parse(writes[0].second).take();
  EXPECT_EQ(v.size(), 2u);
  EXPECT_EQ(v["0"]["bins"], 5000);
  EXPECT_EQ(v["2"]["min"].size(), 5000u);
  // Keys in stored order, peaks widened to 64 bits: a 32-bit 0.1 reads 0.10000000149011612.
  EXPECT_EQ(writes[0].second.substr(0, 40), "{\"0\":{\"bins\":5000,\"duration\":0.7,\"max\":[");
  EXPECT_NE(writes[0].second.find("0.10000000149011612"), std::string::npos);

  // An absent count gives 1500, while 0 and -3 count as given and rise to the minimum of 100.
  for (auto [given, want] : std::vector<std::pair<std::optional<int64_t>, int64_t>>{{std::nullopt, 1500}, {0, 100}, {-3, 100}}) {
    writes.clear();
    ASSERT_TRUE(compute_and_save_all_channel_peaks("t1", {f("c1.wav")}, given, store).ok());
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(json::parse(writes[0].second).take()["0"]["bins"], want);
  }

  // Every file failing stores nothing and is still no error of the operation.
  writes.clear();
  ASSERT_TRUE(compute_and_save_all_channel_peaks("t1", {f("bad.wav"), f("nope.wav")}, std::nullopt, store, &stored).ok());
  EXPECT_FALSE(stored);
  EXPECT_TRUE(writes.empty());

  // The store's own error text must come back unchanged.
  ChannelPeaksStore failing = [](const std::string&, const std::string&) -> Status { return err("disk I/O error"); };
  EXPECT_EQ(compute_and_save_all_channel_peaks("t1", {f("c0.wav")}, std::nullopt, failing).error(), "disk I/O error");
}

TEST_F(ChannelPeaksTest, CallsForOneTranscriptRunOneAfterTheOther) {
  // `inside` counts the callers currently in the store and `most` keeps the highest count seen.
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  ChannelPeaksStore store = [&](const std::string& id, const std::string&) -> Status {
    int now = ++inside;
    most = std::max(most.load(), now);
    // The pause holds the store open long enough for an unlocked second call to be caught inside
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --inside;
    return {};
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { ASSERT_TRUE(compute_and_save_all_channel_peaks("same", {f("c0.wav")}, 100, store).ok()); });
  }
  for (auto& t : threads) t.join();
  // With the shared id "same", no two of the four calls may meet in the store.
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
}  // namespace zel::peaks
