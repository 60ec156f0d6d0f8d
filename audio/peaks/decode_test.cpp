// Peak binning and single-file decoding on fixtures made by ffmpeg.
#include "audio/peaks/decode.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "audio/decode/ffmpeg_decode.hpp"
#include "audio/peaks/test_media.hpp"
#include "model/cpus.hpp"
#include "tests/fixtures/playlist_traps.hpp"

namespace zel::peaks {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TempDir;

// One row of the table: `min` and `max` hold the expected extremes, one entry per bin, so both
// have `bins` entries.
struct BinCase {
  std::vector<float> samples;
  int64_t bins;
  std::vector<float> min;
  std::vector<float> max;
};

// In the first row 7 / 3 gives 2 samples per bin, so the bins are {0.5, -0.5}, {0.25, 2.0} and
// {-3.0, 0.1}, and 0.7 is left over.
TEST(BinPeaks, TableOfStreams) {
  const std::vector<BinCase> cases = {
      // spb = 2; the seventh sample falls in no bin.
      {{0.5f, -0.5f, 0.25f, 2.0f, -3.0f, 0.1f, 0.7f}, 3, {-0.5f, 0.25f, -3.0f}, {0.5f, 2.0f, 0.1f}},
      // Fewer samples than bins: one sample per bin, running minimum from +1 and maximum from -1,
      // the rest empty.
      {{0.5f, 2.0f, -3.0f}, 5, {0.5f, 1.0f, -3.0f, 0.0f, 0.0f}, {0.5f, 2.0f, -1.0f, 0.0f, 0.0f}},
      // n = bins.
      {{0.1f, -0.2f}, 2, {0.1f, -0.2f}, {0.1f, -0.2f}},
      // spb = 3 with a tail of 2 samples (n = 11, bins = 3).
      {{0, 1, 0, -1, 0, 0, 0.5f, 0.5f, 0.5f, 9, -9}, 3, {0.0f, -1.0f, 0.5f}, {1.0f, 0.0f, 0.5f}},
  };
  for (const auto& c : cases) {
    BinnedPeaks p = bin_peaks(c.samples, c.bins);
    // Exact comparison is right here: a bin holds a copied sample, a starting extreme or zero, and
    // no arithmetic is done on the values.
    EXPECT_EQ(p.min, c.min) << "bins=" << c.bins << " n=" << c.samples.size();
    EXPECT_EQ(p.max, c.max) << "bins=" << c.bins << " n=" << c.samples.size();
  }
}

TEST(BinPeaks, TailAndEmptyBinsAtScale) {
  std::vector<float> s(250);
  // The ramp rises and stays below 1, so a bin's minimum is its first sample and its maximum its
  // last. At 250 / 100 = 2 samples per bin, bin 99 is samples 198 and 199.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(i) / 1000.0f;
  BinnedPeaks p = bin_peaks(s, 100);
  ASSERT_EQ(p.min.size(), 100u);
  EXPECT_EQ(p.min[99], s[198]);
  EXPECT_EQ(p.max[99], s[199]);  // samples 200..249 fall in no bin

  // 60 / 100 is 0 and is raised to one sample per bin, so bin 59 takes the last sample and bins 60
  // to 99 hold zeros rather than the starting extremes.
  std::vector<float> sixty(60, -0.25f);
  BinnedPeaks q = bin_peaks(sixty, 100);
  EXPECT_EQ(q.min[59], -0.25f);
  EXPECT_EQ(q.max[59], -0.25f);
  EXPECT_EQ(q.min[60], 0.0f);
  EXPECT_EQ(q.max[99], 0.0f);
}

// Binning on the fly gives exactly what binning the held stream gives, or nothing when the
// final length's samples-per-bin value was not among those tracked.
TEST(StreamBinner, MatchesBinningTheWholeStream) {
  // `found` tells whether max(1, n / bins) lies within [spb_lo, spb_hi], which decides whether
  // finish() has an answer.
  struct Case {
    int64_t n, bins, spb_lo, spb_hi;
    bool found;
  };
  // The two rows of 12345 samples differ only in the range: 12345 / 100 is 123, which 110 to 125
  // contains and 124 to 130 does not. The rows with fewer samples than bins need a range that
  // includes 1.
  const std::vector<Case> cases = {
      {250, 100, 1, 4, true},       {60, 100, 1, 1, true},         {60, 100, 1, 3, true},
      {1000, 7, 140, 145, true},    {999, 1000, 1, 2, true},       {4001, 4000, 1, 1, true},
      {12345, 100, 110, 125, true}, {12345, 100, 124, 130, false}, {1, 100, 1, 1, true}};
  // A fixed seed and unsigned arithmetic, which wraps by definition, give the same samples on each
  // run. Read as signed and divided by 1.5e9, they reach about 1.43 either way.
  uint32_t seed = 12345;
  for (const auto& c : cases) {
    std::vector<float> s(static_cast<size_t>(c.n));
    for (auto& v : s) {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<float>(static_cast<int32_t>(seed)) / 1.5e9f;  // spans beyond [-1, 1]
    }
    // Values one at a time, and in blocks as decoded frames deliver them.
    for (size_t block : {size_t{1}, size_t{37}, size_t{1152}}) {
      StreamBinner b(c.bins, c.spb_lo, c.spb_hi);
      // The last block is cut to what remains: 250 samples in blocks of 37 are six full blocks and
      // one of 28. A block of 1152 swallows the short streams whole, so a single call has to close
      // many bins.
      for (size_t i = 0; i < s.size(); i += block) b.push_block(s.data() + i, std::min(block, s.size() - i));
      auto got = b.finish();
      // Whether an answer exists must match the table before the contents are compared; a row
      // expected to give none ends at the `continue`.
      ASSERT_EQ(got.has_value(), c.found) << c.n << "/" << c.bins << " block " << block;
      if (!got) continue;
      BinnedPeaks want = bin_peaks(s, c.bins);
      EXPECT_EQ(got->min, want.min) << c.n << "/" << c.bins << " block " << block;
      EXPECT_EQ(got->max, want.max) << c.n << "/" << c.bins << " block " << block;
    }
  }
}

// Equal extremes of different sign (0 and -0), NaN and values beyond the starting extremes
// resolve exactly as a sample-by-sample scan resolves them, bit for bit.
TEST(StreamBinner, TiesAndSpecialValuesMatchTheScan) {
  // NaN fails both comparisons of the scan, so it never becomes an extreme, and a bin holding only
  // NaN keeps the starting 1 and -1. Between 0 and -0 neither is smaller, so whichever came first
  // stays.
  const float nan = std::nanf("");
  const std::vector<float> pattern = {0.0f, -0.0f, nan, 1.0f, -1.0f, 2.0f, -0.0f, 0.0f, nan, -3.0f, 1.0f, 0.5f};
  std::vector<float> s;
  // Forty rounds of the 12 values make 480 samples.
  for (int r = 0; r < 40; ++r) s.insert(s.end(), pattern.begin(), pattern.end());
  // Bit patterns are compared because float equality calls 0 and -0 equal and would let a swapped
  // sign pass.
  auto bits = [](const std::vector<float>& v) {
    std::vector<uint32_t> out;
    for (float f : v) {
      uint32_t b;
      std::memcpy(&b, &f, sizeof b);
      out.push_back(b);
    }
    return out;
  };
  // The three counts give 68, 4 and 1 samples per bin. At 1, each NaN sits alone in its bin, and
  // one sample is left over as the tail.
  for (int64_t bins : {7, 100, 479}) {
    const int64_t spb = std::max<int64_t>(1, static_cast<int64_t>(s.size()) / bins);
    // The range is centred on the expected value, so up to seven candidates run side by side and
    // their edges cut the stream at different places. The lower end stops at 1.
    StreamBinner b(bins, std::max<int64_t>(1, spb - 3), spb + 3);
    // Blocks of 5 are out of step with 4 and 68, so many bin edges fall inside a block.
    for (size_t i = 0; i < s.size(); i += 5) b.push_block(s.data() + i, std::min<size_t>(5, s.size() - i));
    auto got = b.finish();
    ASSERT_TRUE(got.has_value()) << bins;
    BinnedPeaks want = bin_peaks(s, bins);
    EXPECT_EQ(bits(got->min), bits(want.min)) << bins;
    EXPECT_EQ(bits(got->max), bits(want.max)) << bins;
  }
}

// A stream cut into stretches, each binned from its own start and joined, gives the bins of
// one scan, bit for bit, wherever the cuts fall (inside a bin, on an edge, in the tail).
TEST(StreamBinner, StretchesJoinToTheWholeStream) {
  const float nan = std::nanf("");
  std::vector<float> s(12345);
  uint32_t seed = 777;
  for (auto& v : s) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int32_t>(seed)) / 1.5e9f;
  }
  // Every 97th sample is replaced in turn by -0, 0 and NaN: sample 0 becomes -0, sample 97 becomes
  // 0, sample 194 becomes NaN, and sample 291 is -0 again.
  for (size_t i = 0; i < s.size(); i += 97) s[i] = (i / 97) % 3 == 0 ? -0.0f : (i / 97) % 3 == 1 ? 0.0f : nan;
  // Compares bit patterns, so that the sign of a zero counts in the joined bins too.
  auto bits = [](const std::vector<float>& v) {
    std::vector<uint32_t> out(v.size());
    std::memcpy(out.data(), v.data(), v.size() * sizeof(float));
    return out;
  };
  // Cuts are sample positions in the whole stream and must rise. 5000 falls inside bin 40, while
  // 123, 246 and 6150 are edges. The cuts 61, 62 and 63 make stretches of a single sample inside
  // bin 0. For 7 bins of 1763 samples, 1763 is an edge and 1764 lies one past it.
  struct Case {
    int64_t bins;
    std::vector<int64_t> cuts;  // where each stretch after the first starts
  };
  // 12345 / 100 = 123 samples per bin; the tail from 12300 falls in no bin.
  const std::vector<Case> cases = {{100, {5000}},           {100, {123, 246, 6150}},
                                   {100, {1, 12299, 12300}}, {100, {61, 62, 63, 12310}},
                                   {7, {1763, 1764, 9000}},  {4000, {3, 4000, 8001}}};
  for (const auto& c : cases) {
    // A stretch cannot know the final length, so the value is worked out here from the whole
    // stream and asked of each binner. The table has fewer bins than samples throughout, so the
    // division never gives 0.
    const int64_t spb = static_cast<int64_t>(s.size()) / c.bins;
    const BinnedPeaks want = bin_peaks(s, c.bins);
    // The first stretch starts at 0; the listed cuts start the others.
    std::vector<int64_t> starts{0};
    starts.insert(starts.end(), c.cuts.begin(), c.cuts.end());
    std::vector<StreamBinner::Segment> segs;
    for (size_t k = 0; k < starts.size(); ++k) {
      const int64_t a = starts[k];
      // A stretch ends where the next one starts, and the last one runs to the end of the stream.
      const int64_t b = k + 1 < starts.size() ? starts[k + 1] : static_cast<int64_t>(s.size());
      // The binner is told its absolute start, because bin numbers and edges are counted from the
      // start of the whole stream and not of the stretch.
      StreamBinner binner(c.bins, std::max<int64_t>(1, spb - 2), spb + 2, a);
      for (int64_t i = a; i < b; i += 41) binner.push_block(s.data() + i, static_cast<size_t>(std::min<int64_t>(41, b - i)));
      // size() includes the start offset, so it must equal the absolute end of the stretch.
      ASSERT_EQ(binner.size(), b);
      // finish_segment moves the bins out of the candidate, so a given value can be asked of a
      // binner only once.
      auto seg = binner.finish_segment(spb);
      ASSERT_TRUE(seg.has_value());
      // One past the upper end of the tracked range, so there is no candidate to answer.
      EXPECT_FALSE(binner.finish_segment(spb + 3).has_value());
      segs.push_back(std::move(*seg));
    }
    // A bin cut in two arrives as a part from each side, and the join takes the extremes of both.
    // The stretch starting at 12300 with 123 samples per bin begins at bin 100, past the last one,
    // and so adds nothing.
    const BinnedPeaks got = join_segments(segs, c.bins);
    EXPECT_EQ(bits(got.min), bits(want.min)) << c.bins << " bins, " << starts.size() << " stretches";
    EXPECT_EQ(bits(got.max), bits(want.max)) << c.bins << " bins, " << starts.size() << " stretches";
  }
}

// The audio files are made once by ffmpeg and shared by the tests below, which only read them.
// Files that a single test needs go into a directory of its own.
class DecodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    // A failed ASSERT returns from the lambda alone, so the broken file is reported by name and
    // the remaining ones are still made.
    auto mk = [](const std::string& lavfi, std::vector<std::string> opts, const std::string& name) {
      ASSERT_TRUE(testing::make_audio(lavfi, opts, dir_->file(name))) << name;
    };
    // Cut to exactly 60 samples, fewer than either default bin count.
    mk("sine=frequency=440:sample_rate=8000,atrim=end_sample=60", {"-c:a", "pcm_s16le"}, "sixty.wav");
    // One constant level per channel, stored as 32-bit floats so that the levels can be compared
    // exactly after decoding.
    mk("aevalsrc=0.1|0.2|0.3|0.4:s=8000:d=0.5:c=4.0", {"-c:a", "pcm_f32le"}, "four.wav");
    // The second channel is the first one negated, so their average is zero at each sample.
    mk("aevalsrc=sin(440*2*PI*t)|-sin(440*2*PI*t):s=44100:d=0.5", {"-c:a", "pcm_f32le"}, "cancel.wav");
    // The level lies above full scale, which a float format keeps and an integer format would
    // clip.
    mk("aevalsrc=1.5:s=8000:d=0.25", {"-c:a", "pcm_f32le"}, "loud.wav");
    mk("sine=frequency=440:sample_rate=8000:duration=0.25", {"-c:a", "pcm_s16le"}, "mono.wav");
    mk("sine=frequency=440:sample_rate=8000:duration=0.25", {"-c:a", "pcm_s16le", "-f", "avi"}, "clip.avi");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string f(const std::string& name) { return dir_->file(name); }
  static TempDir* dir_;
};
TempDir* DecodeTest::dir_ = nullptr;

// 60 samples at 8000 Hz last 0.0075 s. With 2000 bins there is one sample per bin, so bins 60 to
// 1999 have no samples and hold zeros.
TEST_F(DecodeTest, SixtyFramesGiveDefaultBinsAndExactDuration) {
  auto r = channel_decode(f("sixty.wav"), 0, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->bins, 2000);
  ASSERT_EQ(r->min.size(), 2000u);
  ASSERT_EQ(r->max.size(), 2000u);
  EXPECT_DOUBLE_EQ(r->duration, 0.0075);
  EXPECT_EQ(r->min[0], 0.0f);  // sin(0) as a single-sample bin
  EXPECT_GT(r->max[1], 0.0f);
  for (size_t i = 60; i < 2000; ++i) {
    ASSERT_EQ(r->min[i], 0.0f);
    ASSERT_EQ(r->max[i], 0.0f);
  }
  auto m = mix_decode(f("sixty.wav"), std::nullopt);
  ASSERT_TRUE(m.ok()) << m.error();
  // The same absent count gives the mix its own default, twice that of a single channel.
  EXPECT_EQ(m->bins, 4000);
}

TEST_F(DecodeTest, BinTargetsAreClamped) {
  struct Case {
    std::optional<int64_t> given;
    int64_t mix;
    int64_t channel;
  };
  // 0 and negative counts are given values, so they are raised to 100 and do not fall back to the
  // default. INT64_MAX checks that the largest possible request is cut as well.
  const std::vector<Case> cases = {{0, 100, 100},
                                   {-5, 100, 100},
                                   {50, 100, 100},
                                   {100, 100, 100},
                                   {1234, 1234, 1234},
                                   {20000, 20000, 20000},
                                   {20001, 20000, 20000},
                                   {INT64_MAX, 20000, 20000},
                                   {std::nullopt, 4000, 2000}};
  for (const auto& c : cases) {
    auto m = mix_decode(f("mono.wav"), c.given);
    auto ch = channel_decode(f("mono.wav"), 0, c.given);
    ASSERT_TRUE(m.ok() && ch.ok());
    EXPECT_EQ(m->bins, c.mix);
    // The arrays must have the full count even where the file is shorter: mono.wav has 2000
    // samples, so at 20000 bins the rest is padding.
    EXPECT_EQ(static_cast<int64_t>(m->min.size()), c.mix);
    EXPECT_EQ(ch->bins, c.channel);
    EXPECT_EQ(static_cast<int64_t>(ch->max.size()), c.channel);
  }
}

TEST_F(DecodeTest, ChannelsOfAFourChannelRecorderFile) {
  // The levels in channel order, as written into four.wav. 4000 samples over 100 bins make 40 per
  // bin, and as the signal is constant, the extremes of any bin equal the level.
  const float levels[] = {0.1f, 0.2f, 0.3f, 0.4f};
  for (int32_t ch = 0; ch < 4; ++ch) {
    auto r = channel_decode(f("four.wav"), ch, 100);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->min[7], levels[ch]);
    EXPECT_EQ(r->max[99], levels[ch]);
    EXPECT_DOUBLE_EQ(r->duration, 0.5);
  }
  // A negative index is raised to 0 and reads the first channel, while an index past the last
  // channel is an error and is not lowered to fit.
  auto neg = channel_decode(f("four.wav"), -3, 100);
  ASSERT_TRUE(neg.ok());
  EXPECT_EQ(neg->max[0], 0.1f);

  auto out = channel_decode(f("four.wav"), 4, 100);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "Channel index 4 out of range (4 channels)");
  auto mono = channel_decode(f("mono.wav"), 1, std::nullopt);
  ASSERT_FALSE(mono.ok());
  EXPECT_EQ(mono.error(), "Channel index 1 out of range (1 channels)");

  auto mix = mix_decode(f("four.wav"), 100);
  ASSERT_TRUE(mix.ok());
  // Float addition depends on its order, so the expected mean is summed from zero in channel order
  // and divided last; another grouping could differ in the last bit and fail the exact comparison.
  const float mean = (((0.0f + 0.1f) + 0.2f) + 0.3f + 0.4f) / 4.0f;
  EXPECT_EQ(mix->min[50], mean);
  EXPECT_EQ(mix->max[50], mean);
}

TEST_F(DecodeTest, OppositeChannelsMixToSilenceAndValuesAreNotClamped) {
  auto mix = mix_decode(f("cancel.wav"), 500);
  ASSERT_TRUE(mix.ok()) << mix.error();
  // A sample and its negation add up to exactly zero, so no tolerance is needed.
  for (size_t i = 0; i < 500; ++i) {
    ASSERT_EQ(mix->min[i], 0.0f) << i;
    ASSERT_EQ(mix->max[i], 0.0f) << i;
  }
  auto loud = channel_decode(f("loud.wav"), 0, 100);
  ASSERT_TRUE(loud.ok());
  EXPECT_EQ(loud->max[3], 1.5f);
  // The minimum search starts at +1 and no sample of 1.5 falls below it, so the starting value is
  // what the bin reports.
  EXPECT_EQ(loud->min[3], 1.0f);
}

// The mix and the single-channel decoder word the same failure differently, so each row gives both
// texts and the two are checked side by side.
TEST_F(DecodeTest, FailuresCarryEachDecodersText) {
  TempDir d;
  testing::write_bytes(d.file("noise.mp3"), std::string(4096, '\x5a'));
  // With 5 bytes the file is too short for the 12-byte AVI check, which lets it through; the
  // refusal then has to come from probing.
  testing::write_bytes(d.file("tiny.wav"), "RIFF1");
  // Unlike the files that fail to probe, this one is recognised as audio and fails only because it
  // yields no samples.
  testing::write_bytes(d.file("empty.wav"), testing::empty_wav_bytes());
  testing::write_bytes(d.file("zero.wav"), "");
  // A video container named like a WAV file is still refused by its header.
  std::filesystem::copy_file(f("clip.avi"), d.file("clip.wav"));

  struct Case {
    std::string path;
    std::string mix;
    std::string channel;
    // True when the texts are only the beginning of the message and a further cause follows; false
    // when they are the whole message.
    bool prefix;
  };
  const std::vector<Case> cases = {
      {f("clip.avi"),
       "AVI video files are not supported for waveform. Use WAV, MP3, M4A, or TRM, or extract audio first.",
       "AVI not supported for per-channel waveform", false},
      {d.file("clip.wav"),
       "AVI video files are not supported for waveform. Use WAV, MP3, M4A, or TRM, or extract audio first.",
       "AVI not supported for per-channel waveform", false},
      {d.file("missing.wav"), "Failed to open audio: No such file or directory", "Failed to open: No such file", true},
      {d.file("noise.mp3"), "Failed to probe format: ", "Probe failed: ", true},
      {d.file("tiny.wav"), "Failed to probe format: ", "Probe failed: ", true},
      {d.file("zero.wav"), "Failed to probe format: ", "Probe failed: ", true},
      {d.file("empty.wav"), "No audio samples decoded", "No samples", false},
  };
  for (const auto& c : cases) {
    auto m = mix_decode(c.path, std::nullopt);
    auto ch = channel_decode(c.path, 0, std::nullopt);
    ASSERT_FALSE(m.ok()) << c.path;
    ASSERT_FALSE(ch.ok()) << c.path;
    if (c.prefix) {
      EXPECT_THAT(m.error(), StartsWith(c.mix)) << c.path;
      EXPECT_THAT(ch.error(), StartsWith(c.channel)) << c.path;
      // A message equal to the bare prefix would pass the checks above, so the length proves that
      // a cause was added.
      EXPECT_GT(m.error().size(), c.mix.size()) << "the cause follows: " << c.path;
    } else {
      EXPECT_EQ(m.error(), c.mix) << c.path;
      EXPECT_EQ(ch.error(), c.channel) << c.path;
    }
  }
}

TEST_F(DecodeTest, TrackSelectionSkipsStreamsWithoutSampleRate) {
  TempDir d;
  const std::string both = d.file("video_first.mkv");
  // The order of the -map options puts the video stream first and the audio second, so a decoder
  // that simply took the first stream would fail here.
  ASSERT_TRUE(testing::run_program({"ffmpeg",
                                    "-nostdin",
                                    "-loglevel",
                                    "error",
                                    "-y",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "testsrc=size=32x32:rate=5:duration=0.5",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "aevalsrc=0.25:s=8000:d=0.5",
                                    "-map",
                                    "0:v",
                                    "-map",
                                    "1:a",
                                    "-c:v",
                                    "mpeg4",
                                    "-c:a",
                                    "pcm_f32le",
                                    both}));
  auto r = channel_decode(both, 0, 100);
  ASSERT_TRUE(r.ok()) << r.error();
  // 0.25 has an exact binary form and the codec stores floats, so the level comes back unchanged.
  EXPECT_EQ(r->max[10], 0.25f);
  EXPECT_DOUBLE_EQ(r->duration, 0.5);

  // With no audio stream at all there is nothing to fall back to, and each decoder reports it in
  // its own words.
  const std::string video = d.file("video_only.mp4");
  ASSERT_TRUE(testing::run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc=size=32x32:rate=5:duration=0.5", "-c:v", "mpeg4", video}));
  EXPECT_EQ(mix_decode(video, std::nullopt).error(), "No audio track with sample rate");
  EXPECT_EQ(channel_decode(video, 0, std::nullopt).error(), "No audio track");
}

// Every supported container and codec decodes to about one second of a stereo tone.
TEST_F(DecodeTest, EveryListedFormatDecodes) {
  TempDir d;
  struct Fmt {
    std::string name;
    std::vector<std::string> opts;
  };
  // The rows cover lossy, lossless, ADPCM and plain PCM data, the last in several sample widths,
  // across different containers.
  const std::vector<Fmt> formats = {
      {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
      {"tone_aac.m4a", {"-c:a", "aac"}},
      {"tone_alac.m4a", {"-c:a", "alac"}},
      {"tone.flac", {"-c:a", "flac"}},
      {"tone.ogg", {"-c:a", "libvorbis"}},
      {"tone_adpcm.wav", {"-c:a", "adpcm_ima_wav"}},
      {"tone_pcm.mp4", {"-c:a", "pcm_s16le", "-f", "mov"}},
      {"tone.mka", {"-c:a", "pcm_s24le"}},
      {"tone_u8.wav", {"-c:a", "pcm_u8"}},
      {"tone_s32.wav", {"-c:a", "pcm_s32le"}},
      {"tone_f64.wav", {"-c:a", "pcm_f64le"}},
      // A recorder file is recognised by its content, whatever its extension.
      {"recorder.trm", {"-c:a", "aac", "-f", "mp4"}},
  };
  for (const auto& fm : formats) {
    const std::string path = d.file(fm.name);
    // The mono sine is copied to both channels, so their average equals either one and the mix
    // keeps the tone's amplitude.
    ASSERT_TRUE(
        testing::make_audio("sine=frequency=440:sample_rate=44100:duration=1,pan=stereo|c0=c0|c1=c0", fm.opts, path))
        << fm.name;
    auto m = mix_decode(path, 1000);
    ASSERT_TRUE(m.ok()) << fm.name << ": " << m.error();
    // Lossy encoders may pad the stream by whole frames. The tolerance of 0.06 s is 2646 samples
    // at 44100 Hz, room for two MP3 frames of 1152 samples.
    EXPECT_NEAR(m->duration, 1.0, 0.06) << fm.name;
    // The default sine source has amplitude 1/8.
    float hi = *std::max_element(m->max.begin(), m->max.end());
    float lo = *std::min_element(m->min.begin(), m->min.end());
    EXPECT_NEAR(hi, 0.125f, 0.02f) << fm.name;
    EXPECT_NEAR(lo, -0.125f, 0.02f) << fm.name;
    // Asking for channel 1 also shows that the second channel survived the container, as a mono
    // result would be out of range.
    auto c = channel_decode(path, 1, 1000);
    ASSERT_TRUE(c.ok()) << fm.name << ": " << c.error();
  }
}

// A long recording is mixed in segments side by side into exactly the bins and length of one
// pass, for every kind the decoder splits; a codec that cannot restart mid-stream takes one pass.
TEST_F(DecodeTest, LongFilesMixedInSegmentsEqualOnePass) {
  if (usable_cpus() < 2) GTEST_SKIP() << "one processor: nothing runs side by side";
  TempDir d;
  struct Fmt {
    std::string name;
    std::vector<std::string> opts;
    int64_t bins;
    // Whether the decoder is expected to cut this kind of file into segments; checked against the
    // log, because the peaks are the same either way.
    bool split;
  };
  const std::vector<Fmt> formats = {
      {"cbr.mp3", {"-c:a", "libmp3lame", "-b:a", "32k"}, 4000, true},
      {"vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "5"}, 20000, true},
      {"s16.wav", {"-c:a", "pcm_s16le"}, 20000, true},
      {"adts.aac", {"-c:a", "aac", "-f", "adts"}, 4000, true},
      {"aac.m4a", {"-c:a", "aac"}, 20000, true},
      {"lossless.flac", {"-c:a", "flac"}, 4000, true},
      {"vorbis.ogg", {"-c:a", "libvorbis"}, 4000, false},
  };
  // Bit patterns again, so that even a zero of the other sign counts as a difference from the
  // single pass.
  auto bits = [](const std::vector<float>& v) {
    std::vector<uint32_t> out(v.size());
    std::memcpy(out.data(), v.data(), v.size() * sizeof(float));
    return out;
  };
  // Noise, so that a bin edge one sample off changes bins; four minutes give four segments.
  const std::string noise = "anoisesrc=d=250:c=pink:r=8000:a=0.6:seed=7,pan=stereo|c0=c0|c1=-0.5*c0";
  for (const auto& fm : formats) {
    const std::string path = d.file(fm.name);
    // The second channel is -0.5 times the first, so the mix is a quarter of the first channel and
    // depends on both. 250 s at 8000 Hz are 2000000 samples, which in the uncompressed file makes
    // 100 per bin at 20000 bins.
    ASSERT_TRUE(testing::make_audio(noise, fm.opts, path)) << fm.name;
    {
      const int64_t bins = fm.bins;
      auto one = ffmpeg_mix(path, bins, nullptr);  // one pass
      ASSERT_TRUE(one.ok()) << fm.name << ": " << one.error();
      // The result does not tell how the file was decoded, so the log is captured to find out. The
      // level is set to debug so that messages of that level are kept as well.
      std::ostringstream log;
      auto old = spdlog::default_logger();
      auto capture = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
      capture->set_level(spdlog::level::debug);
      spdlog::set_default_logger(capture);
      // The bin counts used here lie within 100 to 20000, so the clamp in mix_decode leaves them
      // alone and both calls bin alike.
      auto split = mix_decode(path, bins);
      // The old logger goes back before the first ASSERT: a failure returns at once, and the
      // default logger would otherwise keep writing to `log` after its end.
      spdlog::set_default_logger(old);
      ASSERT_TRUE(split.ok()) << fm.name << ": " << split.error();
      EXPECT_EQ(log.str().find("segments=") != std::string::npos, fm.split) << fm.name << "\n" << log.str();
      // The segments' starts estimated from the packets held: no second binning pass.
      EXPECT_EQ(log.str().find("binning the segments again"), std::string::npos) << fm.name;
      EXPECT_EQ(split->bins, one->bins) << fm.name;
      // Exact equality: the segments' lengths must add up to the same number of samples as the
      // single pass, without a frame lost or doubled at a cut.
      EXPECT_EQ(split->duration, one->duration) << fm.name;
      EXPECT_EQ(bits(split->min), bits(one->min)) << fm.name << " " << bins;
      EXPECT_EQ(bits(split->max), bits(one->max)) << fm.name << " " << bins;
    }
  }
}

// A playlist or list under a recording's name must not make the decoder read the other
// recording it names, nor reach out to the address it names.
TEST_F(DecodeTest, PlaylistsUnderAudioNamesAreRefused) {
  TempDir d;
  // The named recording is real and decodable, so a decoder that followed a playlist to it would
  // succeed and fail the test, instead of erring for some unrelated reason.
  const std::string other = d.file("other-case.mp3");
  ASSERT_TRUE(testing::make_audio("sine=frequency=440:sample_rate=8000:duration=2", {"-c:a", "libmp3lame"}, other));
  zel::testing::ConnectionTrap trap;
  // Each file points either at the recording beside it or at the address of `trap`.
  for (const auto& trap_file : zel::testing::write_playlist_traps(d.path(), other, trap.url("a.mp3"))) {
    auto m = mix_decode(trap_file.string(), 100);
    ASSERT_FALSE(m.ok()) << trap_file << " gave peaks of " << m->duration << " s";
    // The text shows that the refusal happened while probing, because of the container, and not
    // later when opening what the list names.
    EXPECT_THAT(m.error(), StartsWith("Failed to probe format: unsupported container ")) << trap_file;
    auto c = channel_decode(trap_file.string(), 0, 100);
    ASSERT_FALSE(c.ok()) << trap_file;
    EXPECT_THAT(c.error(), StartsWith("Probe failed: unsupported container ")) << trap_file;
  }
  // Read after the loop, so it covers both decoders on each of the files.
  EXPECT_EQ(trap.connections(), 0);
}

}  // namespace
}  // namespace zel::peaks
