// The audio tools with the real ffmpeg and ffprobe on fixtures made here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <set>

#include "audio/audio_prep.hpp"
#include "audio/audio_test_base.hpp"
#include "audio/tool_runner.hpp"
#include "audio/tools.hpp"
#include "tests/fixtures/audio_fixtures.hpp"
#include "tests/fixtures/playlist_traps.hpp"
#include "tests/fixtures/private_tree.hpp"

namespace zel::audio {
namespace {

using testing::AudioTest;

// Drives the audio tools end to end on fixtures generated once for the suite and on files the
// tests make for themselves. Outputs are mostly judged by probing them again: the channel count
// shows a mono result, and the duration shows which inputs went in. Results land in a transcript's
// folder under the application data or in scratch space under base(), and several tests also look
// there for leftovers. Preparation jobs run in the background, so their tests wait for the runtime
// to go idle before reading a job's outcome.
class RealTools : public AudioTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zel::test::TempDir;
    // Later tests count on these lengths: the 5 s tone gives three chunks when cut every 2 s, and
    // the 1.5 s recording is part of a 6.5 s join.
    zel::testing::make_recorder_file(dir_->path() / "rec.trm", 1.5);
    zel::testing::make_wav_tone(dir_->path() / "tone.wav", 5.0);
    zel::testing::make_mp3_tone(dir_->path() / "tone.mp3", 1.0);
    zel::testing::make_m4a_tone(dir_->path() / "tone.m4a", 1.0);
  }
  static void TearDownTestSuite() { delete dir_; }
  static fs::path fixture(const char* name) { return dir_->path() / name; }

  // A failed probe is recorded as a test failure here and yields an empty Value, so the calling
  // test goes on to its next checks.
  Value probe(const std::string& p) {
    auto r = run_ffprobe(p);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : Value();
  }
  static zel::test::TempDir* dir_;
};
zel::test::TempDir* RealTools::dir_ = nullptr;

TEST_F(RealTools, ProbeReportsTheRecorderLayout) {
  Value v = probe(fixture("rec.trm"));
  EXPECT_EQ(v["streams"][0]["channels"], 4);
  EXPECT_EQ(v["streams"][0]["channel_layout"], "4.0");
  // The duration comes as a JSON string and not as a number, which is why other tests pass it
  // through stod.
  EXPECT_TRUE(v["format"]["duration"].is_string());
}

TEST_F(RealTools, ConversionMakesAMonoMp3AndDescribesTheSource) {
  auto r = convert_audio_to_mp3(fixture("tone.m4a"), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  // The metadata tells of the stereo 48000 Hz source, while the probe of the output below has to
  // find one channel.
  EXPECT_EQ((*r)["metadata"]["channels"], 2);
  EXPECT_EQ((*r)["metadata"]["sample_rate"], 48000);
  EXPECT_EQ((*r)["metadata"]["codec"], "aac");
  Value out = probe((*r)["file_path"]);
  EXPECT_EQ(out["streams"][0]["channels"], 1);
  EXPECT_EQ((*r)["file_size"], fs::file_size(std::string((*r)["file_path"])));

  // Converting twice for one transcript must give the same path, because the name is built from
  // the input's stem alone and an existing file is reused.
  auto a = convert_audio_to_mp3(fixture("rec.trm"), "tr1");
  auto b = convert_audio_to_mp3(fixture("rec.trm"), "tr1");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ((*a)["file_path"], (*b)["file_path"]);
  EXPECT_EQ(fs::path(std::string((*a)["file_path"])), temp() / "appdata" / "ZelII" / "tr1" / "converted" / "rec.mp3");
}

TEST_F(RealTools, BadInputsFailCleanly) {
  zel::testing::write_file(temp() / "notes.txt", "not audio at all");
  zel::testing::write_file(temp() / "empty.mp3", "");
  fs::create_directories(temp() / "folder.mp3");
  // Four kinds of bad input: a missing file, text under an audio-like path, an empty file and a
  // folder.
  for (const auto& name : {"missing.wav", "notes.txt", "empty.mp3", "folder.mp3"}) {
    std::string p = (temp() / name).string();
    auto pr = run_ffprobe(p);
    ASSERT_FALSE(pr.ok()) << name;
    EXPECT_NE(pr.error().find(p), std::string::npos) << pr.error();  // ffprobe's own text
    EXPECT_EQ(convert_audio_to_mp3(p, std::nullopt).error(), "ffmpeg exited with code: Some(1)") << name;
    // The output name is claimed before ffmpeg runs, so an empty folder shows that the failed
    // conversion removed its file again.
    EXPECT_TRUE(fs::is_empty(base() / "zel_outputs")) << name;
  }
}

TEST_F(RealTools, ConcatenationJoinsAndRemovesOnlyItsOwnIntermediates) {
  // The space and the apostrophe in the folder name have to survive whatever way the join hands
  // its paths to ffmpeg.
  fs::create_directories(temp() / "it's here");
  fs::copy_file(fixture("tone.mp3"), temp() / "it's here" / "a.mp3");
  // Converted without a transcript id, so the file lands in the scratch outputs. The join treats
  // it as an intermediate and deletes it, while the copied a.mp3 stays.
  auto conv = convert_audio_to_mp3(fixture("tone.m4a"), std::nullopt);
  ASSERT_TRUE(conv.ok());
  std::string mine = (*conv)["file_path"];
  auto r = concatenate_audio_files({(temp() / "it's here" / "a.mp3").string(), mine});
  ASSERT_TRUE(r.ok()) << r.error();
  std::string out = (*r)["file_path"];
  EXPECT_EQ(fs::path(out).filename().string().rfind("zel_merged_", 0), 0u);
  Value v = probe(out);
  EXPECT_EQ(v["streams"][0]["channels"], 1);
  // Two inputs of 1 s make about 2 s. The limit of 1.8 leaves room for codec rounding but cannot
  // be met by one input alone.
  EXPECT_GT(std::stod(std::string(v["format"]["duration"])), 1.8);
  EXPECT_TRUE(fs::exists(temp() / "it's here" / "a.mp3"));
  EXPECT_FALSE(fs::exists(mine));
  // No text file, such as a list of inputs, may remain directly under the scratch folder.
  for (auto& e : fs::directory_iterator(base())) EXPECT_NE(e.path().extension(), ".txt") << e.path();

  // One input takes a path of its own: the error comes from looking up the file and not from an
  // ffmpeg run.
  auto single = concatenate_audio_files({"../project/../project/x.mp3"});
  EXPECT_EQ(single.error(), "Failed to stat file: No such file or directory (os error 2)");
  auto missing_first = concatenate_audio_files({(temp() / "nope.mp3").string(), out});
  EXPECT_EQ(missing_first.error(), "ffmpeg exited with code: Some(1)");
  // A failed join must leave its inputs alone, even one that is itself an earlier output of the
  // join.
  EXPECT_TRUE(fs::exists(out));
}

// The chunker joins a recording's tracks at the same time, and tracks of different recordings share
// names (every split writes "all.mp3", "ch0.mp3", ...): joins started in the same second never share an
// output, and each output holds its own inputs.
TEST_F(RealTools, ConcurrentJoinsOfSameNamedFilesNeverShareAPath) {
  constexpr int kRuns = 4;
  std::vector<std::vector<std::string>> inputs(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    for (const char* part : {"a", "b"}) {
      fs::path dir = temp() / ("run" + std::to_string(i)) / part;
      fs::create_directories(dir);
      // Odd runs join the 5 s WAV and even runs the 1 s MP3. Runs 0 and 2 thus have inputs with
      // equal file names, as do runs 1 and 3, and only their folders differ.
      fs::copy_file(fixture(i % 2 ? "tone.wav" : "tone.mp3"), dir / (i % 2 ? "all.wav" : "all.mp3"));
      inputs[i].push_back((dir / (i % 2 ? "all.wav" : "all.mp3")).string());
    }
  }
  // The async launch policy gives each join a thread of its own; a deferred one would not start
  // until get() and the joins would run one after another.
  std::vector<std::future<Result<Value>>> joins;
  for (int i = 0; i < kRuns; ++i)
    joins.push_back(std::async(std::launch::async, [&, i] { return concatenate_audio_files(inputs[i]); }));
  std::set<std::string> outputs;
  for (int i = 0; i < kRuns; ++i) {
    auto r = joins[i].get();
    ASSERT_TRUE(r.ok()) << r.error();
    std::string out = (*r)["file_path"];
    outputs.insert(out);
    // Two of the 1 s MP3 or two of the 5 s WAV: another run's file in its place would show here.
    const double want = i % 2 ? 10.0 : 2.0;
    EXPECT_NEAR(std::stod(std::string(probe(out)["format"]["duration"])), want, 0.3) << out;
  }
  // The set merges equal paths, so four entries mean four different outputs.
  EXPECT_EQ(outputs.size(), size_t(kRuns));
}

TEST_F(RealTools, SegmentingCutsSortedChunks) {
  // The spaces around the id are trimmed: the folder checked below is plain tr2.
  auto r = segment_audio_file(fixture("tone.wav"), 2, std::optional<std::string>(" tr2 "));
  ASSERT_TRUE(r.ok()) << r.error();
  std::string dir = (*r)["dir"];
  EXPECT_EQ(fs::path(dir).parent_path(), temp() / "appdata" / "ZelII" / "tr2" / "chunks");
  // 5 s cut every 2 s leaves pieces of 2, 2 and 1 s, numbered from 000.
  std::vector<std::string> want = {dir + "/chunk_000.mp3", dir + "/chunk_001.mp3", dir + "/chunk_002.mp3"};
  EXPECT_EQ((*r)["files"], Value(want));
  EXPECT_EQ((*r)["segmentSeconds"], 2);
  auto other = segment_audio_file(fixture("tone.wav"), 2, std::optional<std::string>("tr2"));
  // Segmenting again for the same transcript goes to a new folder, so the chunks of the first run
  // are not mixed with those of the second.
  EXPECT_NE((*other)["dir"], (*r)["dir"]);
}

TEST_F(RealTools, ChunkListingKeepsOnlyChunkFiles) {
  fs::path d = temp() / "chunks";
  // A folder and not a file, and without a number in its name, so it must not be listed.
  fs::create_directories(d / "chunk_x.mp3");
  // The last two names differ from the pattern in letter case alone and must be left out.
  for (const char* n :
       {"chunk_001.mp3", "chunk_1000.mp3", "chunk_100.mp3", "chunk_101.mp3", "Chunk_000.mp3", "chunk_000.MP3"})
    zel::testing::write_file(d / n, "");
  auto files = chunk_files_in_read_dir(d);
  ASSERT_TRUE(files.ok());
  std::vector<std::string> want;
  // The order is that of text and not of numbers: 100 comes before 1000 because '.' sorts before
  // '0', and 1000 comes before 101 because '0' sorts before '1'.
  for (const char* n : {"chunk_001.mp3", "chunk_100.mp3", "chunk_1000.mp3", "chunk_101.mp3"})
    want.push_back((d / n).string());
  EXPECT_EQ(*files, want);
}

TEST_F(RealTools, ExtractExportAndRemixOfARecorderFile) {
  // Channel 3 is the last of the recording's four, and the range ends exactly at its 1.5 s.
  auto seg = extract_audio_segment(fixture("rec.trm"), 0.5, 1.5, 3);
  ASSERT_TRUE(seg.ok()) << seg.error();
  Value v = probe(*seg);
  EXPECT_EQ(v["streams"][0]["channels"], 1);
  // A range that starts and ends at the same time is empty and is refused like a reversed one.
  EXPECT_EQ(extract_audio_segment(fixture("rec.trm"), 5, 5, std::nullopt).error(), "Invalid range");

  auto gain = export_channel_with_gain(fixture("rec.trm"), 0, 2);
  ASSERT_TRUE(gain.ok()) << gain.error();
  // The gain is written into the file name with two decimals, so 2 becomes 2.00.
  EXPECT_EQ(fs::path(*gain).filename().string().rfind("zel_ch0_gain_2.00_", 0), 0u);

  // Boosts of 0 are within the allowed range, so muting all four channels still has to produce a
  // file.
  auto remix = remix_with_channel_boosts(fixture("rec.trm"), {0, 0, 0, 0});
  ASSERT_TRUE(remix.ok()) << remix.error();
  EXPECT_EQ(probe(*remix)["streams"][0]["channels"], 1);
}

TEST_F(RealTools, Validations) {
  struct Case {
    Result<std::string> got;
    const char* want;
  };
  // No audio file is made for the name x, so these texts show that the arguments are checked
  // before the input is opened. The first case has a bad channel and a bad gain, and the channel
  // is reported. In {1, 12, -1} two boosts are out of range, and the first one is named.
  Case cases[] = {
      {export_channel_with_gain("x", -1, 20), "channel_index must be >= 0"},
      {export_channel_with_gain("x", 1, 0), "gain must be in (0, 10]"},
      {export_channel_with_gain("x", 1, 10.0001), "gain must be in (0, 10]"},
      {remix_with_channel_boosts("x", {}), "boosts array must not be empty"},
      {remix_with_channel_boosts("x", {1, 12, -1}), "boost for channel 1 must be in [0, 10], got 12"},
      {remix_with_channel_boosts("x", {10.5}), "boost for channel 0 must be in [0, 10], got 10.5"},
      {extract_audio_segment("x", 2, 1, std::nullopt), "Invalid range"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got.error(), c.want);
  // Boosts are written with four decimals, and a single channel goes through amix as well.
  EXPECT_EQ(boost_filter_graph({0.25}),
            "[0:a]pan=mono|c0=c0,volume=0.2500[ch0];[ch0]amix=inputs=1:duration=longest[out]");
}

TEST_F(RealTools, ListingRecorderFiles) {
  fs::path d = temp() / "recs";
  fs::create_directories(d / "e.trm");
  // The extension matches in any letter case. The name .trm is left out, since a leading dot makes
  // it a hidden file without an extension, and d.trm.bak ends in another one.
  for (const char* n : {"a.trm", "B.TRM", "c.Trm", "d.trm.bak", ".trm"}) zel::testing::write_file(d / n, "");
  // The folder e.trm has a matching name but is no file, and the listing does not go down into it,
  // so neither it nor this file appears.
  zel::testing::write_file(d / "e.trm" / "inner.trm", "");
  auto r = list_trm_files_in_directory(d.string());
  ASSERT_TRUE(r.ok());
  // Sorted by character code, where capitals come first: B.TRM stands before a.trm.
  EXPECT_EQ(*r, (std::vector<std::string>{(d / "B.TRM").string(), (d / "a.trm").string(), (d / "c.Trm").string()}));
  EXPECT_EQ(list_trm_files_in_directory((d / "a.trm").string()).error(), "Path is not a directory");
  EXPECT_EQ(list_trm_files_in_directory("").error(), "Path is not a directory");
  fs::create_directories(d / "empty");
  // A folder without recordings is a success with an empty list, unlike a path that is no folder.
  EXPECT_TRUE(list_trm_files_in_directory((d / "empty").string())->empty());
}

TEST_F(RealTools, AudioPrepJobOfOneAndOfSeveralFiles) {
  fs::copy_file(fixture("tone.mp3"), temp() / "one.mp3");
  auto one = start_audio_prep_job(jobs_, {(temp() / "one.mp3").string()}, std::nullopt);
  ASSERT_TRUE(one.ok());
  std::string id = (*one)["jobId"];
  EXPECT_EQ(id.size(), 41u);
  // Three jobs are started before the wait: one that passes its file through, one that converts
  // and joins, and one whose input does not exist.
  auto several = start_audio_prep_job(jobs_, {fixture("rec.trm").string(), fixture("tone.m4a").string()}, "tp");
  auto missing = start_audio_prep_job(jobs_, {(temp() / "gone.wav").string()}, std::nullopt);
  // An empty list is refused by the call itself, whereas a missing file shows up later, in the
  // job's own record.
  EXPECT_EQ(start_audio_prep_job(jobs_, {}, std::nullopt).error(), "No files provided");
  // The jobs run in the background; their status, logs and events are complete once this returns.
  zel::runtime::wait_idle();

  auto v = audio::get_audio_prep_job(jobs_, id);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)["status"], "completed");
  // A single input is handed back under its own path, without conversion or copy.
  EXPECT_EQ((*v)["result"]["file_path"], (temp() / "one.mp3").string());
  EXPECT_EQ((*v)["result"]["file_size"], fs::file_size(temp() / "one.mp3"));
  ASSERT_EQ((*v)["logs"].size(), 4u);
  EXPECT_NE(std::string((*v)["logs"][0]).find("] queued 1 file(s)"), std::string::npos);
  EXPECT_NE(std::string((*v)["logs"][3]).find("] completed"), std::string::npos);
  // The stages and percentages the interface follows, from the events.
  std::vector<std::string> stages;
  for (const auto& p : sink_.payloads_with(std::string((*several)["jobId"]))) {
    auto j = Value::parse(p);
    std::string s = std::string(j["payload"]["stage"]) + "@" + j["pct"].dump();
    // Repeats of the same stage and percentage are folded together, so the expected list holds
    // changes only.
    if (stages.empty() || stages.back() != s) stages.push_back(s);
  }
  // With two inputs the converting stage is seen at 0 and at 40 before the join starts at 85.
  EXPECT_EQ(stages, (std::vector<std::string>{"queued@0.0", "converting@0.0", "converting@40.0", "concatenating@85.0",
                                              "done@100.0"}));
  auto sv = audio::get_audio_prep_job(jobs_, (*several)["jobId"]);
  std::string merged = (*sv)["result"]["file_path"];
  EXPECT_EQ(fs::path(merged).parent_path(), base() / "zel_outputs");
  EXPECT_TRUE(fs::exists(merged));
  // The input is a suite fixture outside the scratch outputs, and the job must not remove it with
  // its intermediates.
  EXPECT_TRUE(fs::exists(fixture("rec.trm")));

  auto mv = audio::get_audio_prep_job(jobs_, (*missing)["jobId"]);
  EXPECT_EQ((*mv)["status"], "failed");
  EXPECT_EQ((*mv)["error"], "Input file not found: " + (temp() / "gone.wav").string());
}

TEST_F(RealTools, PrepInputsWithOneStemStayApart) {
  fs::create_directories(temp() / "x");
  fs::create_directories(temp() / "y");
  fs::copy_file(fixture("tone.m4a"), temp() / "x" / "same.m4a");
  // Both inputs have the stem same, and a transcript's converted folder reuses a name that exists.
  // The second conversion must not overwrite the first before the join has read it.
  fs::copy_file(fixture("tone.m4a"), temp() / "y" / "same.M4A");
  auto job =
      start_audio_prep_job(jobs_, {(temp() / "x" / "same.m4a").string(), (temp() / "y" / "same.M4A").string()}, "tq");
  zel::runtime::wait_idle();
  auto v = audio::get_audio_prep_job(jobs_, (*job)["jobId"]);
  ASSERT_EQ((*v)["status"], "completed") << (*v).dump();
  Value out = probe((*v)["result"]["file_path"]);
  EXPECT_GT(std::stod(std::string(out["format"]["duration"])), 1.8);  // both inputs, not one twice
}

// Returns 0 when there is no duration, so a failed probe misses the expected length instead of
// throwing in stod. The keys are tested first because a const JSON value cannot add a missing one
// on access.
double duration_of(const Value& probed) {
  return probed.contains("format") && probed["format"].contains("duration")
             ? std::stod(std::string(probed["format"]["duration"]))
             : 0.0;
}

// Inputs of different rates, channel counts, sample formats and codecs join into one file as
// long as all of them, whether joined directly or by the preparation job.
TEST_F(RealTools, JoinsOfMixedLayoutsKeepEveryInput) {
  fs::path d = temp() / "mixed";
  fs::create_directories(d);
  // Makes one input from a lavfi source with the given output options and returns its path, even
  // when ffmpeg failed and the failure was recorded.
  auto make = [&](const char* name, const char* source, std::vector<std::string> opts) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", source};
    args.insert(args.end(), opts.begin(), opts.end());
    args.push_back((d / name).string());
    EXPECT_TRUE(zel::testing::run_ffmpeg_quiet(args)) << name;
    return (d / name).string();
  };
  const std::string stereo48 = make("stereo48.wav", "sine=f=440:r=48000:d=3", {"-ac", "2", "-c:a", "pcm_s16le"});
  const std::string mono44 = make("mono44.mp3", "sine=f=330:r=44100:d=2", {"-c:a", "libmp3lame", "-q:a", "4"});
  const std::string f32_22 = make("f32.wav", "sine=f=550:r=22050:d=2", {"-ac", "2", "-c:a", "pcm_f32le"});
  const std::string s16_8 = make("s16.wav", "sine=f=660:r=8000:d=1", {"-c:a", "pcm_s16le"});
  struct Case {
    std::vector<std::string> inputs;
    double seconds;
  };
  // The lengths are plain sums: 3 + 2, then 2 + 1 + 3, then 2 + 2. The last case names one file
  // twice, and it has to count twice.
  const Case cases[] = {{{stereo48, mono44}, 5.0}, {{f32_22, s16_8, stereo48}, 6.0}, {{mono44, mono44}, 4.0}};
  for (const auto& c : cases) {
    auto r = concatenate_audio_files(c.inputs);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NEAR(duration_of(probe((*r)["file_path"])), c.seconds, 0.15) << c.inputs[0];
  }
  // The inputs lie outside the scratch folder, so the joins may read but not delete them.
  for (const auto& in : {stereo48, mono44, f32_22, s16_8}) EXPECT_TRUE(fs::exists(in));
  for (auto& e : fs::directory_iterator(base())) EXPECT_FALSE(e.is_regular_file()) << e.path();  // no parts left

  auto job = start_audio_prep_job(jobs_, {stereo48, mono44, fixture("rec.trm").string()}, std::nullopt);
  ASSERT_TRUE(job.ok());
  zel::runtime::wait_idle();
  auto v = audio::get_audio_prep_job(jobs_, (*job)["jobId"]);
  ASSERT_EQ((*v)["status"], "completed") << (*v).dump();
  // 3 s and 2 s plus the 1.5 s recording make 6.5. The tolerance is a little wider than for the
  // direct joins.
  EXPECT_NEAR(duration_of(probe((*v)["result"]["file_path"])), 6.5, 0.2);
}

// ffmpeg renders silence for a channel the recording lacks and exits 0: such calls fail.
TEST_F(RealTools, ChannelsTheRecordingLacksFail) {
  const std::string rec = fixture("rec.trm").string();  // four channels
  const std::string mono = fixture("tone.wav").string();
  // Channels count from 0, so 4 is the first index that a four-channel recording lacks, and 1 the
  // first for a mono file.
  EXPECT_EQ(extract_audio_segment(rec, 0, 1, 4).error(), "ffmpeg extract exited with error");
  EXPECT_EQ(extract_audio_segment(mono, 0, 1, 1).error(), "ffmpeg extract exited with error");
  EXPECT_EQ(export_channel_with_gain(rec, 4, 1).error(), "ffmpeg export exited with error");
  EXPECT_EQ(export_channel_with_gain(mono, 1, 1).error(), "ffmpeg export exited with error");
  // Five boosts for four channels: the length of the list decides which channels are asked for, so
  // one too many is an error and is not ignored.
  EXPECT_EQ(remix_with_channel_boosts(rec, {1, 1, 1, 1, 1}).error(), "ffmpeg remix exited with error");
  EXPECT_EQ(remix_with_channel_boosts(mono, {1, 1}).error(), "ffmpeg remix exited with error");
  // The last channel there is still works.
  EXPECT_TRUE(extract_audio_segment(rec, 0, 1, 3).ok());
  EXPECT_TRUE(export_channel_with_gain(mono, 0, 1).ok());
  EXPECT_TRUE(remix_with_channel_boosts(mono, {0.5}).ok());
}

// A playlist or list saved under a recording's name reaches neither the other recording it
// names nor the address: every tool fails on it.
TEST_F(RealTools, PlaylistsUnderAudioNamesAreRefusedByEveryTool) {
  fs::path d = temp() / "traps";
  fs::create_directories(d);
  zel::testing::ConnectionTrap trap;
  // A real, playable recording, so a tool that followed the playlist to it would succeed and be
  // caught by the checks below.
  fs::copy_file(fixture("tone.mp3"), d / "other-case.mp3");
  // The traps name either this neighbouring file or an address served by the trap, which counts
  // the connections made to it.
  for (const auto& f : zel::testing::write_playlist_traps(d, d / "other-case.mp3", trap.url("a.mp3"))) {
    const std::string p = f.string();
    auto pr = run_ffprobe(p);
    // The dump is evaluated when the expectation fails, which is when pr holds a value.
    EXPECT_FALSE(pr.ok()) << p << ": " << pr->dump();
    EXPECT_FALSE(convert_audio_to_mp3(p, std::nullopt).ok()) << p;
    // The playlist is joined with a valid recording, so the refusal must be for the playlist, and
    // the error must start with its path.
    auto joined = concatenate_audio_files({p, fixture("tone.mp3").string()});
    ASSERT_FALSE(joined.ok()) << p;
    EXPECT_EQ(joined.error().rfind("Unsupported audio file " + p + ": ", 0), 0u) << joined.error();
    EXPECT_FALSE(segment_audio_file(p, 1, std::nullopt).ok()) << p;
    EXPECT_FALSE(extract_audio_segment(p, 0, 1, std::nullopt).ok()) << p;
    EXPECT_FALSE(export_channel_with_gain(p, 0, 1).ok()) << p;
    EXPECT_FALSE(remix_with_channel_boosts(p, {1}).ok()) << p;
  }
  // Checked after the loop, so one count covers every tool on every trap.
  EXPECT_EQ(trap.connections(), 0);
  // A FIFO among the inputs would stall the join: it is refused before ffmpeg starts.
  const fs::path fifo = d / "fifo.mp3";
  // Opening a FIFO for reading blocks until a writer comes, and none does here, so a join that
  // opened it would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(concatenate_audio_files({fixture("tone.mp3").string(), fifo.string()}).error(),
            "Not a regular file: " + fifo.string());
}

// What the tools write into the data folder and the scratch folder is private whatever the
// umask: ffmpeg's outputs as much as the folders made for them.
TEST_F(RealTools, ToolOutputsArePrivate) {
  // A umask of 0 takes no permission bits away, so a file created with the usual mode 0666 would
  // be open to everyone. The restriction has to come from the tools themselves.
  zel::testing::UmaskGuard umask(0);
  // The calls cover both places: those with the id tp1 write to the transcript's folder, the
  // others to scratch space.
  ASSERT_TRUE(convert_audio_to_mp3(fixture("tone.m4a"), "tp1").ok());
  ASSERT_TRUE(segment_audio_file(fixture("tone.wav"), 2, std::string("tp1")).ok());
  ASSERT_TRUE(segment_audio_file(fixture("tone.wav"), 2, std::nullopt).ok());
  ASSERT_TRUE(convert_audio_to_mp3(fixture("tone.m4a"), std::nullopt).ok());
  ASSERT_TRUE(extract_audio_segment(fixture("tone.wav"), 0, 1, std::nullopt).ok());
  ASSERT_TRUE(remix_with_channel_boosts(fixture("rec.trm"), {1, 1, 1, 1}).ok());
  // Comparing with an empty list, and not just testing for emptiness, makes a failure print the
  // entries that are too open.
  EXPECT_EQ(zel::testing::loose_entries(temp() / "appdata" / "ZelII" / "tp1"), std::vector<std::string>{});
  EXPECT_EQ(zel::testing::loose_entries(base()), std::vector<std::string>{});
}

}  // namespace
}  // namespace zel::audio
