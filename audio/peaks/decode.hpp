// Peak binning and the two single-file decoders (mix of all channels, one channel).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/peaks.hpp"
#include "model/result.hpp"

namespace zel::peaks {

inline constexpr int64_t kMinBins = 100;
inline constexpr int64_t kMaxBins = 20000;
inline constexpr int64_t kMixDefaultBins = 4000;
inline constexpr int64_t kChannelDefaultBins = 2000;

// A given maximum clamped to [100, 20000]; an absent one gives `fallback`.
int64_t bin_target(std::optional<int64_t> max_bins, int64_t fallback);

struct BinnedPeaks {
  std::vector<float> min;
  std::vector<float> max;
};

// Splits `mono` into `bins` stretches of n / bins samples (at least 1); the tail past
// bins * spb falls in no bin, and bins past the end of a short stream hold 0 and 0.
BinnedPeaks bin_peaks(const std::vector<float>& mono, int64_t bins);

// True when the first 12 bytes say RIFF/AVI (a video container the decoder refuses). A file that
// cannot be read that far is not refused here.
bool is_riff_avi(const std::string& path);

// Bins a stream as it arrives, for every samples-per-bin value in [spb_lo, spb_hi] at once, so
// that the stream need not be held: the value that the final length fixes is picked at the end.
// The result equals bin_peaks over the whole stream, or nullopt when the final length's value
// lies outside the range. Each sample is looked at once: the stream is cut at every bin edge of
// every candidate, and each stretch's extremes are folded into the candidates at its end.
//
// A binner may also start at sample `start` of a longer stream, to bin one stretch of it: its
// `finish_segment` then answers the bins that stretch touches, the first and last maybe only in
// part, and join_segments folds the stretches of the whole stream back into its bins.
class StreamBinner {
 public:
  StreamBinner(int64_t bins, int64_t spb_lo, int64_t spb_hi, int64_t start = 0);
  void push(float v) { push_block(&v, 1); }
  void push_block(const float* values, size_t count);
  // The samples seen so far, counted from the start of the whole stream.
  int64_t size() const { return n_; }
  std::optional<BinnedPeaks> finish();

  struct Segment {
    int64_t first_bin = 0;
    BinnedPeaks part;  // bins first_bin, first_bin + 1, ... as far as this stretch reached
  };
  // The bins this stretch touched for samples-per-bin value `spb`, or nullopt when `spb` lies
  // outside the range.
  std::optional<Segment> finish_segment(int64_t spb);

 private:
  struct Candidate {
    int64_t spb;
    int64_t first_bin = 0;
    int64_t bin = 0;
    int64_t edge = 0;  // where its current bin ends, in samples from the start
    float lo = 1.0f;
    float hi = -1.0f;
    BinnedPeaks out;
  };
  void close_stretch();

  int64_t bins_;
  int64_t n_ = 0;
  int64_t next_edge_ = 0;  // the nearest edge of any candidate still binning; 0 when none
  float lo_ = 1.0f;        // extremes of the stretch since the last edge
  float hi_ = -1.0f;
  std::vector<Candidate> cands_;
};

// The bins of a whole stream from the stretches of it in stream order, each binned with the same
// samples-per-bin value; a bin that two stretches share takes the extremes of both, as one scan
// over the stream would.
BinnedPeaks join_segments(const std::vector<StreamBinner::Segment>& segments, int64_t bins);

// Decodes the whole file and averages its channels into one stream.
Result<WaveformPeaksDto> mix_decode(const std::string& path, std::optional<int64_t> max_bins);

// Decodes the whole file and keeps channel max(0, channel_index).
Result<WaveformPeaksDto> channel_decode(const std::string& path, int32_t channel_index,
                                        std::optional<int64_t> max_bins);

}  // namespace zel::peaks
