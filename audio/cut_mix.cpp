// Concatenation, segmenting, segment extraction, channel export with gain, remixes and the
// listing of recorder files.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <spdlog/spdlog.h>

#include "audio/tool_runner.hpp"
#include "audio/tools.hpp"
#include "jobs/job_manager.hpp"
#include "model/files.hpp"
#include "model/io_error.hpp"
#include "model/random.hpp"
#include "model/text.hpp"
#include "model/media_formats.hpp"

namespace zel::audio {

namespace {

Value path_and_size(const std::string& path, uint64_t size) {
  Value v = Value::object();
  v["file_path"] = path;
  v["file_size"] = size;
  return v;
}

// What a join must agree on for ffmpeg's concat list to read every input whole.
struct StreamLayout {
  std::string codec, sample_fmt, channel_layout;
  int64_t sample_rate = 0, channels = 0;
  std::optional<double> duration;
  // Duration is left out on purpose: two takes of different length still share a layout and can be
  // joined without conversion.
  bool operator==(const StreamLayout& o) const {
    return codec == o.codec && sample_fmt == o.sample_fmt && channel_layout == o.channel_layout &&
           sample_rate == o.sample_rate && channels == o.channels;
  }
};

// A missing key, a non-string value and a non-object parent come back alike as an empty string, so
// callers need no checks of their own.
std::string text_of(const Value& obj, const char* key) {
  return obj.is_object() && obj.contains(key) && obj[key].is_string() ? obj[key].get<std::string>() : std::string();
}

// ffprobe's JSON gives sample_rate as a string and channels as a number, so both forms are
// accepted: "44100" and 44100 each yield 44100. Zero stands for absent or unreadable, which is why
// known_channel_count treats a count of 0 as unknown.
int64_t integer_of(const Value& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key)) return 0;
  const Value& v = obj[key];
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_string()) {
    auto d = parse_decimal(v.get<std::string>());
    if (d && std::isfinite(*d)) return static_cast<int64_t>(*d);
  }
  return 0;
}

// The first audio stream of a file as ffprobe reports it; the error is ffprobe's own text.
Result<StreamLayout> probe_layout(const std::string& arg) {
  auto run = run_tool(
      "ffprobe",
      with_input({"-v", "error", "-select_streams", "a:0", "-show_entries",
                  "stream=codec_name,sample_fmt,sample_rate,channels,channel_layout:format=duration", "-of", "json"},
                 arg, {}),
      RunMode::Captured);
  // Two separate failures are told apart here: an empty run means the tool gave no result at all,
  // while success() looks at how a finished run ended. The other functions that run a tool follow
  // the same pattern.
  if (!run) return err(run.error());
  if (!run->success()) return err(trim_unicode(to_utf8_lossy(run->err)));
  // The fields keep their defaults when ffprobe lists no audio stream, so such a file still
  // returns a layout, with an empty codec and 0 channels, and not an error.
  StreamLayout layout;
  try {
    Value v = Value::parse(run->out);
    if (v.is_object() && v.contains("streams") && v["streams"].is_array() && !v["streams"].empty()) {
      const Value& st = v["streams"][0];
      layout.codec = text_of(st, "codec_name");
      layout.sample_fmt = text_of(st, "sample_fmt");
      layout.channel_layout = text_of(st, "channel_layout");
      layout.sample_rate = integer_of(st, "sample_rate");
      layout.channels = integer_of(st, "channels");
    }
    if (v.is_object() && v.contains("format")) layout.duration = parse_decimal(text_of(v["format"], "duration"));
    // An infinite or NaN duration would spoil the sum that concatenate_audio_files compares
    // against. Dropping it makes the length unknown, which switches that comparison off.
    if (layout.duration && !std::isfinite(*layout.duration)) layout.duration.reset();
  } catch (const std::exception&) {
    // Output that is not JSON tells nothing about the layout: the join goes ahead as before.
  }
  return layout;
}

// The channel count of a recording when a probe can tell it; the tool itself reports any
// other problem with the file.
std::optional<int64_t> known_channel_count(const std::string& arg) {
  // The file type is checked before the probe starts, because ffprobe would block on a FIFO that
  // has no writer. An empty result means "cannot tell", and callers then go ahead and let ffmpeg
  // decide.
  std::error_code ec;
  if (!fs::is_regular_file(arg, ec)) return std::nullopt;
  auto layout = probe_layout(arg);
  if (!layout || layout->channels <= 0) return std::nullopt;
  return layout->channels;
}

}  // namespace

// Inside single quotes the concat list has no escape, so a quote in the path closes the string,
// adds an escaped quote and reopens it: /tmp/it's.wav becomes file '/tmp/it'\''s.wav'. Line breaks
// are not handled here; the caller must have refused them.
std::string concat_list_line(const std::string& path) {
  std::string out = "file '";
  for (char c : path) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'\n";
  return out;
}

// Joins the inputs in the given order into one mono 44.1 kHz MP3 in the outputs folder. Inputs are
// probed, converted to a common layout if they differ, written to a list file and merged, and the
// length of the result is compared with theirs. Inputs from the temp folder are deleted at the
// very end, so a failed join leaves them in place for another try.
Result<Value> concatenate_audio_files(const std::vector<std::string>& paths) {
  if (paths.empty()) return err("No files provided");
  // A single input needs no join: its own path is returned unchanged, ffmpeg is not started and
  // nothing is deleted. Something that exists but is not a regular file is reported with size 0.
  if (paths.size() == 1) {
    std::error_code ec;
    // System calls stop reading a path at the first NUL, so without this check the size could come
    // from a different, shorter path.
    if (paths[0].find('\0') != std::string::npos) return err("Path contains a NUL character");
    auto st = fs::status(paths[0], ec);
    if (ec) return err("Failed to stat file: " + os_error_text(ec));
    uint64_t size = fs::is_regular_file(st) ? fs::file_size(paths[0], ec) : 0;
    if (ec) return err("Failed to stat file: " + os_error_text(ec));
    return path_and_size(paths[0], size);
  }
  std::vector<std::string> inputs;
  for (const auto& p : paths) {
    // The list file holds one entry per line, so a line break inside a path would split its entry
    // and start a new directive.
    if (p.find('\n') != std::string::npos || p.find('\r') != std::string::npos)
      return err("Path contains a line break: " + p);
    ZEL_TRY(abs, tool_path(p));
    inputs.push_back(abs);
  }
  auto scratch = temp_base();
  if (!scratch) return err("Failed to create list file: " + scratch.error());
  const fs::path& base = *scratch;

  // Every input is looked at before the join: only regular files of the supported containers go
  // into the list (a FIFO would stall ffmpeg, a playlist would pull in other files). A missing
  // file is left to ffmpeg, whose failure the caller reports as before.
  std::vector<std::optional<StreamLayout>> layouts;
  for (const auto& in : inputs) {
    std::error_code ec;
    auto st = fs::status(in, ec);
    // exists() is also false when the status could not be read, for instance for lack of
    // permission, so those inputs get an empty entry as well. The entry keeps one layout per input
    // and marks the set as not fully known.
    if (!fs::exists(st)) {
      layouts.emplace_back();
      continue;
    }
    if (!fs::is_regular_file(st)) return err("Not a regular file: " + to_utf8_lossy(in));
    auto layout = probe_layout(in);
    if (!layout) return err("Unsupported audio file " + to_utf8_lossy(in) + ": " + layout.error());
    layouts.emplace_back(layout.take());
  }
  // Each layout is compared with the first one, which is enough because equality carries over.
  // With 44100 Hz mono, 44100 Hz mono and 48000 Hz stereo the third differs, and then all three
  // are converted, not just the odd one.
  bool uniform = true;
  for (const auto& l : layouts)
    if (!l || !layouts[0] || !(*l == *layouts[0])) uniform = false;
  bool all_known = true;
  for (const auto& l : layouts)
    if (!l) all_known = false;
  if (!all_known) uniform = true;  // nothing to compare: ffmpeg reports the missing input

  // Inputs of different layouts are first brought to the one the join writes; the concat list
  // would otherwise read the later inputs as if they had the first one's layout.
  std::vector<NameClaim> parts;
  // Removal errors are ignored, so a part that ffmpeg never got round to writing does no harm
  // here.
  auto drop_parts = [&] {
    std::error_code ec;
    for (const auto& c : parts) fs::remove(c.path(), ec);
  };
  // Starts as a copy of the inputs and is overwritten slot by slot, so the join order stays the
  // caller's whether or not conversion takes place.
  std::vector<std::string> listed = inputs;
  if (!uniform) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      parts.push_back(NameClaim::claim(base, "zel_join_part_" + std::to_string(unix_seconds()), ".wav"));
      const fs::path part = parts.back().path();
      // The target matches the rate and channel count of the final merge, and PCM is uncompressed,
      // so this extra pass adds no second round of lossy coding. The map picks the first audio
      // stream, the same one probe_layout looked at.
      auto run = run_tool("ffmpeg", with_input({"-hide_banner", "-loglevel", "error", "-y"}, inputs[i],
                                               {"-map", "0:a:0", "-ar", "44100", "-ac", "1", "-c:a", "pcm_s16le", "-f",
                                                "wav", part.string()}));
      if (!run || !run->success()) {
        drop_parts();
        if (!run) return err("Failed to execute ffmpeg: " + run.error());
        return err("ffmpeg exited with code: " + exit_debug(run->exit_code));
      }
      listed[i] = part.string();
    }
  }
  std::vector<std::string> lines;
  for (const auto& in : listed) lines.push_back(concat_list_line(in));
  std::string stamp = std::to_string(unix_seconds());
  // The list and the output share one uniqueness part while this merge holds them.
  NameClaim list_claim = NameClaim::claim(base, "zel_concat_" + stamp, ".txt");
  // Whatever follows the prefix in the claimed name is reused. If the claimed stem is
  // zel_concat_1700000000_x, the suffix is 1700000000_x and the output is requested as
  // zel_merged_1700000000_x. The prefix text here must stay equal to the one passed to the claim,
  // or the cut lands in the wrong place.
  std::string suffix = list_claim.path().stem().string().substr(std::string("zel_concat_").size());
  auto out_dir = outputs_dir();
  NameClaim out_claim;
  // O_NOFOLLOW makes the open fail if the name is a symbolic link, so the truncation cannot hit
  // the link's target. Mode 0600 limits a newly created list, which reveals the user's file paths,
  // to its owner. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  int fd = ::open(list_claim.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err("Failed to create list file: " + os_error_text(errno));
  for (const auto& line : lines) {
    std::size_t done = 0;
    // write() may take fewer bytes than offered. If 50 of 80 bytes go through, the next turn sends
    // the remaining 30 from offset 50. An interrupted call is simply repeated.
    while (done < line.size()) {
      ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Saved before the close, which may itself change errno and hide the real cause.
        int e = errno;
        ::close(fd);
        return err("Failed to write list file: " + os_error_text(e));
      }
      done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  if (!out_dir) return err("Failed to create outputs dir: " + out_dir.error());
  out_claim = NameClaim::claim(*out_dir, "zel_merged_" + suffix, ".mp3");
  fs::path out = out_claim.path();
  // The list names only files checked above (or the program's own parts); the demuxers it may
  // open are the supported containers, read from local files.
  auto run = run_tool("ffmpeg", {"-y",
                                 "-f",
                                 "concat",
                                 "-safe",
                                 "0",
                                 "-protocol_whitelist",
                                 kMediaProtocols,
                                 "-format_whitelist",
                                 std::string("concat,") + kMediaContainers,
                                 "-i",
                                 list_claim.path().string(),
                                 "-ar",
                                 "44100",
                                 "-ac",
                                 "1",
                                 "-c:a",
                                 "libmp3lame",
                                 "-q:a",
                                 "2",
                                 out.string()});
  // ffmpeg has finished reading by now, so the converted parts can go before the outcome is
  // examined, whichever way it went.
  drop_parts();
  if (!run) return err("Failed to execute ffmpeg: " + run.error());
  std::error_code ec;
  fs::remove(list_claim.path(), ec);
  if (!run->success()) {
    fs::remove(out, ec);
    return err("ffmpeg exited with code: " + exit_debug(run->exit_code));
  }
  // The call resets ec when it succeeds, so an error left by the list removal above cannot be
  // mistaken for a failure here.
  auto size = fs::file_size(out, ec);
  if (ec) return err("Failed to stat output file: " + friendly_io_error(ec));
  // A join that lost audio is a failure, never a result.
  double expected = 0;
  // The total means something only if every input has a duration. A single unknown one turns the
  // comparison off.
  bool durations_known = all_known;
  for (const auto& l : layouts)
    if (l && l->duration)
      expected += *l->duration;
    else
      durations_known = false;
  if (durations_known && expected > 0) {
    auto joined = probe_layout(out.string());
    // The tolerance is 1% of the total but at least half a second, which is the larger of the two
    // below 50 s. For 120 s of input it is 1.2 s: a result of 118.9 s passes, while 118.5 s fails
    // because 119.7 is less than 120. A longer result is accepted, and so is one whose duration
    // cannot be read.
    if (joined && joined->duration && *joined->duration + std::max(0.5, expected * 0.01) < expected) {
      fs::remove(out, ec);
      return err("Joined audio is shorter than its inputs: " + fixed_number(*joined->duration, 2) + " s of " +
                 fixed_number(expected, 2) + " s");
    }
  }
  // Intermediates the program made itself go; the user's recordings always stay.
  for (const auto& p : paths) {
    // Guards the case where an input names the very file just written, which would otherwise be
    // deleted as an intermediate.
    if (fs::path(p) == out) continue;
    if (is_in_temp_base(p) && fs::is_regular_file(p, ec)) fs::remove(p, ec);
  }
  return path_and_size(to_utf8_lossy(out.string()), size);
}

// ---------------------------------------------------------------------------------------------

Result<std::vector<std::string>> chunk_files_in_read_dir(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return err("Failed to read chunk dir: " + os_error_text(ec));
  std::vector<std::string> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error part way through ends the listing, and the names gathered so far are returned.
    if (ec) break;
    std::error_code e2;
    if (!fs::is_regular_file(it->path(), e2)) continue;
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    // The pattern mirrors the template in segment_audio_file: chunk_007.mp3 is kept, while
    // notes.mp3 and chunk_007.wav are passed over. The two must change together.
    if (name.rfind("chunk_", 0) != 0 || name.size() < 4 || name.compare(name.size() - 4, 4, ".mp3") != 0) continue;
    files.push_back((dir / name).string());
  }
  // Directory order is unspecified. The zero-padded three-digit numbers make text order the same
  // as playing order, so chunk_002 comes before chunk_010.
  std::stable_sort(files.begin(), files.end());
  return files;
}

// Splits a recording into numbered MP3 chunks in a folder of its own and returns that folder, the
// sorted chunk paths and the segment length used. With a transcript id the folder sits under that
// transcript's chunks directory, otherwise under the temp base.
Result<Value> segment_audio_file(const std::string& path, std::optional<uint32_t> segment_seconds,
                                 const std::optional<std::string>& transcript_id) {
  ZEL_TRY(arg, tool_path(path));
  // The UUID keeps two runs that start in the same millisecond in separate folders, so one run
  // does not list the other's chunks.
  std::string stamp = std::to_string(jobs::now_ms()) + "_" + new_uuid();
  fs::path parent;
  std::optional<std::string> tid;
  if (transcript_id) {
    // An id made of blanks alone counts as no id, and no directory is looked up for it.
    auto t = trim_unicode(*transcript_id);
    if (!t.empty()) tid = t;
  }
  if (tid) {
    auto tdir = get_transcript_dir(*tid);
    if (tdir) {
      parent = *tdir / "chunks";
    } else {
      spdlog::warn("[zel:audio] segment_audio_file: get_transcript_dir failed ({}), using system temp", tdir.error());
    }
  }
  // Still empty in two cases: no id was given, or its directory lookup failed. The second is
  // logged and does not stop the segmentation.
  if (parent.empty()) {
    auto base = temp_base();
    if (!base) return err("Failed to create dir: " + base.error());
    parent = *base;
  }
  fs::path dir = parent / ("zel_chunks_" + stamp);
  std::error_code ec;
  if (auto made = ensure_private_dirs(parent, dir); !made)
    return err("Failed to create dir: " + zel::friendly_io_error(0, made.error()));
  // The default is ten minutes. A 1500 s recording then yields chunks of about 600, 600 and 300 s.
  uint32_t seconds = segment_seconds.value_or(600);
  // The folder part of ffmpeg's output template is literal text: "%" is written "%%".
  std::string folder = dir.string();
  std::string escaped;
  // A folder such as /data/50%/x becomes /data/50%%/x, which leaves %03d as the one pattern ffmpeg
  // fills in.
  for (char c : folder) escaped += c == '%' ? std::string("%%") : std::string(1, c);
  auto run = run_tool("ffmpeg", with_input({"-hide_banner", "-loglevel", "error", "-y"}, arg,
                                           {"-f", "segment", "-segment_time", std::to_string(seconds),
                                            "-reset_timestamps", "1", escaped + "/chunk_%03d.mp3"}));
  if (!run) return err("ffmpeg segment failed: " + run.error());
  if (!run->success()) {
    // The folder stays; the chunks of the failed run do not.
    for (auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
    return err("ffmpeg segment exited with error");
  }
  // ffmpeg decides how many chunks there are, so the list is read back from the folder and not
  // worked out in advance.
  ZEL_TRY(files, chunk_files_in_read_dir(dir));
  Value v = Value::object();
  v["dir"] = to_utf8_lossy(dir.string());
  v["files"] = Value::array();
  for (auto& f : files) v["files"].push_back(to_utf8_lossy(f));
  v["segmentSeconds"] = seconds;
  return v;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Converting NaN or an out-of-range double to an integer is undefined in C++, so those cases are
// settled first. The bound is 2^63, one more than INT64_MAX, which a double cannot hold exactly.
// Other values are cut toward zero: 12.9 gives 12 and -0.5 gives 0.
int64_t whole_part(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9.2233720368547758e18) return INT64_MAX;
  if (d <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<int64_t>(d);
}

}  // namespace

// Cuts the range from start to end, in seconds, into a mono 48 kHz WAV in the temp base and
// returns its path. With a channel given, that channel alone is taken; without one, the channels
// are mixed down.
Result<std::string> extract_audio_segment(const std::string& path, double start, double end,
                                          std::optional<int32_t> channel) {
  spdlog::info("[zel:audio] extract_audio_segment file={} start={} end={} channel={}", path, plain_number(start),
               plain_number(end), log_optional(channel, [](int32_t c) { return std::to_string(c); }));
  // Written as a negation so that NaN in either value is refused too, along with empty and
  // reversed ranges.
  if (!(end > start)) {
    spdlog::error("[zel:audio] extract_audio_segment invalid range");
    return err("Invalid range");
  }
  ZEL_TRY(arg, tool_path(path));
  ZEL_TRY(base, temp_base());
  // The whole seconds merely label the file; the exact times go to ffmpeg below. A range of 12.9
  // to 20.2 is labelled 12_20.
  NameClaim claim = NameClaim::claim(
      base, "zel_seg_" + std::to_string(whole_part(start)) + "_" + std::to_string(whole_part(end)), ".wav");
  // ffmpeg renders silence for a channel the recording does not have, and exits 0.
  if (channel) {
    auto count = known_channel_count(arg);
    // Channels count from 0, so a stereo recording accepts 0 and 1 and refuses 2. The message is
    // the same as for a failed ffmpeg run, so callers see one kind of error. An unknown count lets
    // the request through.
    if (count && *channel >= *count) {
      spdlog::error("[zel:audio] extract_audio_segment ffmpeg exited with error");
      return err("ffmpeg extract exited with error");
    }
  }
  // The times stand before the input, so ffmpeg applies them to reading: it seeks first, and both
  // are positions in the recording, not in the output.
  std::vector<std::string> args = with_input(
      {"-hide_banner", "-loglevel", "error", "-y", "-ss", plain_number(start), "-to", plain_number(end)}, arg, {});
  if (channel) {
    args.insert(args.end(),
                {"-filter_complex", "[0:a]pan=mono|c0=c" + std::to_string(*channel) + "[a]", "-map", "[a]"});
  } else {
    args.insert(args.end(), {"-ac", "1"});
  }
  args.insert(args.end(), {"-ar", "48000", "-f", "wav", claim.path().string()});
  auto run = run_tool("ffmpeg", args);
  std::error_code ec;
  if (!run) {
    std::string text = "ffmpeg extract failed: " + run.error();
    spdlog::error("[zel:audio] {}", text);
    return err(text);
  }
  if (!run->success()) {
    fs::remove(claim.path(), ec);
    spdlog::error("[zel:audio] extract_audio_segment ffmpeg exited with error");
    return err("ffmpeg extract exited with error");
  }
  std::string out = to_utf8_lossy(claim.path().string());
  // The size is wanted for the log alone; failing to read it does not fail the extraction.
  auto size = fs::file_size(claim.path(), ec);
  if (!ec) {
    spdlog::info("[zel:audio] extract_audio_segment OK out={} size={}", out, size);
  } else {
    spdlog::info("[zel:audio] extract_audio_segment OK out={}", out);
  }
  return out;
}

// Writes one channel as a mono 48 kHz WAV in the temp base, with its amplitude multiplied by gain:
// 1 leaves the level as it is and 2 doubles it.
Result<std::string> export_channel_with_gain(const std::string& path, int32_t channel, double gain) {
  spdlog::info("[zel:audio] export_channel_with_gain file={} channel={} gain={}", path, channel, plain_number(gain));
  if (channel < 0) {
    spdlog::error("[zel:audio] export_channel_with_gain invalid channel_index");
    return err("channel_index must be >= 0");
  }
  // The negated form also refuses NaN. Zero is refused here, whereas remix_with_channel_boosts
  // accepts it as a way to mute a channel.
  if (!(gain > 0 && gain <= 10)) {
    spdlog::error("[zel:audio] export_channel_with_gain invalid gain");
    return err("gain must be in (0, 10]");
  }
  ZEL_TRY(arg, tool_path(path));
  ZEL_TRY(base, temp_base());
  // The name carries the gain with two decimals, while the filter below receives four, so the name
  // is a label and not the exact value applied.
  NameClaim claim = NameClaim::claim(
      base,
      "zel_ch" + std::to_string(channel) + "_gain_" + fixed_number(gain, 2) + "_" + std::to_string(unix_seconds()),
      ".wav");
  if (auto count = known_channel_count(arg); count && channel >= *count) {
    spdlog::error("[zel:audio] export_channel_with_gain ffmpeg exited with error");
    return err("ffmpeg export exited with error");
  }
  std::string filter = "[0:a]pan=mono|c0=c" + std::to_string(channel) + ",volume=" + fixed_number(gain, 4) + "[a]";
  auto run = run_tool("ffmpeg", with_input({"-hide_banner", "-loglevel", "error", "-y"}, arg,
                                           {"-filter_complex", filter, "-map", "[a]", "-ar", "48000", "-f", "wav",
                                            claim.path().string()}));
  std::error_code ec;
  if (!run) {
    std::string text = "ffmpeg export_channel_with_gain failed: " + run.error();
    spdlog::error("[zel:audio] {}", text);
    return err(text);
  }
  if (!run->success()) {
    fs::remove(claim.path(), ec);
    spdlog::error("[zel:audio] export_channel_with_gain ffmpeg exited with error");
    return err("ffmpeg export exited with error");
  }
  std::string out = to_utf8_lossy(claim.path().string());
  spdlog::info("[zel:audio] export_channel_with_gain OK out={}", out);
  return out;
}

// Each boost becomes a branch that isolates one channel and scales it, and amix joins the labelled
// branches. For boosts 1 and 2.5 the branches end in volume=1.0000[ch0] and volume=2.5000[ch1],
// followed by [ch0][ch1]amix=inputs=2:duration=longest[out]. The list must not be empty, which
// remix_with_channel_boosts checks beforehand.
std::string boost_filter_graph(const std::vector<double>& boosts) {
  std::string graph, labels;
  for (std::size_t i = 0; i < boosts.size(); ++i) {
    graph += "[0:a]pan=mono|c0=c" + std::to_string(i) + ",volume=" + fixed_number(boosts[i], 4) + "[ch" +
             std::to_string(i) + "];";
    labels += "[ch" + std::to_string(i) + "]";
  }
  return graph + labels + "amix=inputs=" + std::to_string(boosts.size()) + ":duration=longest[out]";
}

// Position in boosts is the channel number. The result is an MP3 named after the recording, and
// its path is returned.
Result<std::string> remix_with_channel_boosts(const std::string& path, const std::vector<double>& boosts) {
  if (boosts.empty()) return err("boosts array must not be empty");
  for (std::size_t i = 0; i < boosts.size(); ++i) {
    if (!(boosts[i] >= 0 && boosts[i] <= 10))
      return err("boost for channel " + std::to_string(i) + " must be in [0, 10], got " + plain_number(boosts[i]));
  }
  ZEL_TRY(arg, tool_path(path));
  int64_t secs = unix_seconds();
  // The fallback name is needed twice: when the path yields no stem, and when sanitizing leaves
  // nothing of it.
  std::string stem = sanitize_stem_unicode(file_stem_text(path).value_or("audio"));
  if (stem.empty()) stem = "audio";
  auto dir = outputs_dir();
  fs::path folder = dir ? *dir : fs::path();
  // Without an outputs folder the remix goes to a folder under the temp base, and the call fails
  // here only if that base is unavailable as well.
  if (!dir) {
    auto base = temp_base();
    if (!base) return err("ffmpeg remix_with_channel_boosts failed: " + base.error());
    folder = *base / "zel_outputs";
  }
  NameClaim claim = NameClaim::claim(folder, stem + "_boosted_" + std::to_string(secs), ".mp3");
  std::string graph = boost_filter_graph(boosts);
  std::string list;
  for (std::size_t i = 0; i < boosts.size(); ++i) list += (i ? ", " : "") + debug_number(boosts[i]);
  spdlog::info("[zel:audio] remix_with_channel_boosts {} channels, boosts=[{}], filter={}", boosts.size(), list, graph);
  // More boosts than channels is refused, since the extra branches would name channels that do not
  // exist. Fewer is allowed, and the remaining channels are then left out of the mix: two boosts
  // on a four-channel file use channels 0 and 1.
  if (auto count = known_channel_count(arg); count && static_cast<int64_t>(boosts.size()) > *count)
    return err("ffmpeg remix exited with error");
  auto run = run_tool("ffmpeg", with_input({"-hide_banner", "-loglevel", "error", "-y"}, arg,
                                           {"-filter_complex", graph, "-map", "[out]", "-c:a", "libmp3lame", "-q:a",
                                            "2", claim.path().string()}));
  if (!run) return err("ffmpeg remix_with_channel_boosts failed: " + run.error());
  std::error_code ec;
  if (!run->success()) {
    fs::remove(claim.path(), ec);
    return err("ffmpeg remix exited with error");
  }
  std::string out = to_utf8_lossy(claim.path().string());
  spdlog::info("[zel:audio] remix_with_channel_boosts output: {}", out);
  return out;
}

// ---------------------------------------------------------------------------------------------

Result<std::vector<std::string>> list_trm_files_in_directory(const std::string& dir) {
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec)) return err("Path is not a directory");
  fs::directory_iterator it(dir, ec);
  if (ec) return err("Failed to read directory: " + os_error_text(ec));
  std::vector<std::string> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    if (!fs::is_regular_file(it->path(), e2)) continue;
    std::string name = it->path().filename().string();
    std::size_t dot = name.rfind('.');
    // Skips names with no dot and names whose only dot is the first character, such as .abc, which
    // have no stem before the extension.
    if (dot == std::string::npos || dot == 0) continue;
    if (!has_recorder_extension(name)) continue;
    // Built from dir as the caller gave it, so a relative directory yields relative paths.
    out.push_back(to_utf8_lossy((fs::path(dir) / name).string()));
  }
  // Directory order can differ between systems and runs; sorting gives callers a repeatable list.
  std::stable_sort(out.begin(), out.end());
  return out;
}

}  // namespace zel::audio
