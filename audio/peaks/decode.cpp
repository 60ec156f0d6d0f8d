// Peak binning, and the two single-file decoders handed to the decoder module.
#include "audio/peaks/decode.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "audio/peaks/decoder.hpp"
#include "jobs/runtime.hpp"

namespace zel::peaks {

int64_t bin_target(std::optional<int64_t> max_bins, int64_t fallback) {
  if (!max_bins) return fallback;
  return std::clamp(*max_bins, kMinBins, kMaxBins);
}

BinnedPeaks bin_peaks(const std::vector<float>& mono, int64_t bins) {
  BinnedPeaks out;
  if (bins <= 0) return out;
  out.min.reserve(static_cast<size_t>(bins));
  out.max.reserve(static_cast<size_t>(bins));
  const int64_t n = static_cast<int64_t>(mono.size());
  const int64_t spb = std::max<int64_t>(1, n / bins);
  const float* data = mono.data();
  for (int64_t i = 0; i < bins; ++i) {
    const int64_t start = i * spb;
    const int64_t end = std::min(n, start + spb);
    if (start >= end) {
      out.min.push_back(0.0f);
      out.max.push_back(0.0f);
      continue;
    }
    float lo = 1.0f;
    float hi = -1.0f;
    for (int64_t k = start; k < end; ++k) {
      const float v = data[k];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    out.min.push_back(lo);
    out.max.push_back(hi);
  }
  return out;
}

StreamBinner::StreamBinner(int64_t bins, int64_t spb_lo, int64_t spb_hi, int64_t start) : bins_(bins), n_(start) {
  for (int64_t spb = std::max<int64_t>(1, spb_lo); spb <= spb_hi; ++spb) {
    Candidate c;
    c.spb = spb;
    c.first_bin = start / spb;
    c.bin = c.first_bin;
    c.edge = (c.bin + 1) * spb;
    if (start == 0) {
      c.out.min.reserve(static_cast<size_t>(bins));
      c.out.max.reserve(static_cast<size_t>(bins));
    }
    if (bins_ > 0 && c.bin < bins_ && (next_edge_ == 0 || c.edge < next_edge_)) next_edge_ = c.edge;
    cands_.push_back(std::move(c));
  }
}

// The stream has reached `next_edge_`: the stretch's extremes go into every candidate (in
// stream order, so ties between equal values resolve as a sample-by-sample scan would), and
// the candidates whose bin ends here close it.
void StreamBinner::close_stretch() {
  int64_t nearest = 0;
  for (Candidate& c : cands_) {
    if (c.bin >= bins_) continue;  // the tail past bins * spb falls in no bin
    c.lo = lo_ < c.lo ? lo_ : c.lo;
    c.hi = hi_ > c.hi ? hi_ : c.hi;
    if (c.edge == next_edge_) {
      c.out.min.push_back(c.lo);
      c.out.max.push_back(c.hi);
      c.lo = 1.0f;
      c.hi = -1.0f;
      ++c.bin;
      c.edge += c.spb;
      if (c.bin >= bins_) continue;
    }
    if (nearest == 0 || c.edge < nearest) nearest = c.edge;
  }
  next_edge_ = nearest;
  lo_ = 1.0f;
  hi_ = -1.0f;
}

void StreamBinner::push_block(const float* values, size_t count) {
  size_t i = 0;
  while (i < count && next_edge_ > 0) {
    const size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count - i), next_edge_ - n_));
    float lo = lo_;
    float hi = hi_;
    for (size_t k = i, end = i + take; k < end; ++k) {
      const float v = values[k];
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
    lo_ = lo;
    hi_ = hi;
    i += take;
    n_ += static_cast<int64_t>(take);
    if (n_ == next_edge_) close_stretch();
  }
  n_ += static_cast<int64_t>(count - i);  // past every candidate's last bin
}

std::optional<StreamBinner::Segment> StreamBinner::finish_segment(int64_t spb) {
  for (Candidate& c : cands_) {
    if (c.spb != spb) continue;
    Segment seg{c.first_bin, std::move(c.out)};
    // The bin still open takes the stretch since the last edge; one that no sample reached
    // holds the starting extremes, which leave a join unchanged.
    if (c.bin < bins_) {
      seg.part.min.push_back(lo_ < c.lo ? lo_ : c.lo);
      seg.part.max.push_back(hi_ > c.hi ? hi_ : c.hi);
    }
    return seg;
  }
  return std::nullopt;
}

BinnedPeaks join_segments(const std::vector<StreamBinner::Segment>& segments, int64_t bins) {
  BinnedPeaks out;
  if (bins <= 0) return out;
  out.min.assign(static_cast<size_t>(bins), 1.0f);
  out.max.assign(static_cast<size_t>(bins), -1.0f);
  for (const auto& seg : segments) {
    for (size_t i = 0; i < seg.part.min.size(); ++i) {
      const int64_t b = seg.first_bin + static_cast<int64_t>(i);
      if (b < 0 || b >= bins) continue;
      float& lo = out.min[static_cast<size_t>(b)];
      float& hi = out.max[static_cast<size_t>(b)];
      lo = seg.part.min[i] < lo ? seg.part.min[i] : lo;
      hi = seg.part.max[i] > hi ? seg.part.max[i] : hi;
    }
  }
  return out;
}

std::optional<BinnedPeaks> StreamBinner::finish() {
  if (bins_ <= 0) return BinnedPeaks{};
  const int64_t spb = std::max<int64_t>(1, n_ / bins_);
  for (Candidate& c : cands_) {
    if (c.spb != spb) continue;
    // Only a stream shorter than the bin count leaves bins without samples (spb is then 1).
    while (static_cast<int64_t>(c.out.min.size()) < bins_) {
      c.out.min.push_back(0.0f);
      c.out.max.push_back(0.0f);
    }
    return std::move(c.out);
  }
  return std::nullopt;
}

Result<WaveformPeaksDto> mix_decode(const std::string& path, std::optional<int64_t> max_bins) {
  ZEL_TRY(d, decoder());
  return d->mix(path, bin_target(max_bins, kMixDefaultBins), &runtime::spawn_blocking);
}

Result<WaveformPeaksDto> channel_decode(const std::string& path, int32_t channel_index,
                                        std::optional<int64_t> max_bins) {
  ZEL_TRY(d, decoder());
  return d->channel(path, channel_index, bin_target(max_bins, kChannelDefaultBins));
}

// True when the first 12 bytes say RIFF/AVI. A file that cannot be read that far is not refused here.
bool is_riff_avi(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[12];
  size_t got = 0;
  while (got < sizeof head) {
    ssize_t r = ::read(fd, head + got, sizeof head - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  return got == sizeof head && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0;
}

}  // namespace zel::peaks
