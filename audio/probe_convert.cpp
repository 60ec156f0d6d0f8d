// The probe and the conversion to MP3.
#include <cmath>

#include <spdlog/spdlog.h>

#include "audio/tool_runner.hpp"
#include "audio/tools.hpp"
#include "model/io_error.hpp"
#include "model/text.hpp"

namespace zel::audio {

// Runs ffprobe and ffmpeg on one input and turns what they print into JSON values or error texts.
// The public probe reports a failed run as an error, while the internal metadata probe falls back
// to defaults, because a conversion can go on without it. A conversion first claims its output
// name, then probes the source, builds the fade filter from the duration found, runs ffmpeg and
// describes both the new file and its source. Both entry points put the path through tool_path
// before a tool sees it.
Result<Value> run_ffprobe(const std::string& path) {
  ZEL_TRY(arg, tool_path(path));
  auto run = run_tool("ffprobe",
                      with_input({"-v", "error", "-show_entries",
                                  "stream=index,codec_type,channels,channel_layout:format=duration", "-of", "json"},
                                 arg, {}),
                      RunMode::Captured);
  if (!run) return err("Failed to run ffprobe: " + run.error());
  if (!run->success()) return err(to_utf8_lossy(run->err));
  try {
    return Value::parse(run->out);
  } catch (const std::exception& e) {
    return err(std::string("ffprobe JSON parse error: ") + e.what());
  }
}

// Builds a fade-in from the start and, for longer audio, a fade-out that starts 0.3 s before the
// end. With a duration of 5 and fades of 0.25 the fade-out starts at 4.7 and is over at 4.95. The
// 0.3 does not follow fade_seconds, so a longer fade than that would be cut off by the end of the
// audio.
std::string fade_filter(double duration, double fade_seconds) {
  std::string d = plain_number(fade_seconds);
  std::string filter = "afade=t=in:st=0:d=" + d;
  // A fade-out from 0 would silence the whole output: without a usable duration there is none.
  if (std::isfinite(duration) && duration > 0.6)
    filter += ",afade=t=out:st=" + plain_number(duration - 0.3) + ":d=" + d;
  return filter;
}

namespace {

// The initial values are what the caller reports for anything ffprobe did not tell; a duration of
// 0 also means no fade-out.
struct SourceMeta {
  double duration = 0.0;
  int64_t size = 0;
  int32_t sample_rate = 44100;
  int32_t channels = 1;
  std::string codec = "unknown";
};

// Has no error result: a tool that did not start, or output that is not valid UTF-8 or JSON, gives
// the defaults. The exit status is not looked at, and a bad field leaves the others intact.
SourceMeta probe_metadata(const std::string& arg) {
  SourceMeta m;
  auto run =
      run_tool("ffprobe",
               with_input({"-v", "error", "-show_entries",
                           "format=duration,size,bit_rate:stream=sample_rate,channels,codec_name", "-of", "json"},
                          arg, {}),
               RunMode::Captured);
  if (!run || !is_valid_utf8(run->out)) return m;
  Value v;
  try {
    v = Value::parse(run->out);
  } catch (...) {
    return m;
  }
  if (!v.is_object()) return m;
  if (v.contains("format") && v["format"].is_object()) {
    const auto& f = v["format"];
    if (f.contains("duration") && f["duration"].is_string())
      if (auto d = parse_decimal(f["duration"].get<std::string>())) m.duration = *d;
    if (f.contains("size") && f["size"].is_string()) {
      const auto s = f["size"].get<std::string>();
      try {
        std::size_t used = 0;
        long long n = std::stoll(s, &used);
        // stoll stops at the first non-digit, so "12abc" would give 12 with used at 2; comparing
        // with the full length rejects it. Text without digits or out of range throws, and the
        // default stays.
        if (used == s.size()) m.size = n;
      } catch (...) {
      }
    }
  }
  // Describes the first stream listed, whatever its type.
  if (v.contains("streams") && v["streams"].is_array() && !v["streams"].empty() && v["streams"][0].is_object()) {
    const auto& s = v["streams"][0];
    if (s.contains("sample_rate") && s["sample_rate"].is_string()) {
      const auto t = s["sample_rate"].get<std::string>();
      try {
        std::size_t used = 0;
        long long n = std::stoll(t, &used);
        // The range is checked before narrowing, since a value such as 3000000000 does not fit in
        // 32 bits.
        if (used == t.size() && n >= INT32_MIN && n <= INT32_MAX) m.sample_rate = static_cast<int32_t>(n);
      } catch (...) {
      }
    }
    if (s.contains("channels") && s["channels"].is_number_integer()) {
      auto n = s["channels"].get<int64_t>();
      if (n >= INT32_MIN && n <= INT32_MAX) m.channels = static_cast<int32_t>(n);
    }
    if (s.contains("codec_name") && s["codec_name"].is_string()) m.codec = s["codec_name"].get<std::string>();
  }
  return m;
}

}  // namespace

// With a transcript id the MP3 goes to that transcript's converted folder under a fixed name;
// without one it goes to the outputs folder, with the time in its name. On success the name claim
// moves into keep if the caller gave one, and otherwise ends with this call.
Result<Value> convert_audio_to_mp3(const std::string& path, const std::optional<std::string>& transcript_id,
                                   std::vector<NameClaim>* keep) {
  ZEL_TRY(arg, tool_path(path));
  auto stem = file_stem_text(path);
  NameClaim claim;
  if (!transcript_id) {
    auto dir = outputs_dir();
    if (!dir) return err("Failed to create temp dir: " + dir.error());
    claim = NameClaim::claim(*dir, stem.value_or("output") + "_" + std::to_string(unix_seconds()), ".mp3");
  } else {
    ZEL_TRY(tdir, get_transcript_dir(*transcript_id));
    // The transcript's own converted copy: converting again replaces it under the same name.
    claim = NameClaim::claim(tdir / "converted", stem.value_or("final"), ".mp3", /*reuse_existing=*/true);
  }
  fs::path out = claim.path();

  // Must come before ffmpeg, because the start of the fade-out depends on the duration.
  SourceMeta meta = probe_metadata(arg);
  auto run = run_tool("ffmpeg", with_input({"-y"}, arg,
                                           {"-af", fade_filter(meta.duration, 0.25), "-ar", "44100", "-ac", "1", "-c:a",
                                            "libmp3lame", "-q:a", "2", out.string()}));
  std::error_code ec;
  if (!run) return err("Failed to execute ffmpeg: " + run.error());
  if (!run->success()) {
    fs::remove(out, ec);  // no half-written MP3 is left behind
    return err("ffmpeg exited with code: " + exit_debug(run->exit_code));
  }
  auto size = fs::file_size(out, ec);
  if (ec) return err("Failed to stat output file: " + os_error_text(ec));

  Value metadata = Value::object();
  // These four values describe the source. The MP3 itself is written as 44100 Hz mono, so they may
  // differ from what a probe of it shows.
  metadata["channels"] = meta.channels;
  metadata["codec"] = meta.codec;
  metadata["duration"] = meta.duration;
  metadata["sample_rate"] = meta.sample_rate;
  Value result = Value::object();
  result["file_path"] = to_utf8_lossy(out.string());
  result["file_size"] = static_cast<uint64_t>(size);
  result["metadata"] = std::move(metadata);
  result["original_file_size"] = meta.size;
  if (keep) keep->push_back(std::move(claim));
  return result;
}

}  // namespace zel::audio
