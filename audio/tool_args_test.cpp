// The exact argument lists every tool run gets, recorded by fake ffmpeg/ffprobe scripts, and
// the runner's own behaviour: missing programs, pipes, exit codes, cancellation.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "audio/audio_test_base.hpp"
#include "audio/channel_split.hpp"
#include "audio/tool_runner.hpp"
#include "audio/tools.hpp"

namespace zel::audio {
namespace {

using testing::AudioTest;
using Args = std::vector<std::string>;
// Every input from outside is read as a local file of a supported container.
const std::string kContainers = "wav,mp3,mov,aac,flac,ogg,matroska";

// Holds no state of its own; the scratch folders, the fake tools with their call records, and
// jobs_ come from AudioTest.
class ToolArgs : public AudioTest {};

// The conversion probes its input before it encodes, so ffprobe is recorded twice: p[0] is the
// direct run_ffprobe call and p[1] the conversion's own probe, which asks for other fields.
TEST_F(ToolArgs, ProbeAndConversion) {
  use_fake_tools(
      R"({"format":{"duration":"10.5","size":"1234"},"streams":[{"sample_rate":"48000","channels":2,"codec_name":"aac"}]})");
  fs::create_directories(root() / "in dir");
  // The space, quotes, umlaut, ampersand and percent sign must reach the tool unchanged. They do
  // because run_tool hands execve an argument array and no shell parses a command line.
  std::string src = (root() / "in dir" / "Ä 'q' & 50%.m4a").string();
  zel::testing::write_file(src, "x");

  auto probe = run_ffprobe(src);
  ASSERT_TRUE(probe.ok()) << probe.error();
  auto conv = convert_audio_to_mp3(src, std::nullopt);
  ASSERT_TRUE(conv.ok()) << conv.error();
  auto p = calls("ffprobe");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0],
            (Args{"-v", "error", "-show_entries", "stream=index,codec_type,channels,channel_layout:format=duration",
                  "-of", "json", "-protocol_whitelist", "file", "-format_whitelist", kContainers, "-i", src}));
  EXPECT_EQ(p[1], (Args{"-v", "error", "-show_entries",
                        "format=duration,size,bit_rate:stream=sample_rate,channels,codec_name", "-of", "json",
                        "-protocol_whitelist", "file", "-format_whitelist", kContainers, "-i", src}));
  std::string out = (*conv)["file_path"];
  EXPECT_EQ(fs::path(out).parent_path(), base() / "zel_outputs");
  // rfind with position 0 is a starts-with test, so the name must begin with the source's stem and
  // an underscore while the rest stays open.
  EXPECT_EQ(fs::path(out).filename().string().rfind("Ä 'q' & 50%_", 0), 0u);
  // The fade-out starts 0.3 s before the end: 10.5 - 0.3 = 10.2. It lasts 0.25 s and so is
  // finished at 10.45, just before the audio stops.
  EXPECT_EQ(calls("ffmpeg").at(0), (Args{"-y", "-protocol_whitelist", "file", "-format_whitelist", kContainers, "-i",
                                         src, "-af", "afade=t=in:st=0:d=0.25,afade=t=out:st=10.2:d=0.25", "-ar",
                                         "44100", "-ac", "1", "-c:a", "libmp3lame", "-q:a", "2", out}));
  EXPECT_EQ((*conv)["metadata"],
            (Value{{"channels", 2}, {"codec", "aac"}, {"duration", 10.5}, {"sample_rate", 48000}}));
  // The source on disk holds a single byte, so 1234 shows that the size is taken from the probe's
  // text and returned as a number.
  EXPECT_EQ((*conv)["original_file_size"], 1234);
}

// A relative path is joined to the working folder before it becomes an argument. That way a name
// starting with a dash cannot be read as an option, and something that looks like a URL turns into
// a plain path under root().
TEST_F(ToolArgs, RelativeAndDashPathsReachTheToolsAsAbsoluteFiles) {
  use_fake_tools();
  zel::testing::write_file(root() / "-i.wav", "x");
  ASSERT_TRUE(run_ffprobe("-i.wav").ok());
  ASSERT_TRUE(run_ffprobe("http://example.invalid/a.wav").ok());
  auto p = calls("ffprobe");
  EXPECT_EQ(p[0].back(), (root() / "-i.wav").string());
  EXPECT_EQ(p[1].back(), (root() / "http://example.invalid/a.wav").string());
  // The explicit length 3 keeps the NUL inside the string; built from the bare literal it would
  // end after "a" and the check would not be reached.
  EXPECT_EQ(run_ffprobe(std::string("a\0b", 3)).error(), "Path contains a NUL character");
}

// The fade-out starts at duration - 0.3 and is left out when the duration is too short or not a
// number. 0.6 gets none, while 0.7 gets one at 0.7 - 0.3, which in double arithmetic is
// 0.39999999999999997 and is written at full precision.
TEST_F(ToolArgs, FadeOutOnlyWithAUsableDuration) {
  struct Case {
    const char* duration;
    const char* filter;
  };
  const Case cases[] = {
      {"0.6", "afade=t=in:st=0:d=0.25"},
      {"N/A", "afade=t=in:st=0:d=0.25"},
      {"0.7", "afade=t=in:st=0:d=0.25,afade=t=out:st=0.39999999999999997:d=0.25"},
      {"3", "afade=t=in:st=0:d=0.25,afade=t=out:st=2.7:d=0.25"},
  };
  for (const auto& c : cases) {
    std::string json = std::string(R"({"format":{"duration":")") + c.duration + R"("}})";
    use_fake_tools(json);
    // Calls pile up in this record, so it is dropped to make entry 0 the run of the current case.
    // On the first pass there may be nothing to remove, which fs::remove reports by returning
    // false, not by throwing.
    fs::remove(temp() / "fakebin" / "ffmpeg.args");
    zel::testing::write_file(root() / "a.wav", "x");
    ASSERT_TRUE(convert_audio_to_mp3("a.wav", "t1").ok());
    // Index 8 is the value after -af: -y, four whitelist arguments, -i, the source and -af take
    // indexes 0 to 7.
    EXPECT_EQ(calls("ffmpeg").at(0).at(8), c.filter) << c.duration;
  }
}

// Six operations run one after another against the same fakes, so f[0] to f[5] follow the order of
// the calls: concat, segment, two extracts, export, remix. Moving a call shifts the indexes
// checked below.
TEST_F(ToolArgs, ConcatSegmentExtractExportRemix) {
  use_fake_tools();
  std::string a = (root() / "it's a.mp3").string(), b = (root() / "b.mp3").string();
  zel::testing::write_file(a, "x");
  zel::testing::write_file(b, "x");
  auto joined = concatenate_audio_files({a, "b.mp3"});
  ASSERT_TRUE(joined.ok()) << joined.error();
  // With no length given the segments are 600 s long, and the blank third argument still leaves
  // the new folder directly under base().
  auto seg = segment_audio_file(b, std::nullopt, std::optional<std::string>("  "));
  ASSERT_TRUE(seg.ok()) << seg.error();
  auto ext = extract_audio_segment(b, 12.75, 15.2, std::nullopt);
  auto ext2 = extract_audio_segment(b, -0.5, 3.0, 2);
  auto gain = export_channel_with_gain(b, 2, 1.5);
  auto remix = remix_with_channel_boosts(b, {1, 0.5});
  ASSERT_TRUE(ext.ok() && ext2.ok() && gain.ok() && remix.ok());

  auto f = calls("ffmpeg");
  ASSERT_EQ(f.size(), 6u);
  // Index 10 is the value after -i, the path of the temporary list. Its name varies from run to
  // run, so it is read back from the call and then used in the expected arguments.
  std::string list = f[0][10];
  EXPECT_EQ(fs::path(list).parent_path(), base());
  EXPECT_EQ(fs::path(list).filename().string().rfind("zel_concat_", 0), 0u);
  EXPECT_FALSE(fs::exists(list));
  // ffmpeg's concat demuxer rejects absolute paths in a list unless -safe is 0. The list itself is
  // opened as format "concat", so that name has to be added to the container whitelist for this
  // run.
  EXPECT_EQ(f[0], (Args{"-y",
                        "-f",
                        "concat",
                        "-safe",
                        "0",
                        "-protocol_whitelist",
                        "file",
                        "-format_whitelist",
                        "concat," + kContainers,
                        "-i",
                        list,
                        "-ar",
                        "44100",
                        "-ac",
                        "1",
                        "-c:a",
                        "libmp3lame",
                        "-q:a",
                        "2",
                        (*joined)["file_path"]}));
  EXPECT_TRUE(fs::exists(a) && fs::exists(b));  // the user's recordings stay

  std::string dir = (*seg)["dir"];
  EXPECT_EQ(fs::path(dir).parent_path(), base());
  EXPECT_EQ(f[1], (Args{"-hide_banner", "-loglevel", "error", "-y", "-protocol_whitelist", "file", "-format_whitelist",
                        kContainers, "-i", b, "-f", "segment", "-segment_time", "600", "-reset_timestamps", "1",
                        dir + "/chunk_%03d.mp3"}));
  EXPECT_EQ((*seg)["segmentSeconds"], 600);

  // The file name carries whole seconds with the fraction cut off: 12.75 becomes 12, where
  // rounding would give 13. The arguments keep the exact times.
  EXPECT_EQ(*ext, (base() / "zel_seg_12_15.wav").string());
  EXPECT_EQ(f[2], (Args{"-hide_banner",
                        "-loglevel",
                        "error",
                        "-y",
                        "-ss",
                        "12.75",
                        "-to",
                        "15.2",
                        "-protocol_whitelist",
                        "file",
                        "-format_whitelist",
                        kContainers,
                        "-i",
                        b,
                        "-ac",
                        "1",
                        "-ar",
                        "48000",
                        "-f",
                        "wav",
                        *ext}));
  // With a channel given, a pan filter picks it by zero-based index (2 is c2) and replaces -ac 1.
  // The negative start is passed on as it is, though the file name shows 0.
  EXPECT_EQ(f[3], (Args{"-hide_banner",
                        "-loglevel",
                        "error",
                        "-y",
                        "-ss",
                        "-0.5",
                        "-to",
                        "3",
                        "-protocol_whitelist",
                        "file",
                        "-format_whitelist",
                        kContainers,
                        "-i",
                        b,
                        "-filter_complex",
                        "[0:a]pan=mono|c0=c2[a]",
                        "-map",
                        "[a]",
                        "-ar",
                        "48000",
                        "-f",
                        "wav",
                        (base() / "zel_seg_0_3.wav").string()}));
  // The gain has two decimals in the file name and four in the filter: 1.5 gives 1.50 here and
  // 1.5000 below.
  EXPECT_EQ(fs::path(*gain).filename().string().rfind("zel_ch2_gain_1.50_", 0), 0u);
  EXPECT_EQ(f[4], (Args{"-hide_banner", "-loglevel", "error", "-y", "-protocol_whitelist", "file", "-format_whitelist",
                        kContainers, "-i", b, "-filter_complex", "[0:a]pan=mono|c0=c2,volume=1.5000[a]", "-map", "[a]",
                        "-ar", "48000", "-f", "wav", *gain}));
  EXPECT_EQ(fs::path(*remix).parent_path(), base() / "zel_outputs");
  EXPECT_EQ(fs::path(*remix).filename().string().rfind("b_boosted_", 0), 0u);
  // The position in the gain list is the channel index. {1, 0.5} makes two branches, c0 at 1.0000
  // and c1 at 0.5000, and amix gets as many inputs as there are gains.
  EXPECT_EQ(f[5], (Args{"-hide_banner", "-loglevel", "error", "-y", "-protocol_whitelist", "file", "-format_whitelist",
                        kContainers, "-i", b, "-filter_complex",
                        "[0:a]pan=mono|c0=c0,volume=1.0000[ch0];[0:a]pan=mono|c0=c1,volume=0.5000[ch1];[ch0][ch1]amix="
                        "inputs=2:duration=longest[out]",
                        "-map", "[out]", "-c:a", "libmp3lame", "-q:a", "2", *remix}));
}

TEST_F(ToolArgs, ConcatListEscapesQuotesAndRefusesLineBreaks) {
  // A quote cannot be escaped inside a quoted list entry, so the entry is closed, an escaped quote
  // is written and a new quoted part opens. The backslash stays single; the doubling here is C++
  // literal syntax.
  EXPECT_EQ(concat_list_line("/a/it's b\\c"), "file '/a/it'\\''s b\\c'\n");
  use_fake_tools();
  // The list holds one entry per line, so a line break in a path would split the entry and start a
  // new directive. The call is refused before ffmpeg is started.
  EXPECT_EQ(concatenate_audio_files({"a\nb.mp3", "c.mp3"}).error(), "Path contains a line break: a\nb.mp3");
  EXPECT_TRUE(calls("ffmpeg").empty());
}

// The fake's stderr plays the part of ffmpeg's log, from which the split reads the levels. One
// filter graph feeds four channel files and the mix, so the argument list, the scratch folder and
// the analysis are all checked on a single run.
TEST_F(ToolArgs, SplitIsOneRunWithEveryOutputAndLevel) {
  use_fake_tools(
      R"({"streams":[{"codec_type":"video"},{"codec_type":"audio","channels":2,"channel_layout":"stereo"}],"format":{"duration":"10"}})",
      "echo '[volumedetect@ch1 @ 0x1] mean_volume: -20.0 dB' >&2\necho '[volumedetect@ch1 @ 0x1] max_volume: -3.5 dB' "
      ">&2\necho '[volumedetect@ch10 @ 0x2] mean_volume: -1.0 dB' >&2\n"
      "echo '[volumedetect@ch3 @ 0x3] mean_volume: -50.0 dB' >&2");
  // The extension raises the count: the probe reports 2 channels but a .TRM recording is split
  // into 4. The upper case shows that the extension's case does not matter, and the video stream
  // listed first is passed over.
  std::string src = (root() / "Court 1.TRM").string();
  zel::testing::write_file(src, "x");
  auto r = split_audio_channels(nullptr, {}, src, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  std::string dir = (*r)["dir"];
  EXPECT_EQ(fs::path(dir).parent_path(), fs::canonical(base()));
  EXPECT_EQ((*r)["channelCount"], 4);
  EXPECT_EQ((*r)["channelLayout"], "stereo");
  auto f = calls("ffmpeg");
  ASSERT_EQ(f.size(), 1u);  // one decode for every output and level
  const Args& a = f[0];
  // The outputs are written into a scratch folder beside the split folder, then moved in whole.
  ASSERT_EQ(a.size(), 46u);
  // Index 17 is the first output path. Eleven arguments come before the outputs and each output
  // takes seven, ending in its path: 11 + 5 * 7 = 46, and the first path sits at 11 + 6.
  const fs::path scratch = fs::path(a[17]).parent_path();
  EXPECT_EQ(scratch.parent_path(), fs::path(dir).parent_path());
  const std::string scratch_name = scratch.filename().string();
  EXPECT_EQ(scratch_name.rfind("." + fs::path(dir).filename().string() + ".", 0), 0u) << scratch_name;
  EXPECT_FALSE(fs::exists(scratch));
  // The @chN suffix names each volumedetect instance, which is what ties a log line to its
  // channel. The measurement comes before the fades, so they do not lower the reported levels.
  const std::string ch = ",aformat=sample_fmts=s16p:sample_rates=44100,volumedetect@ch";
  // The fade-out starts at 10 - 0.3 = 9.7. Channels fade over 0.2 s, while the mix in the last
  // branch uses 0.25 s.
  const std::string fade = "afade=t=in:st=0:d=0.2,afade=t=out:st=9.7:d=0.2";
  Args want = {"-y", "-hide_banner", "-nostats", "-protocol_whitelist", "file", "-format_whitelist", kContainers,
               "-i", src, "-filter_complex",
               "[0:a:0]asplit=5[s0][s1][s2][s3][s4];[s0]pan=mono|c0=c0" + ch + "1," + fade + "[o0];[s1]pan=mono|c0=c1" +
                   ch + "2," + fade + "[o1];[s2]pan=mono|c0=c2" + ch + "3," + fade + "[o2];[s3]pan=mono|c0=c3" + ch +
                   "4," + fade +
                   "[o3];[s4]aformat=sample_fmts=s16p:sample_rates=44100:channel_layouts=mono,"
                   "afade=t=in:st=0:d=0.25,afade=t=out:st=9.7:d=0.25[o4]"};
  const char* names[] = {"ch1.mp3", "ch2.mp3", "ch3.mp3", "ch4.mp3", "all_mix.mp3"};
  // The labels run from [o0] to [o4] in the order of names, so [o4] is the mix and the others are
  // the channels, numbered from 1 in their files.
  for (int i = 0; i < 5; ++i)
    for (const std::string& x : Args{"-map", "[o" + std::to_string(i) + "]", "-c:a", "libmp3lame", "-q:a", "2",
                                     (scratch / names[i]).string()})
      want.push_back(x);
  EXPECT_EQ(a, want);
  EXPECT_TRUE(fs::exists(fs::path(dir) / "all_mix.mp3"));  // what the fake wrote, moved into place
  for (auto& e : fs::directory_iterator(base())) EXPECT_EQ(e.path().string().find(".zel-split"), std::string::npos);
  EXPECT_EQ((*r)["channelAnalysis"][0],
            (Value{{"assessment", "active"}, {"channel", 1}, {"peak_db", -3.5}, {"rms_db", -20.0}}));
  EXPECT_EQ((*r)["channelAnalysis"][1],  // channel 10's line is not channel 1's
            (Value{{"assessment", "silent"}, {"channel", 2}, {"peak_db", -100.0}, {"rms_db", -100.0}}));
  // Channel 3 has a mean of -50 dB in the fake log, which falls between the active -20 and the
  // silent -100.
  EXPECT_EQ((*r)["channelAnalysis"][2]["assessment"], "weak");
  EXPECT_EQ((*r)["primaryChannel"], 1);
  EXPECT_EQ((*r)["channelWavs"], Value::array());
  EXPECT_EQ((*r)["channels"][3], dir + "/ch4.mp3");
}

TEST_F(ToolArgs, SplitChannelCountRules) {
  struct Case {
    const char* probe;
    const char* name;
    int channels;
  };
  // An empty stream list or a fractional count falls back to 1 channel, while an explicit 0 is
  // kept for a .wav. A .trm file gets at least 4: 0 becomes 4, but 6 stays 6.
  const Case cases[] = {
      {R"({"streams":[],"format":{}})", "a.wav", 1},
      {R"({"streams":[{"codec_type":"audio","channels":0}]})", "a.wav", 0},
      {R"({"streams":[{"codec_type":"audio","channels":6}]})", "a.trm", 6},
      {R"({"streams":[{"codec_type":"audio","channels":2.5}]})", "a.wav", 1},
      {R"({"streams":[{"codec_type":"audio","channels":0}]})", "a.trm", 4},
  };
  for (const auto& c : cases) {
    use_fake_tools(c.probe);
    zel::testing::write_file(root() / c.name, "x");
    auto r = split_audio_channels(nullptr, {}, c.name, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["channelCount"], c.channels) << c.probe;
    // Zero channels is a successful split with an empty channel list, not an error.
    EXPECT_EQ((*r)["channels"].size(), static_cast<std::size_t>(c.channels));
    // No case scripts any levels, and the last channel is then the primary one: 6 channels give 1
    // + 5 = 6. With 1 or 0 channels the result is 1.
    EXPECT_EQ((*r)["primaryChannel"], 1 + (c.channels >= 2 ? c.channels - 1 : 0));
  }
}

// One ffmpeg run makes all the outputs, so a failure is reported under the name of the first one:
// ch1 when there are channels, the mix when the count is 0 and nothing else is made.
TEST_F(ToolArgs, SplitFailureNamesTheFirstStepAndLeavesNoPartialFile) {
  use_fake_tools(R"({"streams":[{"codec_type":"audio","channels":4}]})", "exit 1");
  zel::testing::write_file(root() / "r.trm", "x");
  auto r = split_audio_channels(nullptr, {}, "r.trm", std::nullopt);
  EXPECT_EQ(r.error(), "ffmpeg WAV split ch1 exited with error");
  use_fake_tools(R"({"streams":[{"codec_type":"audio","channels":0}]})", "exit 1");
  zel::testing::write_file(root() / "r.wav", "x");
  EXPECT_EQ(split_audio_channels(nullptr, {}, "r.wav", std::nullopt).error(), "ffmpeg all-mix WAV exited with error");
  // The failed run's partial outputs go with its scratch folder; the output folders stay empty.
  for (auto& e : fs::recursive_directory_iterator(base())) EXPECT_TRUE(e.is_directory()) << e.path();
  // The check before this one accepts folders, so a scratch folder left behind empty would pass
  // it; here it is caught by name.
  for (auto& e : fs::directory_iterator(base())) EXPECT_EQ(e.path().string().find(".zel-split"), std::string::npos);
}

TEST_F(ToolArgs, ChannelErrorsOfExportAndExtractThroughAFailingTool) {
  use_fake_tools("{}", "exit 1");
  zel::testing::write_file(root() / "a.wav", "x");
  EXPECT_EQ(export_channel_with_gain("a.wav", 3, 1).error(), "ffmpeg export exited with error");
  // The channel number is not checked against the file first: channel 7 goes to ffmpeg, and the
  // error is the tool's exit.
  EXPECT_EQ(extract_audio_segment("a.wav", 0, 1, 7).error(), "ffmpeg extract exited with error");
  EXPECT_EQ(remix_with_channel_boosts("a.wav", {1, 1, 1}).error(), "ffmpeg remix exited with error");
  EXPECT_EQ(segment_audio_file("a.wav", 5, std::nullopt).error(), "ffmpeg segment exited with error");
  // The conversion puts the exit code into its message through exit_debug, which writes 1 as
  // Some(1).
  EXPECT_EQ(convert_audio_to_mp3("a.wav", std::nullopt).error(), "ffmpeg exited with code: Some(1)");
  // No output of a failed run is left in the scratch folders.
  for (auto& e : fs::recursive_directory_iterator(base())) EXPECT_TRUE(e.is_directory()) << e.path();
}

// PATH names one empty folder, so find_on_path finds nothing and run_tool returns before it opens
// a pipe or starts a child. Each caller puts its own prefix before the same reason.
TEST_F(ToolArgs, MissingProgramIsReportedAsSuch) {
  fs::create_directories(temp() / "nothing");
  zel::test::EnvGuard path("PATH", (temp() / "nothing").string());
  const std::string nf = "No such file or directory (os error 2): ";
  EXPECT_EQ(run_ffprobe("a.wav").error(), "Failed to run ffprobe: " + nf + "ffprobe is not on the search path");
  zel::testing::write_file(root() / "a.wav", "x");
  EXPECT_EQ(convert_audio_to_mp3("a.wav", "t").error(),
            "Failed to execute ffmpeg: " + nf + "ffmpeg is not on the search path");
  EXPECT_EQ(extract_audio_segment("a.wav", 0, 1, std::nullopt).error(),
            "ffmpeg extract failed: " + nf + "ffmpeg is not on the search path");
  // is_empty throws for a missing path, so this also requires that the output folder was created
  // before the start failed.
  EXPECT_TRUE(fs::is_empty(root() / "../appdata/ZelII/t/converted"));
}

// 300000 bytes are more than a default Linux pipe holds (65536). A runner that read one pipe to
// its end before the other would hang here: stdout does not close until the script exits, and the
// script cannot exit while its stderr is full.
TEST_F(ToolArgs, RunnerDrainsBothPipesAndReportsExitCodes) {
  fs::path dir = temp() / "bin";
  fs::create_directories(dir);
  zel::testing::write_fake_tool(dir, "ffmpeg",
                                "head -c 300000 /dev/zero | tr '\\0' o\nhead -c 300000 /dev/zero | tr '\\0' e >&2\n"
                                "exit 3");
  // The shell kills itself, so there is no exit status to report. run_tool still succeeds, because
  // the program did start, and leaves exit_code empty.
  zel::testing::write_fake_tool(dir, "ffprobe", "kill -9 $$");
  // The fakes' folder comes first because find_on_path takes the first match; the system folders
  // stay on the path because the script needs head and tr.
  zel::test::EnvGuard path("PATH", dir.string() + ":/usr/bin:/bin");
  auto r = run_tool("ffmpeg", {}, RunMode::Captured);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out.size(), 300000u);
  EXPECT_EQ(r->err.size(), 300000u);
  EXPECT_EQ(exit_debug(r->exit_code), "Some(3)");
  auto killed = run_tool("ffprobe", {}, RunMode::Plain);
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(exit_debug(killed->exit_code), "None");
}

// What the tool finds when it starts: stdin from /dev/null, its output on the runner's pipes and
// no other descriptor of the program's, a process group of its own, private files, no signal
// blocked. A tool that cannot be started is reported with the system's reason.
TEST_F(ToolArgs, TheToolStartsAloneAndAFailedStartGivesTheSystemsReason) {
  fs::path dir = temp() / "bin";
  fs::create_directories(dir);
  // The script prints in a fixed order that the reads below rely on: umask, stdin's target,
  // process group and pid, blocked signals, then one line per descriptor. The final exec turns the
  // shell into find, so the listing describes the very process the runner started.
  zel::testing::write_fake_tool(
      dir, "ffmpeg",
      "umask\nreadlink /proc/$$/fd/0\necho \"group $(cut -d' ' -f5 /proc/$$/stat) $$\"\n"
      "grep '^SigBlk' /proc/$$/status\n"
      "echo oops >&2\nexec find /proc/self/fd/ -mindepth 1 -printf 'fd %f %l\\n'");
  // The file is executable, so find_on_path accepts it, but it has neither a binary header nor a
  // #! line and execve itself refuses it.
  zel::testing::write_file(dir / "ffprobe", "not a program\n");
  fs::permissions(dir / "ffprobe", fs::perms::owner_all);
  zel::test::EnvGuard path("PATH", dir.string() + ":/usr/bin:/bin");

  // What this test process was given without close-on-exec reaches every child it starts, as it should.
  std::set<std::string> inherited;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(e.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) inherited.insert(e.path().filename().string());
  }
  auto r = run_tool("ffmpeg", {}, RunMode::Captured);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->err, "oops\n");
  std::istringstream lines(r->out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "0077");
  std::getline(lines, line);
  EXPECT_EQ(line, "/dev/null");
  std::getline(lines, line);
  std::istringstream group(line);
  std::string word, pgid, pid;
  group >> word >> pgid >> pid;
  // The tool must lead its own group, since cancellation and program exit kill by negative pid,
  // which reaches the tool's own children as well.
  EXPECT_EQ(pgid, pid) << line;
  std::getline(lines, line);
  // start_process blocks all signals around the clone, and a blocked mask survives exec. Without
  // the reset in start_child the tool would run with every signal it can block held back.
  EXPECT_EQ(line, "SigBlk:\t0000000000000000");
  int descriptors = 0;
  while (std::getline(lines, line)) {
    std::istringstream fd(line);
    std::string number, target;
    fd >> word >> number >> target;
    ++descriptors;
    // Besides those and the standard three, only the listing's own folders are open.
    std::error_code ec;
    if (number == "0" || number == "1" || number == "2" || inherited.count(number) || target.starts_with("/proc/") ||
        fs::is_directory(target, ec))
      continue;
    ADD_FAILURE() << "a descriptor of the program's reached the tool: " << line;
  }
  // At least the three standard descriptors must be listed; otherwise an empty listing would pass
  // the loop without checking anything.
  EXPECT_GE(descriptors, 3);

  auto refused = run_tool("ffprobe", {}, RunMode::Captured);
  ASSERT_FALSE(refused.ok());
  // The child sends execve's errno through the error pipe, and run_tool turns it into this text.
  // On a successful exec that pipe closes by itself, so the read ends with no bytes and no error
  // is reported.
  EXPECT_EQ(refused.error(), "Exec format error (os error 8)");
}

TEST_F(ToolArgs, CancellingAJobKillsItsChildAndStartsNoMore) {
  fs::path dir = temp() / "bin";
  fs::create_directories(dir);
  // The marker file tells the test that the tool is running. exec then gives sleep the shell's
  // pid, so the kill hits the process that would otherwise run for 60 s.
  zel::testing::write_fake_tool(dir, "ffmpeg", "echo started > '" + (dir / "started").string() + "'\nexec sleep 60");
  zel::test::EnvGuard path("PATH", dir.string() + ":/usr/bin:/bin");
  std::string second_text;
  // The job asks for two runs in a row. The cancel ends the first, and the second finds the token
  // cancelled at the top of run_tool and returns before starting anything.
  auto id = jobs_.spawn_job("t", jobs::JobKind::AudioPrep, [&](jobs::JobContext&) -> Result<Value> {
    auto first = run_tool("ffmpeg", {});
    auto second = run_tool("ffmpeg", {});
    second_text = second.ok() ? "ran" : second.error();
    if (!first) return first.take_error();
    // A killed child is not an error to run_tool, so the job can still return a value here; its
    // record must read Cancelled all the same.
    return Value{{"code", exit_debug(first->exit_code)}};
  });
  // Waits up to 1000 * 10 ms = 10 s for the marker. Cancelling earlier could stop the first run
  // before it starts, and the single recorded call expected at the end would be missing.
  for (int i = 0; i < 1000 && !fs::exists(dir / "started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(jobs_.cancel_job(id).ok());
  // second_text is written by the job through a reference, so the job has to be finished before it
  // is read.
  zel::runtime::wait_idle();
  EXPECT_EQ(second_text, "Cancelled");
  auto rec = jobs_.get_job(id);
  EXPECT_EQ(rec->status, jobs::JobStatus::Cancelled);
  EXPECT_EQ(zel::testing::fake_tool_calls(dir, "ffmpeg").size(), 1u);
}

}  // namespace
}  // namespace zel::audio
