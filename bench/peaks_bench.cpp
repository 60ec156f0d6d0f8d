// Benchmarks of waveform peaks (mix of a long MP3 against ffmpeg's own decode, channel peaks of
// a four-channel recording) and of the loopback file server (a large file, small requests).
// ZEL_BENCH_SECONDS sets the recording length (default one hour).
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "audio/peaks/decode.hpp"
#include "audio/peaks/multi.hpp"
#include "audio/peaks/test_media.hpp"
#include "audio/server/file_server.hpp"

namespace {

using zel::peaks::testing::make_audio;
using zel::peaks::testing::run_program;
using zel::peaks::testing::TempDir;
namespace http = boost::beast::http;

// Times peak extraction and file serving with Google Benchmark over recordings generated for the
// run. Two shared objects are built on first use: media() makes the input files, and served()
// starts one server on the directory that holds them, so it needs media() first. The decode
// benchmarks call the peak functions, or ffmpeg as the yardstick, on those files. The serving
// benchmarks open one connection per benchmark thread and send every request through get_over.
int seconds() {
  const char* s = std::getenv("ZEL_BENCH_SECONDS");
  return s ? std::atoi(s) : 3600;
}

// The directory is declared before the paths because the constructor takes every file name from
// it.
struct Media {
  TempDir dir;
  std::string mp3, big;
  std::vector<std::string> channels;
  Media() {
    const std::string d = std::to_string(seconds());
    mp3 = dir.file("long.mp3");
    // The sine source is mono; pan copies it to both sides, which makes the MP3 a real stereo
    // input for the mix.
    make_audio("sine=frequency=440:sample_rate=44100:duration=" + d + ",pan=stereo|c0=c0|c1=c0",
               {"-c:a", "libmp3lame", "-b:a", "128k"}, mp3);
    for (int i = 0; i < 4; ++i) {
      channels.push_back(dir.file("ch" + std::to_string(i) + ".mp3"));
      // With i from 0 to 3 the tones are 300, 400, 500 and 600 Hz, so the four files differ.
      make_audio("sine=frequency=" + std::to_string(300 + 100 * i) + ":sample_rate=44100:duration=" + d,
                 {"-c:a", "libmp3lame", "-b:a", "64k"}, channels.back());
    }
    big = dir.file("big.wav");
    // 200 << 20 is 209,715,200 bytes of plain 'x' with no WAV header; serving needs only the size.
    // BM_ServeLargeFile repeats this number, so change both together.
    zel::peaks::testing::write_bytes(big, std::string(200u << 20, 'x'));
  }
};

// Initialization of the static runs once even when several threads call first, and the object is
// never deleted, so the reference stays valid until exit.
Media& media() {
  static auto* m = new Media();
  return *m;
}

// Linux gives ru_maxrss in kilobytes. It is the peak of the whole process so far and never falls,
// so a later benchmark's figure includes earlier ones.
double max_rss_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_FfmpegNullDecode(benchmark::State& st) {
  for (auto _ : st) run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", media().mp3, "-f", "null", "-"});
}

void BM_MixDecode(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(zel::peaks::mix_decode(media().mp3, 4000));
  st.counters["max_rss_mb"] = max_rss_mb();
}

void BM_ChannelPeaksFourChannels(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(zel::peaks::all_channel_peaks(media().channels, 1500));
  st.counters["max_rss_mb"] = max_rss_mb();
}

struct Served {
  std::unique_ptr<zel::file_server::Server> server;
  Served() {
    zel::file_server::Config cfg;
    cfg.token = "bench";
    cfg.options.data_dir = media().dir.path();
    // Port 0 lets the system pick a free port, which the benchmarks read back with port(). The
    // token must match the one get_over puts in its query.
    server = zel::file_server::Server::listen(0, cfg, 4).take();
  }
};

Served& served() {
  static auto* s = new Served();
  return *s;
}

// Sends one GET on an open connection and reads the full answer. The caller must pass the same
// buffer for the life of the connection, since a read may leave bytes in it for the next call. A
// null range asks for the whole file.
void get_over(boost::beast::tcp_stream& s, boost::beast::flat_buffer& b, const std::string& path, uint16_t port,
              const char* range) {
  http::request<http::empty_body> req{http::verb::get, "/files?path=" + path + "&token=bench", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (range) req.set(http::field::range, range);
  http::write(s, req);
  http::response_parser<http::string_body> p;
  // Beast's default limit for a response body is far below the 200 MB file, so it is raised to 1
  // GiB.
  p.body_limit(1u << 30);
  http::read(s, b, p);
  benchmark::DoNotOptimize(p.get().body().size());
}

void BM_ServeLargeFile(benchmark::State& st) {
  const uint16_t port = served().server->port();
  boost::asio::io_context ioc;
  boost::beast::tcp_stream s(ioc);
  s.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  boost::beast::flat_buffer b;
  for (auto _ : st) get_over(s, b, media().big, port, nullptr);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * (200 << 20));
}

void BM_SmallRequestsKeepAlive(benchmark::State& st) {
  const uint16_t port = served().server->port();
  boost::asio::io_context ioc;
  boost::beast::tcp_stream s(ioc);
  s.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  boost::beast::flat_buffer b;
  // Both ends of a byte range are inclusive, so this asks for 1,024 bytes.
  for (auto _ : st) get_over(s, b, media().big, port, "bytes=0-1023");
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

// Wall time is the measure because the work runs in a child process or on other threads, which the
// calling thread's CPU time would miss.
BENCHMARK(BM_FfmpegNullDecode)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MixDecode)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ChannelPeaksFourChannels)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ServeLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallRequestsKeepAlive)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
