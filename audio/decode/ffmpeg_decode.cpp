// Decoding one audio file into a mono stream with the FFmpeg libraries.
#include "audio/decode/ffmpeg_decode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include <spdlog/spdlog.h>

#include "audio/peaks/decode.hpp"
#include "model/io_error.hpp"
#include "model/media_formats.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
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

// `hold`: keep the whole stream and bin it at the end (when the announced length is missing
// or proved wrong); otherwise bin on the fly.
Result<WaveformPeaksDto> decode_file(Kind kind, const std::string& path, int32_t channel_index, int64_t bins,
                                     bool hold) {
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

  FdSource src;
  src.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (src.fd < 0) return err(t.open + os_error_text(errno));

  auto* io_buf = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (io_buf == nullptr) return err(std::string(t.probe) + av_message(AVERROR(ENOMEM)));
  std::unique_ptr<AVIOContext, IoDeleter> io(
      avio_alloc_context(io_buf, kIoBufferSize, 0, &src, fd_read, nullptr, fd_seek));
  if (!io) {
    av_free(io_buf);
    return err(std::string(t.probe) + av_message(AVERROR(ENOMEM)));
  }

  AVFormatContext* raw_fmt = avformat_alloc_context();
  if (raw_fmt == nullptr) return err(std::string(t.probe) + av_message(AVERROR(ENOMEM)));
  raw_fmt->pb = io.get();
  raw_fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The container is recognised here first, so that a playlist or list saved under an audio
  // name is refused before its demuxer could open the files or addresses it names.
  const AVInputFormat* container = nullptr;
  if (int r = av_probe_input_buffer2(io.get(), &container, path.c_str(), nullptr, 0, 0); r < 0) {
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
  std::unique_ptr<AVFormatContext, FormatDeleter> fmt(raw_fmt);
  if (int r = avformat_find_stream_info(fmt.get(), nullptr); r < 0) return err(t.probe + av_message(r));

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
  const int channels = par->ch_layout.nb_channels;
  const int sample_rate = par->sample_rate;

  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (codec == nullptr) return err(std::string(t.decoder) + "unsupported codec " + avcodec_get_name(par->codec_id));
  std::unique_ptr<AVCodecContext, CodecDeleter> dec(avcodec_alloc_context3(codec));
  if (!dec) return err(t.decoder + av_message(AVERROR(ENOMEM)));
  if (int r = avcodec_parameters_to_context(dec.get(), par); r < 0) return err(t.decoder + av_message(r));
  if (int r = avcodec_open2(dec.get(), codec, nullptr); r < 0) return err(t.decoder + av_message(r));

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
  const int64_t expected = expected_frames(fmt.get(), fmt->streams[stream_index], sample_rate);
  std::optional<StreamBinner> binner;
  std::vector<float> mono;
  if (!hold && expected > 0) {
    int64_t lo = std::max<int64_t>(1, (expected - kLengthSlack) / bins);
    int64_t hi = std::max<int64_t>(1, (expected + kLengthSlack) / bins);
    const int64_t mid = std::max<int64_t>(1, expected / bins);
    if (hi - lo + 1 > kMaxCandidates) {
      lo = std::max<int64_t>(1, mid - kMaxCandidates / 2);
      hi = lo + kMaxCandidates - 1;
    }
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
      int r = avcodec_receive_frame(dec.get(), frame.get());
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
    int r = av_read_frame(fmt.get(), pkt.get());
    if (r == AVERROR_EOF) break;
    if (r < 0) return err(t.read + av_message(r));
    if (pkt->stream_index != stream_index) {
      av_packet_unref(pkt.get());
      continue;
    }
    r = avcodec_send_packet(dec.get(), pkt.get());
    av_packet_unref(pkt.get());
    if (r < 0 && r != AVERROR(EAGAIN)) return err(t.decode + av_message(r));
    ZEL_CHECK(take_frames());
  }
  // Frames the decoder still holds back.
  if (int r = avcodec_send_packet(dec.get(), nullptr); r < 0 && r != AVERROR_EOF) return err(t.decode + av_message(r));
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

Result<WaveformPeaksDto> ffmpeg_mix(const std::string& path, int64_t bins) {
  return decode_file(Kind::Mix, path, 0, bins, false);
}

Result<WaveformPeaksDto> ffmpeg_channel(const std::string& path, int32_t channel_index, int64_t bins) {
  return decode_file(Kind::Channel, path, channel_index, bins, false);
}

const Decoder& ffmpeg_decoder() {
  static const Decoder d{kDecodeAbi, &ffmpeg_mix, &ffmpeg_channel};
  return d;
}

}  // namespace zel::peaks
