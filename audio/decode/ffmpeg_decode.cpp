// Decoding one audio file into a mono stream with the FFmpeg libraries.
#include "audio/decode/ffmpeg_decode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <spdlog/spdlog.h>

#include "audio/peaks/decode.hpp"
#include "model/cpus.hpp"
#include "model/io_error.hpp"
#include "model/media_formats.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

namespace zel::peaks {

namespace {

enum class Kind { Mix, Channel };

struct Texts {
  const char* avi;
  const char* open;
  const char* probe;
  const char* no_track;
  const char* no_layout;
  const char* decoder;
  const char* decode;
  const char* reset;
  const char* read;
  const char* no_samples;
};

constexpr Texts kMixTexts{
    "AVI video files are not supported for waveform. Use WAV, MP3, M4A, or TRM, or extract audio first.",
    "Failed to open audio: ",
    "Failed to probe format: ",
    "No audio track with sample rate",
    "Unknown channels",
    "Failed to create decoder: ",
    "Decode error: ",
    "Decoder reset required",
    "Error reading packet: ",
    "No audio samples decoded"};

constexpr Texts kChannelTexts{"AVI not supported for per-channel waveform",
                              "Failed to open: ",
                              "Probe failed: ",
                              "No audio track",
                              "No channels",
                              "Decoder: ",
                              "Decode: ",
                              "Decoder reset",
                              "Read error: ",
                              "No samples"};

using Clock = std::chrono::steady_clock;

int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

std::string av_message(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, buf, sizeof buf) < 0) return "error " + std::to_string(code);
  return buf;
}

// The file behind the demuxer's I/O: a plain descriptor read through a 64 KiB buffer.
struct FdSource {
  int fd = -1;
  ~FdSource() {
    if (fd >= 0) ::close(fd);
  }
};

int fd_read(void* opaque, uint8_t* buf, int size) {
  auto* src = static_cast<FdSource*>(opaque);
  for (;;) {
    ssize_t r = ::read(src->fd, buf, static_cast<size_t>(size));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return AVERROR(errno);
    if (r == 0) return AVERROR_EOF;
    return static_cast<int>(r);
  }
}

int64_t fd_seek(void* opaque, int64_t offset, int whence) {
  auto* src = static_cast<FdSource*>(opaque);
  if (whence == AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(src->fd, &st) != 0) return AVERROR(errno);
    return st.st_size;
  }
  whence &= ~AVSEEK_FORCE;
  off_t r = ::lseek(src->fd, offset, whence);
  return r < 0 ? AVERROR(errno) : r;
}

constexpr int kIoBufferSize = 64 * 1024;

// The decoder reads one file through its own descriptor and opens nothing else.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

struct IoDeleter {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct FormatDeleter {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// An open file with its first audio track's decoder ready. Members end in reverse order: the
// decoder, the demuxer, its I/O and last the descriptor they read.
struct Opened {
  std::unique_ptr<FdSource> src;
  std::unique_ptr<AVIOContext, IoDeleter> io;
  std::unique_ptr<AVFormatContext, FormatDeleter> fmt;
  std::unique_ptr<AVCodecContext, CodecDeleter> dec;
  int stream_index = -1;
  int channels = 0;
  int sample_rate = 0;
};

Result<Opened> open_decoder(const Texts& t, const std::string& path) {
  Opened o;
  o.src = std::make_unique<FdSource>();
  o.src->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (o.src->fd < 0) return err(t.open + os_error_text(errno));

  auto* io_buf = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (io_buf == nullptr) return err(std::string(t.probe) + av_message(AVERROR(ENOMEM)));
  o.io.reset(avio_alloc_context(io_buf, kIoBufferSize, 0, o.src.get(), fd_read, nullptr, fd_seek));
  if (!o.io) {
    av_free(io_buf);
    return err(std::string(t.probe) + av_message(AVERROR(ENOMEM)));
  }

  AVFormatContext* raw_fmt = avformat_alloc_context();
  if (raw_fmt == nullptr) return err(std::string(t.probe) + av_message(AVERROR(ENOMEM)));
  raw_fmt->pb = o.io.get();
  raw_fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The container is recognised here first, so that a playlist or list saved under an audio
  // name is refused before its demuxer could open the files or addresses it names.
  const AVInputFormat* container = nullptr;
  if (int r = av_probe_input_buffer2(o.io.get(), &container, path.c_str(), nullptr, 0, 0); r < 0) {
    avformat_free_context(raw_fmt);
    return err(t.probe + av_message(r));
  }
  if (container == nullptr || av_match_list(container->name, kMediaContainers, ',') <= 0) {
    const std::string name = container != nullptr ? container->name : "unknown";
    avformat_free_context(raw_fmt);
    return err(std::string(t.probe) + "unsupported container " + name);
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", kMediaProtocols, 0);
  av_dict_set(&options, "format_whitelist", kMediaContainers, 0);
  raw_fmt->io_open = refuse_nested_open;
  // The name is passed only as the extension hint; the bytes come through `io`.
  int opened = avformat_open_input(&raw_fmt, path.c_str(), container, &options);
  av_dict_free(&options);
  if (opened < 0) return err(t.probe + av_message(opened));
  o.fmt.reset(raw_fmt);
  AVFormatContext* fmt = o.fmt.get();
  if (int r = avformat_find_stream_info(fmt, nullptr); r < 0) return err(t.probe + av_message(r));

  int stream_index = -1;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* par = fmt->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0) {
      stream_index = static_cast<int>(i);
      break;
    }
  }
  if (stream_index < 0) return err(t.no_track);
  const AVCodecParameters* par = fmt->streams[stream_index]->codecpar;
  if (par->ch_layout.nb_channels <= 0) return err(t.no_layout);
  o.stream_index = stream_index;
  o.channels = par->ch_layout.nb_channels;
  o.sample_rate = par->sample_rate;

  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (codec == nullptr) return err(std::string(t.decoder) + "unsupported codec " + avcodec_get_name(par->codec_id));
  o.dec.reset(avcodec_alloc_context3(codec));
  if (!o.dec) return err(t.decoder + av_message(AVERROR(ENOMEM)));
  if (int r = avcodec_parameters_to_context(o.dec.get(), par); r < 0) return err(t.decoder + av_message(r));
  if (int r = avcodec_open2(o.dec.get(), codec, nullptr); r < 0) return err(t.decoder + av_message(r));
  return o;
}

// Interleaved 32-bit floats from one decoded frame: signed integers scaled by 2^-(bits-1),
// unsigned ones scaled the same way and lowered by 1.0, doubles narrowed, floats unchanged.
// Nothing is clamped.
template <class T>
float to_float(T v);
template <>
float to_float<uint8_t>(uint8_t v) {
  return static_cast<float>(static_cast<double>(v) * (1.0 / 128.0) - 1.0);
}
template <>
float to_float<int16_t>(int16_t v) {
  return static_cast<float>(static_cast<double>(v) * (1.0 / 32768.0));
}
template <>
float to_float<int32_t>(int32_t v) {
  return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
}
template <>
float to_float<int64_t>(int64_t v) {
  return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0));
}
template <>
float to_float<float>(float v) {
  return v;
}
template <>
float to_float<double>(double v) {
  return static_cast<float>(v);
}

// One decoded frame straight to the mono stream, each sample read once: the average of all
// channels (summed in channel order from 0, then divided by the count) or one channel alone.
template <class T>
void frame_to_mono(const AVFrame* frame, int channels, bool planar, int channel, bool mix, std::vector<float>& out) {
  const size_t frames = static_cast<size_t>(frame->nb_samples);
  out.resize(frames);
  float* dst = out.data();
  const size_t step = planar ? 1 : static_cast<size_t>(channels);
  if (!mix) {
    const T* src = planar ? reinterpret_cast<const T*>(frame->extended_data[channel])
                          : reinterpret_cast<const T*>(frame->extended_data[0]) + channel;
    for (size_t f = 0; f < frames; ++f) dst[f] = to_float<T>(src[f * step]);
    return;
  }
  const float count = static_cast<float>(channels);
  if (!planar) {
    const T* src = reinterpret_cast<const T*>(frame->extended_data[0]);
    for (size_t f = 0; f < frames; ++f, src += step) {
      float sum = 0.0f;
      for (int c = 0; c < channels; ++c) sum += to_float<T>(src[c]);
      dst[f] = sum / count;
    }
    return;
  }
  // Planar: the channels are added plane by plane, which keeps the per-sample order of sums.
  for (size_t f = 0; f < frames; ++f) dst[f] = 0.0f;
  for (int c = 0; c < channels; ++c) {
    const T* src = reinterpret_cast<const T*>(frame->extended_data[c]);
    for (size_t f = 0; f < frames; ++f) dst[f] += to_float<T>(src[f]);
  }
  for (size_t f = 0; f < frames; ++f) dst[f] /= count;
}

bool convert_frame(const AVFrame* frame, int channel, bool mix, std::vector<float>& out) {
  const auto fmt = static_cast<AVSampleFormat>(frame->format);
  const int channels = frame->ch_layout.nb_channels;
  if (channels <= 0 || channel >= channels) return false;
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
      frame_to_mono<uint8_t>(frame, channels, planar, channel, mix, out);
      return true;
    case AV_SAMPLE_FMT_S16:
      frame_to_mono<int16_t>(frame, channels, planar, channel, mix, out);
      return true;
    case AV_SAMPLE_FMT_S32:
      frame_to_mono<int32_t>(frame, channels, planar, channel, mix, out);
      return true;
    case AV_SAMPLE_FMT_S64:
      frame_to_mono<int64_t>(frame, channels, planar, channel, mix, out);
      return true;
    case AV_SAMPLE_FMT_FLT:
      frame_to_mono<float>(frame, channels, planar, channel, mix, out);
      return true;
    case AV_SAMPLE_FMT_DBL:
      frame_to_mono<double>(frame, channels, planar, channel, mix, out);
      return true;
    default:
      return false;
  }
}

// The length the container announces for the stream, in frames, or 0 when it gives none.
int64_t expected_frames(const AVFormatContext* fmt, const AVStream* st, int sample_rate) {
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
    return av_rescale_q(st->duration, st->time_base, AVRational{1, sample_rate});
  }
  if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) {
    return av_rescale_q(fmt->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, sample_rate});
  }
  return 0;
}

// How far the real length may lie from the announced one (encoder delay and padding) while
// the stream is still binned on the fly.
constexpr int64_t kLengthSlack = 16384;
constexpr int64_t kMaxCandidates = 32;

// The samples-per-bin values tracked on the fly for a stream of about `expected` samples.
std::pair<int64_t, int64_t> spb_candidates(int64_t expected, int64_t bins) {
  int64_t lo = std::max<int64_t>(1, (expected - kLengthSlack) / bins);
  int64_t hi = std::max<int64_t>(1, (expected + kLengthSlack) / bins);
  const int64_t mid = std::max<int64_t>(1, expected / bins);
  if (hi - lo + 1 > kMaxCandidates) {
    lo = std::max<int64_t>(1, mid - kMaxCandidates / 2);
    hi = lo + kMaxCandidates - 1;
  }
  return {lo, hi};
}

// A long file is mixed in segments side by side: one pass over the packets alone (cheap next to
// decoding) notes where they lie, then each segment's decoder jumps to a little before its first
// packet, decodes the packets before it only to settle, and bins its own into its own stretch of
// the bins. Segments are known by the byte places of their packets, not by time stamps, which a
// demuxer may only estimate after a jump.

// Every kMarkEvery-th packet's place is kept from the scan; segments start on them.
constexpr int64_t kMarkEvery = 16;
// Packets decoded and thrown away before a segment's first one, so that the decoder's state
// (block overlap, bit reservoir) is what a decode from the start has there; a multiple of kMarkEvery.
constexpr int64_t kPreroll = 64;
// Packets past a segment's end that it decodes as well, to compare with the next segment's own.
constexpr int64_t kOverlap = 8;
constexpr int64_t kMinSegmentSeconds = 60;
constexpr unsigned kMaxSegments = 16;
// A file whose packets carry trimming data on more packets than this is decoded in one pass.
constexpr size_t kMaxTrimmedPackets = 64;

// Demuxers whose packets keep their byte places across a jump, and codecs whose decoder depends
// only on the last few packets and gives one frame per packet: PCM, the lossless ones, MPEG
// audio and AAC-LC.
bool restarts_cleanly(const Opened& o) {
  const AVCodecContext* dec = o.dec.get();
  const AVCodecParameters* par = o.fmt->streams[o.stream_index]->codecpar;
  if (dec->codec == nullptr || (dec->codec->capabilities & AV_CODEC_CAP_DELAY) != 0) return false;
  if (av_match_list(o.fmt->iformat->name, "wav,mp3,aac,flac,mov", ',') <= 0) return false;
  const AVCodecID id = par->codec_id;
  if (id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT) return true;
  switch (id) {
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
      return true;
    case AV_CODEC_ID_AAC:
      return par->profile == FF_PROFILE_AAC_LOW;
    default:
      return false;
  }
}

struct Mark {
  int64_t pos;     // byte place of the packet
  int64_t ts;      // its decoding time stamp (presentation one when absent) in the stream's time base
  int64_t sample;  // samples the packets before it are expected to give
};

struct Scan {
  std::vector<Mark> marks;  // packets 0, kMarkEvery, 2 kMarkEvery, ...
  int64_t packets = 0;
  int64_t samples = 0;  // expected in all
  // The trimming data (skip at the start, padding at the end) of the packets that carry it, as
  // the demuxer gives it on a pass from the start.
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> trims;
};

std::optional<Scan> scan_packets(const std::string& path, int stream_index, int sample_rate) {
  auto opened = open_decoder(kMixTexts, path);
  if (!opened.ok() || opened->stream_index != stream_index) return std::nullopt;
  AVFormatContext* fmt = opened->fmt.get();
  const AVStream* st = fmt->streams[stream_index];
  std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
  if (!pkt) return std::nullopt;
  Scan s;
  int64_t pending_skip = 0;
  for (;;) {
    const int r = av_read_frame(fmt, pkt.get());
    if (r == AVERROR_EOF) break;
    if (r < 0) return std::nullopt;
    std::unique_ptr<AVPacket, decltype(&av_packet_unref)> held(pkt.get(), &av_packet_unref);
    if (pkt->stream_index != stream_index) continue;
    if (pkt->pos < 0) return std::nullopt;
    if (s.packets % kMarkEvery == 0) {
      s.marks.push_back(Mark{pkt->pos, pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts, s.samples});
    }
    int64_t out = pkt->duration > 0 ? av_rescale_q(pkt->duration, st->time_base, AVRational{1, sample_rate}) : 0;
    size_t size = 0;
    const uint8_t* trim = av_packet_get_side_data(pkt.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
    int64_t padding = 0;
    if (trim != nullptr) {
      if (s.trims.size() >= kMaxTrimmedPackets) return std::nullopt;
      s.trims.emplace_back(s.packets, std::vector<uint8_t>(trim, trim + size));
      if (size >= 10) {
        pending_skip = AV_RL32(trim);
        padding = AV_RL32(trim + 4);
      }
    }
    const int64_t skipped = std::min(pending_skip, out);
    pending_skip -= skipped;
    s.samples += std::max<int64_t>(0, out - skipped - padding);
    ++s.packets;
  }
  return s;
}

// Makes a packet's trimming data what the pass from the start saw on it: a jump can make the
// demuxer take a packet for the first one, or miss the end of the stream.
bool match_trim(AVPacket* pkt, const Scan& scan, int64_t index) {
  const std::vector<uint8_t>* want = nullptr;
  for (const auto& [i, bytes] : scan.trims) {
    if (i == index) want = &bytes;
  }
  size_t size = 0;
  uint8_t* have = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
  if (want == nullptr) {
    if (have != nullptr) std::memset(have, 0, size);
    return true;
  }
  if (have == nullptr || size != want->size()) have = av_packet_new_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, want->size());
  if (have == nullptr) return false;
  std::memcpy(have, want->data(), want->size());
  return true;
}

struct SegmentPlan {
  int64_t first = 0;  // packets [first, end)
  int64_t end = 0;
  int64_t start_sample = 0;
  bool last = false;
};

struct SegmentOut {
  bool ok = false;
  int64_t kept = 0;
  std::vector<float> head;  // what this segment made of its first kOverlap packets
  std::vector<float> tail;  // and of the next segment's first kOverlap packets
  std::optional<StreamBinner> binner;
};

void decode_segment(const std::string& path, const Scan& scan, const SegmentPlan& plan, int stream_index,
                    int64_t bins, std::pair<int64_t, int64_t> spb, SegmentOut& out) {
  auto opened = open_decoder(kMixTexts, path);
  if (!opened.ok() || opened->stream_index != stream_index) return;
  AVFormatContext* fmt = opened->fmt.get();
  AVCodecContext* dec = opened->dec.get();
  int64_t from = 0;
  if (plan.first > 0) {
    from = plan.first - kPreroll;
    // One mark earlier still, for demuxers that find their footing a frame or two after a jump.
    const Mark& land = scan.marks[static_cast<size_t>(std::max<int64_t>(0, from - kMarkEvery) / kMarkEvery)];
    int r = -1;
    if ((fmt->iformat->flags & AVFMT_NO_BYTE_SEEK) == 0) {
      r = av_seek_frame(fmt, stream_index, land.pos, AVSEEK_FLAG_BYTE);
    } else if (land.ts != AV_NOPTS_VALUE) {
      r = av_seek_frame(fmt, stream_index, land.ts, AVSEEK_FLAG_BACKWARD);
    }
    if (r < 0) return;
    avcodec_flush_buffers(dec);
  }
  const int64_t from_pos = scan.marks[static_cast<size_t>(from / kMarkEvery)].pos;
  const int64_t stop = plan.last ? scan.packets : plan.end + kOverlap;
  out.binner.emplace(bins, spb.first, spb.second, plan.start_sample);

  std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!pkt || !frame) return;
  std::vector<float> block;
  // The frames of packet `index`; false when the segment cannot be trusted.
  auto take_frames = [&](int64_t index) -> bool {
    for (;;) {
      const int r = avcodec_receive_frame(dec, frame.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      // Faults while settling are expected after a jump; later ones are the one pass's to report.
      if (r < 0) return index < plan.first;
      const bool converted = convert_frame(frame.get(), 0, true, block);
      av_frame_unref(frame.get());
      if (!converted) return false;
      if (index < plan.first) continue;
      if (index < plan.end) {
        out.binner->push_block(block.data(), block.size());
        out.kept += static_cast<int64_t>(block.size());
        if (plan.first > 0 && index < plan.first + kOverlap) out.head.insert(out.head.end(), block.begin(), block.end());
      } else {
        out.tail.insert(out.tail.end(), block.begin(), block.end());
      }
    }
  };

  int64_t index = -1;
  for (;;) {
    const int r = av_read_frame(fmt, pkt.get());
    if (r == AVERROR_EOF) break;
    if (r < 0) return;
    std::unique_ptr<AVPacket, decltype(&av_packet_unref)> held(pkt.get(), &av_packet_unref);
    if (pkt->stream_index != stream_index) continue;
    if (index < 0) {
      if (pkt->pos >= 0 && pkt->pos < from_pos) continue;
      if (pkt->pos != from_pos) return;
      index = from;
    } else {
      ++index;
    }
    if (index >= stop) break;
    if (index % kMarkEvery == 0 && scan.marks[static_cast<size_t>(index / kMarkEvery)].pos != pkt->pos) return;
    if (!match_trim(pkt.get(), scan, index)) return;
    const int sent = avcodec_send_packet(dec, pkt.get());
    if (sent < 0 && sent != AVERROR(EAGAIN) && index >= plan.first) return;
    if (!take_frames(index)) return;
  }
  if (plan.last) {
    if (index != scan.packets - 1) return;
    if (const int r = avcodec_send_packet(dec, nullptr); r < 0 && r != AVERROR_EOF) return;
    if (!take_frames(index)) return;
  } else if (index < stop) {
    return;
  }
  out.ok = true;
}

// Runs the segments on the blocking pool, this thread taking its share. Each worker claims the
// next segment until none is left, so a worker that starts late, when the pool is busy, finds
// nothing to do and the wait never depends on a queued one.
std::vector<SegmentOut> run_segments(const std::string& path, std::shared_ptr<const Scan> scan,
                                     const std::vector<SegmentPlan>& plans, int stream_index, int64_t bins,
                                     std::pair<int64_t, int64_t> spb, SpawnBlocking spawn) {
  struct Shared {
    std::string path;
    std::shared_ptr<const Scan> scan;
    std::vector<SegmentPlan> plans;
    int stream_index;
    int64_t bins;
    std::pair<int64_t, int64_t> spb;
    std::atomic<size_t> next{0};
    std::mutex mu;
    std::condition_variable cv;
    size_t done = 0;
    std::vector<SegmentOut> outs;
  };
  auto sh = std::make_shared<Shared>();
  sh->path = path;
  sh->scan = std::move(scan);
  sh->plans = plans;
  sh->stream_index = stream_index;
  sh->bins = bins;
  sh->spb = spb;
  sh->outs.resize(plans.size());
  auto work = [sh] {
    for (;;) {
      const size_t i = sh->next.fetch_add(1);
      if (i >= sh->plans.size()) return;
      try {
        decode_segment(sh->path, *sh->scan, sh->plans[i], sh->stream_index, sh->bins, sh->spb, sh->outs[i]);
      } catch (...) {
        sh->outs[i].ok = false;
      }
      std::lock_guard<std::mutex> lk(sh->mu);
      ++sh->done;
      sh->cv.notify_all();
    }
  };
  for (size_t i = 1; i < plans.size(); ++i) spawn(work);
  work();
  std::unique_lock<std::mutex> lk(sh->mu);
  sh->cv.wait(lk, [&] { return sh->done == sh->plans.size(); });
  return std::move(sh->outs);
}

// Every segment decoded, and each one's decoder made of the next segment's first packets
// exactly what that segment's own decoder made of them after settling.
bool segments_agree(const std::vector<SegmentOut>& outs) {
  for (size_t i = 0; i < outs.size(); ++i) {
    if (!outs[i].ok) return false;
    if (i == 0) continue;
    const auto& a = outs[i - 1].tail;
    const auto& b = outs[i].head;
    if (b.empty() || a.size() != b.size() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) != 0) {
      return false;
    }
  }
  return true;
}

struct SplitPeaks {
  int64_t samples = 0;
  unsigned segments = 0;
  BinnedPeaks peaks;
};

// The peaks of a long file from segments decoded side by side, equal to one pass's; nullopt
// when the file is short, its codec does not restart cleanly, or any segment is in doubt.
std::optional<SplitPeaks> mix_in_segments(const std::string& path, int64_t bins, const Opened& first,
                                          int64_t expected, SpawnBlocking spawn) {
  if (!restarts_cleanly(first) || expected <= 0) return std::nullopt;
  const int64_t by_length = expected / (kMinSegmentSeconds * first.sample_rate);
  const int64_t count = std::min<int64_t>({usable_cpus(), kMaxSegments, by_length});
  if (count < 2) return std::nullopt;
  auto scanned = scan_packets(path, first.stream_index, first.sample_rate);
  if (!scanned) return std::nullopt;
  auto scan = std::make_shared<const Scan>(std::move(*scanned));

  const int64_t marks = static_cast<int64_t>(scan->marks.size());
  std::vector<SegmentPlan> plans;
  for (int64_t k = 0; k < count; ++k) {
    SegmentPlan p;
    p.first = (k * marks / count) * kMarkEvery;
    if (k > 0 && (p.first < kPreroll + kMarkEvery || p.first - plans.back().first <= kPreroll + kOverlap)) {
      return std::nullopt;
    }
    p.start_sample = scan->marks[static_cast<size_t>(p.first / kMarkEvery)].sample;
    if (k > 0) plans.back().end = p.first;
    plans.push_back(p);
  }
  plans.back().end = scan->packets;
  plans.back().last = true;
  if (plans.back().end - plans.back().first <= kOverlap) return std::nullopt;

  auto spb = spb_candidates(scan->samples, bins);
  auto outs = run_segments(path, scan, plans, first.stream_index, bins, spb, spawn);
  if (!segments_agree(outs)) return std::nullopt;

  // Where each segment really starts, now that the ones before it have been counted.
  bool estimates_held = true;
  int64_t n = 0;
  std::vector<int64_t> kept;
  for (size_t k = 0; k < plans.size(); ++k) {
    if (plans[k].start_sample != n) estimates_held = false;
    plans[k].start_sample = n;
    kept.push_back(outs[k].kept);
    n += outs[k].kept;
  }
  if (n < bins) return std::nullopt;
  const int64_t exact = n / bins;
  if (!estimates_held || exact < spb.first || exact > spb.second) {
    spdlog::debug("[zel:waveform] segment estimates missed for file={}; binning the segments again", path);
    spb = {exact, exact};
    outs = run_segments(path, scan, plans, first.stream_index, bins, spb, spawn);
    if (!segments_agree(outs)) return std::nullopt;
    for (size_t k = 0; k < plans.size(); ++k) {
      if (outs[k].kept != kept[k]) return std::nullopt;
    }
  }
  std::vector<StreamBinner::Segment> parts;
  for (auto& out : outs) {
    auto part = out.binner->finish_segment(exact);
    if (!part) return std::nullopt;
    parts.push_back(std::move(*part));
  }
  return SplitPeaks{n, static_cast<unsigned>(count), join_segments(parts, bins)};
}

// `hold`: keep the whole stream and bin it at the end (when the announced length is missing
// or proved wrong); otherwise bin on the fly.
Result<WaveformPeaksDto> decode_file(Kind kind, const std::string& path, int32_t channel_index, int64_t bins,
                                     bool hold, SpawnBlocking spawn = nullptr) {
  const Texts& t = kind == Kind::Mix ? kMixTexts : kChannelTexts;
  // The libraries' own console chatter adds nothing to the texts returned here.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  const auto t0 = Clock::now();
  if (kind == Kind::Mix) {
    spdlog::info("[zel:waveform] mix_decode begin file={} bins_target={}", path, bins);
  } else {
    spdlog::info("[zel:waveform] channel_decode begin file={} channel_index={} bins_target={}", path, channel_index,
                 bins);
  }

  if (is_riff_avi(path)) return err(t.avi);

  ZEL_TRY(opened, open_decoder(t, path));
  AVFormatContext* const fmt = opened.fmt.get();
  AVCodecContext* const dec = opened.dec.get();
  const int stream_index = opened.stream_index;
  const int channels = opened.channels;
  const int sample_rate = opened.sample_rate;
  const AVCodecParameters* par = fmt->streams[stream_index]->codecpar;

  const int channel = std::max<int32_t>(0, channel_index);
  if (kind == Kind::Channel && channel >= channels) {
    return err("Channel index " + std::to_string(channel_index) + " out of range (" + std::to_string(channels) +
               " channels)");
  }
  if (kind == Kind::Mix) {
    spdlog::info("[zel:waveform] mix_decode track ready sample_rate_hz={} channels={} setup_ms={}", sample_rate,
                 par->ch_layout.nb_channels, ms_since(t0));
  } else {
    spdlog::info("[zel:waveform] channel_decode track sample_rate_hz={} channels={} setup_ms={}", sample_rate,
                 par->ch_layout.nb_channels, ms_since(t0));
  }

  const auto t_decode = Clock::now();
  const int64_t expected = expected_frames(fmt, fmt->streams[stream_index], sample_rate);
  if (kind == Kind::Mix && !hold && spawn != nullptr) {
    if (auto split = mix_in_segments(path, bins, opened, expected, spawn)) {
      const int64_t spb = std::max<int64_t>(1, split->samples / bins);
      const double duration = static_cast<double>(split->samples) / static_cast<double>(sample_rate);
      spdlog::info(
          "[zel:waveform] mix_decode done file={} samples={} duration_sec={:.2f} bins={} block_size={} segments={} "
          "decode_ms={} total_ms={}",
          path, split->samples, duration, bins, spb, split->segments, ms_since(t_decode), ms_since(t0));
      return WaveformPeaksDto{bins, duration, std::move(split->peaks.min), std::move(split->peaks.max)};
    }
  }
  std::optional<StreamBinner> binner;
  std::vector<float> mono;
  if (!hold && expected > 0) {
    const auto [lo, hi] = spb_candidates(expected, bins);
    binner.emplace(bins, lo, hi);
  } else if (expected > 0 && expected < (int64_t{1} << 34)) {
    mono.reserve(static_cast<size_t>(expected) + static_cast<size_t>(sample_rate));
  }
  std::vector<float> block;  // the mono values of one decoded frame
  std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!pkt || !frame) return err(t.decode + av_message(AVERROR(ENOMEM)));

  auto take_frames = [&]() -> Status {
    for (;;) {
      int r = avcodec_receive_frame(dec, frame.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
      if (r < 0) return err(t.decode + av_message(r));
      if (!convert_frame(frame.get(), channel, kind == Kind::Mix, block)) {
        av_frame_unref(frame.get());
        return err(std::string(t.decode) + "unsupported sample format");
      }
      av_frame_unref(frame.get());
      if (binner)
        binner->push_block(block.data(), block.size());
      else
        mono.insert(mono.end(), block.begin(), block.end());
    }
  };

  for (;;) {
    int r = av_read_frame(fmt, pkt.get());
    if (r == AVERROR_EOF) break;
    if (r < 0) return err(t.read + av_message(r));
    if (pkt->stream_index != stream_index) {
      av_packet_unref(pkt.get());
      continue;
    }
    r = avcodec_send_packet(dec, pkt.get());
    av_packet_unref(pkt.get());
    if (r < 0 && r != AVERROR(EAGAIN)) return err(t.decode + av_message(r));
    ZEL_CHECK(take_frames());
  }
  // Frames the decoder still holds back.
  if (int r = avcodec_send_packet(dec, nullptr); r < 0 && r != AVERROR_EOF) return err(t.decode + av_message(r));
  ZEL_CHECK(take_frames());
  const int64_t decode_ms = ms_since(t_decode);

  const int64_t n = binner ? binner->size() : static_cast<int64_t>(mono.size());
  if (n == 0) return err(t.no_samples);
  const double duration = static_cast<double>(n) / static_cast<double>(sample_rate);

  const auto t_bin = Clock::now();
  BinnedPeaks binned;
  if (binner) {
    auto done = binner->finish();
    // The announced length was too far off: decode again, holding the stream this time.
    if (!done) {
      spdlog::debug("[zel:waveform] announced length {} missed the decoded {} for file={}; decoding again", expected, n,
                    path);
      return decode_file(kind, path, channel_index, bins, true);
    }
    binned = std::move(*done);
  } else {
    binned = bin_peaks(mono, bins);
  }
  const int64_t bin_ms = ms_since(t_bin);
  const int64_t spb = std::max<int64_t>(1, n / bins);
  if (kind == Kind::Mix) {
    spdlog::info(
        "[zel:waveform] mix_decode done file={} samples={} duration_sec={:.2f} bins={} block_size={} decode_ms={} "
        "bin_ms={} total_ms={}",
        path, n, duration, bins, spb, decode_ms, bin_ms, ms_since(t0));
  } else {
    spdlog::info(
        "[zel:waveform] channel_decode done file={} channel_index={} samples={} duration_sec={:.2f} bins={} "
        "block_size={} decode_ms={} bin_ms={} total_ms={}",
        path, channel_index, n, duration, bins, spb, decode_ms, bin_ms, ms_since(t0));
    spdlog::info("[zel:audio] compute_waveform_peaks_for_channel OK file={} channel={} duration={:.1f} bins={}", path,
                 channel_index, duration, bins);
  }
  return WaveformPeaksDto{bins, duration, std::move(binned.min), std::move(binned.max)};
}

}  // namespace

Result<WaveformPeaksDto> ffmpeg_mix(const std::string& path, int64_t bins, SpawnBlocking spawn) {
  return decode_file(Kind::Mix, path, 0, bins, false, spawn);
}

Result<WaveformPeaksDto> ffmpeg_channel(const std::string& path, int32_t channel_index, int64_t bins) {
  return decode_file(Kind::Channel, path, channel_index, bins, false);
}

Result<int32_t> ffmpeg_channel_count(const std::string& path) {
  ZEL_TRY(opened, open_decoder(kMixTexts, path));
  return int32_t(opened.channels);
}

const Decoder& ffmpeg_decoder() {
  static const Decoder d{kDecodeAbi, &ffmpeg_mix, &ffmpeg_channel, &ffmpeg_channel_count};
  return d;
}

}  // namespace zel::peaks
