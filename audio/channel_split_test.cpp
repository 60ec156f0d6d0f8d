// The channel split end to end on a generated recorder file, its store on a transcript in a
// real database, and the playback repair.
#include "audio/channel_split.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "audio/audio_test_base.hpp"
#include "audio/peaks_queue.hpp"
#include "audio/tools.hpp"
#include "audio/tool_runner.hpp"
#include "db/transcripts.hpp"
#include "model/text.hpp"
#include "package/interrupted_work.hpp"
#include "tests/fixtures/audio_fixtures.hpp"
#include "tests/fixtures/test_env.hpp"

namespace zel::audio {
namespace {

using testing::AudioTest;

// The generated recordings are made once and shared by the whole suite, so a test must not change
// them. Transcripts and further files belong to the single test, which uses its own ids and the
// temp folder of the base class.
class ChannelSplit : public AudioTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zel::test::TempDir;
    // The name carries spaces, an apostrophe, a non-ASCII letter and an upper-case extension, so
    // each test that uses recorder() also covers path quoting, folder naming and the case of the
    // extension.
    zel::testing::make_recorder_file(dir_->path() / "Salle d'audience é 1.TRM", 1.5);
    zel::testing::make_recorder_file(dir_->path() / "rec.mp4", 1.5, zel::testing::RecorderContainer::Mp4);
    zel::testing::make_recorder_file(dir_->path() / "two.trm", 1.5, zel::testing::RecorderContainer::Adts, 2);
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string fixture(const char* name) { return (dir_->path() / name).string(); }
  static std::string recorder() { return fixture("Salle d'audience é 1.TRM"); }

  // A transcript's job list can hold other kinds as well, so the tests count after filtering by
  // kind.
  std::vector<jobs::JobRecord> peaks_jobs(const std::string& tid) {
    std::vector<jobs::JobRecord> out;
    for (auto& r : jobs_.list_jobs_for_transcript(tid))
      if (r.kind == jobs::JobKind::Peaks) out.push_back(r);
    return out;
  }
  static zel::test::TempDir* dir_;
};
zel::test::TempDir* ChannelSplit::dir_ = nullptr;

// One assessment per entry of channelAnalysis, in channel order, so a test can compare them all at
// once.
std::vector<std::string> assessments(const Value& r) {
  std::vector<std::string> out;
  for (const auto& e : r["channelAnalysis"]) out.push_back(e["assessment"]);
  return out;
}

TEST_F(ChannelSplit, RecorderFileIsSplitAnalysedAndStored) {
  add_transcript("t1", recorder());
  // The id is passed with blanks around it while the folder and the row below are looked up as
  // "t1": the split trims the id before using it.
  auto r = split_audio_channels(&jobs_, {}, recorder(), std::optional<std::string>(" t1 "));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(assessments(*r), (std::vector<std::string>{"active", "silent", "weak", "active"}));
  // Channel numbers count from 1. Channels 1 and 4 are both "active", and the split has to pick 4.
  EXPECT_EQ((*r)["primaryChannel"], 4);
  EXPECT_EQ((*r)["channelCount"], 4);
  EXPECT_EQ((*r)["channelLayout"], "4.0");
  std::string dir = (*r)["dir"];
  EXPECT_EQ(fs::path(dir).parent_path(), fs::canonical(temp() / "appdata" / "ZelII" / "t1" / "trm_split"));
  // Characters outside the plain set become underscores: " é " turns into three, so the accented
  // letter counts as one character although it takes two bytes in UTF-8. Just the first 21
  // characters are compared; the rest of the folder name is left open.
  EXPECT_EQ(fs::path(dir).filename().string().substr(0, 21), "Salle_d_audience___1_");
  for (const auto& c : (*r)["channels"]) {
    ASSERT_TRUE(fs::exists(std::string(c)));
    auto p = run_ffprobe(c);
    EXPECT_EQ((*p)["streams"][0]["channels"], 1);
  }
  for (auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".wav");
  // This reads rms_db, the mean level of channel 1, and accepts -30 to -24 dB.
  double peak1 = (*r)["channelAnalysis"][0]["rms_db"];
  EXPECT_NEAR(peak1, -27, 3);

  auto row = db::get_transcript("t1");
  ASSERT_TRUE(row.ok() && row->has_value());
  EXPECT_EQ((*row)->fileUrl, std::string((*r)["all"]));
  // The row must hold the exact text channel_files_json gives for the returned result, so the
  // stored document and the result can't drift apart.
  EXPECT_EQ((*row)->channelFiles, channel_files_json(*r));
  auto doc = Value::parse(*(*row)->channelFiles);
  EXPECT_EQ(doc["channelPaths"], (*r)["channels"]);
  EXPECT_EQ(doc["channelWavPaths"], Value::array());
  EXPECT_EQ(peaks_jobs("t1").size(), 2u);  // channel peaks and mix peaks
  EXPECT_FALSE(trm_playback_needs_repair(**row));
}

// The files and levels of a split made the way it used to be made: every channel and the mix
// rendered to a 44.1 kHz WAV, the channel WAVs measured, then each WAV encoded.
struct StepwiseSplit {
  std::map<std::string, std::string> files;  // by name
  std::vector<std::pair<double, double>> levels;  // peak and mean per channel
};
// Makes the reference output with a separate ffmpeg run for each step. It finds ffmpeg through
// PATH, so a caller that counts calls must take its recording wrapper out of PATH first.
StepwiseSplit split_stepwise(const std::string& src, const fs::path& dir, double duration) {
  StepwiseSplit out;
  fs::create_directories(dir);
  // Runs one step and returns its stderr, which is where ffmpeg writes the volumedetect report. A
  // failed step marks the test as failed but doesn't stop it; the message names the last argument,
  // for most steps the output file.
  auto ok = [](const std::vector<std::string>& args) {
    auto r = run_tool("ffmpeg", args, RunMode::Captured);
    EXPECT_TRUE(r.ok() && r->success()) << args.back();
    return r.ok() ? to_utf8_lossy(r->err) : std::string();
  };
  for (int i = 0; i < 4; ++i) {
    std::string wav = (dir / ("ch" + std::to_string(i + 1) + "_raw.wav")).string();
    // The pan filter counts channels from 0 while the files count from 1: i = 0 takes c0 and gives
    // ch1.
    ok({"-y", "-i", src, "-filter_complex", "pan=mono|c0=c" + std::to_string(i), "-ar", "44100", wav});
    // The level is measured on the raw WAV, before the fade is applied, so the fade doesn't lower
    // the reported values.
    std::string report = ok({"-i", wav, "-af", "volumedetect", "-f", "null", "-"});
    out.levels.emplace_back(parse_volumedetect_db(report, "max_volume"), parse_volumedetect_db(report, "mean_volume"));
    ok({"-y", "-i", wav, "-af", fade_filter(duration, 0.2), "-c:a", "libmp3lame", "-q:a", "2",
        (dir / ("ch" + std::to_string(i + 1) + ".mp3")).string()});
  }
  std::string mix = (dir / "all_mix_raw.wav").string();
  // The mix is made from the source by ffmpeg's own downmix to one channel, not from the channel
  // WAVs. Its fade argument below is 0.25, against 0.2 for the channels, and the byte comparison
  // depends on both.
  ok({"-y", "-i", src, "-ac", "1", "-ar", "44100", mix});
  ok({"-y", "-i", mix, "-af", fade_filter(duration, 0.25), "-c:a", "libmp3lame", "-q:a", "2",
      (dir / "all_mix.mp3").string()});
  for (const char* name : {"ch1.mp3", "ch2.mp3", "ch3.mp3", "ch4.mp3", "all_mix.mp3"})
    out.files[name] = zel::testing::read_file(dir / name);
  return out;
}

TEST_F(ChannelSplit, OneDecodeGivesTheStepwiseFilesAndLevels) {
  // The real tools, each call recorded on the way.
  fs::path bin = temp() / "bin";
  fs::create_directories(bin);
  // The wrappers record each call and then start the real tool by its absolute path; a bare name
  // would find the wrapper again through PATH.
  zel::testing::write_fake_tool(bin, "ffmpeg", "exec /usr/bin/ffmpeg \"$@\"");
  zel::testing::write_fake_tool(bin, "ffprobe", "exec /usr/bin/ffprobe \"$@\"");
  // Held in an optional so that PATH can be put back in the middle of the test and replaced again
  // afterwards.
  std::optional<zel::test::EnvGuard> path;
  path.emplace("PATH", bin.string() + ":/usr/bin:/bin");
  add_transcript("t6", recorder());
  // Twice: the second split replaces the first one's files in the same folder.
  for (int round = 0; round < 2; ++round) {
    auto r = split_audio_channels(&jobs_, {}, recorder(), std::optional<std::string>("t6"));
    ASSERT_TRUE(r.ok()) << r.error();
    // The record grows over both rounds: one call after the first split, two after the second. A
    // split therefore costs one ffmpeg run and one probe, however many outputs it has.
    EXPECT_EQ(zel::testing::fake_tool_calls(bin, "ffmpeg").size(), round + 1u);
    EXPECT_EQ(zel::testing::fake_tool_calls(bin, "ffprobe").size(), round + 1u);
    const fs::path dir = std::string((*r)["dir"]);
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"all_mix.mp3", "ch1.mp3", "ch2.mp3", "ch3.mp3", "ch4.mp3"}));
    // The split's folder is the sole entry in its parent, so the second split reused it and left
    // no working folder beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.parent_path()), fs::directory_iterator{}), 1);

    // The stepwise reference makes 14 ffmpeg calls, three for each of the four channels and two
    // for the mix. With the wrappers out of PATH they don't enter the counts checked in the next
    // round.
    path.reset();
    auto want = split_stepwise(recorder(), temp() / "stepwise", (*r)["duration"].get<double>());
    path.emplace("PATH", bin.string() + ":/usr/bin:/bin");
    for (int i = 0; i < 4; ++i) {
      const Value& e = (*r)["channelAnalysis"][i];
      // The levels are compared exactly, without a tolerance: first is the peak and second the
      // mean, in the order split_stepwise stores them.
      EXPECT_EQ(e["peak_db"].get<double>(), want.levels[i].first) << i;
      EXPECT_EQ(e["rms_db"].get<double>(), want.levels[i].second) << i;
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole MP3s, as EXPECT_EQ
      // would.
      EXPECT_TRUE(zel::testing::read_file(std::string((*r)["channels"][i])) == want.files["ch" + std::to_string(i + 1) + ".mp3"])
          << "channel " << i + 1;
    }
    EXPECT_TRUE(zel::testing::read_file(std::string((*r)["all"])) == want.files["all_mix.mp3"]);
    EXPECT_EQ((*r)["primaryChannel"], 4);
  }
}

// A split killed in the middle of its run over a finished one: the row keeps naming whole
// files, and the next start's sweep leaves nothing of the killed run.
TEST_F(ChannelSplit, AKilledSplitLeavesNothingAndTheRowNamesWholeFiles) {
  add_transcript("t7", recorder());
  auto first = split_audio_channels(&jobs_, {}, recorder(), std::optional<std::string>("t7"));
  ASSERT_TRUE(first.ok()) << first.error();
  // Lets the queued peaks jobs finish before the process forks below. A forked child gets just the
  // calling thread, so a lock held by another thread at that moment would stay locked in it.
  zel::runtime::wait_idle();
  const fs::path dir = std::string((*first)["dir"]);
  // Reads the row afresh on each call and maps each path it names to the file's bytes, so
  // comparing two results shows a changed path as well as changed content.
  auto files_of_row = [&] {
    auto doc = Value::parse(*(*db::get_transcript("t7"))->channelFiles);
    std::map<std::string, std::string> out;
    for (const auto& p : doc["channelPaths"]) out[p] = zel::testing::read_file(std::string(p));
    out[doc["allMixPath"]] = zel::testing::read_file(std::string(doc["allMixPath"]));
    return out;
  };
  const auto before = files_of_row();
  // Four channels and the mix.
  ASSERT_EQ(before.size(), 5u);

  // The tool writes part of every output it is given and the program dies under it.
  fs::path bin = temp() / "killing";
  fs::create_directories(bin);
  zel::testing::write_fake_tool(bin, "ffprobe", "exec /usr/bin/ffprobe \"$@\"");
  // Writes "partial" to each argument ending in .wav or .mp3 and kills its parent if the last such
  // argument is an MP3; a call that writes just WAVs succeeds. The recording ends in .TRM, which
  // the patterns don't match, so it stays untouched. The sleep keeps the script from returning
  // before the kill takes effect.
  zel::testing::write_fake_tool(bin, "ffmpeg",
                                "out=''\nfor a in \"$@\"; do case \"$a\" in *.wav|*.mp3) printf partial > \"$a\"; "
                                "out=\"$a\";; esac; done\ncase \"$out\" in *.mp3) kill -9 $PPID; sleep 5;; esac\nexit 0");
  // The split runs in a child process because the tool kills whoever started it, which would
  // otherwise be the test program itself.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    (void)split_audio_channels(nullptr, {}, recorder(), std::optional<std::string>("t7"));
    ::_exit(3);  // not reached: the tool kills this process
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child that got past the split would exit with 3 and fail here, so this proves that the kill
  // happened during the run.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  // Checked before the sweep: the row's files must be whole straight after the kill, without any
  // cleaning up.
  EXPECT_TRUE(files_of_row() == before);
  EXPECT_FALSE(trm_playback_needs_repair(**db::get_transcript("t7")));

  package::sweep_interrupted_work();
  std::vector<std::string> left;
  for (auto& e : fs::recursive_directory_iterator(dir.parent_path())) left.push_back(e.path().string());
  std::sort(left.begin(), left.end());
  // Six entries are expected, the split's folder and its five files; anything more is left over
  // from the killed run.
  std::vector<std::string> want = {dir.string()};
  for (const auto& [p, bytes] : before) want.push_back(p);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
  EXPECT_TRUE(files_of_row() == before);
}

TEST_F(ChannelSplit, VariantsOfRecorderFiles) {
  auto mp4 = split_audio_channels(nullptr, {}, fixture("rec.mp4"), std::nullopt);
  ASSERT_TRUE(mp4.ok()) << mp4.error();
  EXPECT_EQ((*mp4)["primaryChannel"], 4);
  // A transcript id of blanks counts as none: the split succeeds without a job manager, and its
  // folder lies under base() instead of a transcript's folder.
  auto two = split_audio_channels(nullptr, {}, fixture("two.trm"), std::optional<std::string>("   "));
  ASSERT_TRUE(two.ok()) << two.error();
  EXPECT_EQ((*two)["channelCount"], 4);  // a recorder file always gives four channels
  EXPECT_EQ((*two)["channels"].size(), 4u);
  // The split reports its folder in canonical form, so the expected path has to be resolved the
  // same way in case the temp folder is reached through a symbolic link.
  EXPECT_EQ(fs::path(std::string((*two)["dir"])).parent_path(), fs::canonical(base()));
  EXPECT_NE((*two)["dir"], (*mp4)["dir"]);  // two splits in one second keep apart
}

TEST_F(ChannelSplit, BadInputFailsAtTheProbeAndStoresNothing) {
  add_transcript("t2", std::nullopt);
  zel::testing::write_file(temp() / "text.trm", "hello");
  zel::testing::write_file(temp() / "zero.trm", "");
  fs::create_directories(temp() / "folder.trm");
  for (const char* name : {"missing.trm", "text.trm", "zero.trm", "folder.trm"}) {
    std::string p = (temp() / name).string();
    // The expected text comes from probing the same path directly, so the split must pass the
    // probe's error on unchanged for a missing file, plain text, an empty file and a folder.
    auto want = run_ffprobe(p);
    ASSERT_FALSE(want.ok());
    auto r = split_audio_channels(&jobs_, {}, p, std::optional<std::string>("t2"));
    EXPECT_EQ(r.error(), want.error()) << name;
  }
  auto row = db::get_transcript("t2");
  EXPECT_FALSE((*row)->channelFiles.has_value());
  EXPECT_TRUE(jobs_.list_jobs_for_transcript("t2").empty());
  // The iterator throws if trm_split doesn't exist, so the test also relies on the failed splits
  // having created it. Folders may remain there, but no files.
  for (auto& e : fs::recursive_directory_iterator(temp() / "appdata" / "ZelII" / "t2" / "trm_split"))
    EXPECT_TRUE(e.is_directory()) << e.path();
}

TEST_F(ChannelSplit, RepairRebuildsMissingFilesOnceEvenWhenAskedTwiceAtOnce) {
  // The stored source path has blanks around it, and the repair must still find the recording.
  add_transcript("t3", "  " + recorder() + "  ");
  auto first = ensure_trm_playback_assets(jobs_, {}, "t3");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, (Value{{"message", "Rebuilt TRM channel split under Application Support (trm_split/)."},
                           {"repaired", true}}));
  zel::runtime::wait_idle();
  EXPECT_EQ(peaks_jobs("t3").size(), 4u);  // stored twice: by the split and by the repair
  auto row = db::get_transcript("t3");
  auto doc = Value::parse(*(*row)->channelFiles);
  std::string ch2 = doc["channelPaths"][1];
  fs::remove(ch2);
  ASSERT_TRUE(trm_playback_needs_repair(**db::get_transcript("t3")));

  // Placeholder errors, since a Result needs a value or an error from the start; each thread
  // assigns its own variable, and both are read after the joins.
  Result<Value> a = err(""), b = err("");
  std::thread ta([&] { a = ensure_trm_playback_assets(jobs_, {}, "t3"); });
  std::thread tb([&] { b = ensure_trm_playback_assets(jobs_, {}, "t3"); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a.ok() && b.ok());
  // One call must report true and the other false: the second waits for the first, then finds the
  // files complete and rebuilds nothing.
  EXPECT_NE((*a)["repaired"], (*b)["repaired"]);
  EXPECT_TRUE(fs::exists(ch2));
  EXPECT_EQ(ensure_trm_playback_assets(jobs_, {}, "t3")->at("repaired"), false);
  // The repair takes the id as given, so "t3 " is unknown, unlike in split_audio_channels, which
  // accepts blanks around it.
  EXPECT_EQ(ensure_trm_playback_assets(jobs_, {}, "t3 ").error(), "Transcript not found");
}

TEST_F(ChannelSplit, RepairTest) {
  fs::path f = temp() / "f";
  fs::create_directories(f);
  // Each file holds a single byte. The repair check accepts that for the complete case, so it
  // doesn't ask for a whole MP3 as channel_files_cover does.
  for (const char* n : {"mix.mp3", "c1.mp3", "c2.mp3", "src.trm", "src.mp3"}) zel::testing::write_file(f / n, "x");
  auto rec = [&](std::optional<std::string> src, std::optional<std::string> url, std::optional<std::string> files) {
    TranscriptRecord r;
    r.sourceFilePath = std::move(src);
    r.fileUrl = std::move(url);
    r.channelFiles = std::move(files);
    return r;
  };
  std::string trm = (f / "src.trm").string(), mix = (f / "mix.mp3").string();
  std::string good =
      Value{{"allMixPath", mix}, {"channelPaths", {(f / "c1.mp3").string(), (f / "c2.mp3").string()}}}.dump();
  struct Case {
    TranscriptRecord r;
    bool want;
    const char* what;
  };
  // Repair is wanted when the recorder file is there to split again and the playback data falls
  // short. With the recorder file gone the answer is false even though nothing is stored, as there
  // is no source to rebuild from. The document's keys must match exactly: channel_paths doesn't
  // stand in for channelPaths.
  const Case cases[] = {
      {rec(trm, mix, good), false, "complete"},
      {rec((f / "src.mp3").string(), std::nullopt, std::nullopt), false, "not a recorder transcript"},
      {rec((f / "gone.trm").string(), std::nullopt, std::nullopt), false, "recorder file gone"},
      {rec(trm, "   ", good), true, "blank file_url"},
      {rec(trm, mix, "{}"), true, "empty document"},
      {rec(trm, mix, "not json"), true, "not JSON"},
      {rec(trm, mix, Value{{"allMixPath", mix}, {"channelPaths", Value::array()}}.dump()), true, "no channels"},
      {rec(trm, mix, Value{{"allMixPath", mix}, {"channel_paths", {(f / "c1.mp3").string()}}}.dump()), true,
       "snake-case key"},
      {rec(trm, mix,
           Value{{"allMixPath", mix}, {"channelPaths", {(f / "c1.mp3").string(), (f / "c9.mp3").string()}}}.dump()),
       true, "a channel missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(trm_playback_needs_repair(c.r), c.want) << c.what;
}

TEST_F(ChannelSplit, StoredDocumentDefaultsAndKeyOrder) {
  // The 5 among the channels is dropped because it isn't a string, the null duration becomes 0.0,
  // and the absent primaryChannel and channelCount become 1 and 0. Keys come out in alphabetical
  // order, as nlohmann::json sorts them by default.
  Value r = {{"all", ""}, {"channels", {"/a.mp3", 5, "/b.mp3"}}, {"duration", nullptr}};
  EXPECT_EQ(channel_files_json(r),
            "{\"allMixPath\":\"\",\"channelAnalysis\":null,\"channelCount\":0,\"channelLayout\":\"\","
            "\"channelPaths\":[\"/a.mp3\",\"/b.mp3\"],\"channelWavPaths\":[],\"duration\":0.0,\"primaryChannel\":1}");
  add_transcript("t4", std::nullopt);
  ASSERT_TRUE(persist_channel_split(jobs_, {}, "t4", r).ok());
  auto row = db::get_transcript("t4");
  EXPECT_FALSE((*row)->fileUrl.has_value());  // no mix: file_url untouched, no mix-peaks job
  EXPECT_EQ(peaks_jobs("t4").size(), 1u);
}

TEST_F(ChannelSplit, StoreQueuesPeaksThroughTheGivenScheduler) {
  // The channel peaks body runs in a job on another thread while the mix callback is called for
  // the same store, so both take the lock before adding to the list.
  std::mutex mu;
  std::vector<std::string> seen;
  PeaksScheduler s;
  s.channel_peaks_body = [&](jobs::JobContext& ctx, const std::string& tid,
                             const std::vector<std::string>& paths) -> Result<Value> {
    std::lock_guard<std::mutex> lk(mu);
    seen.push_back("channels " + tid + " " + std::to_string(paths.size()));
    return Value{{"ok", true}};
  };
  s.schedule_mix_peaks = [&](jobs::JobManager&, const std::string& tid, const std::string& mix) {
    std::lock_guard<std::mutex> lk(mu);
    seen.push_back("mix " + tid + " " + mix);
  };
  add_transcript("t5", std::nullopt);
  Value r = {{"all", "/m.mp3"}, {"channels", {"/a.mp3", "/b.mp3"}}};
  ASSERT_TRUE(persist_channel_split(jobs_, s, "t5", r).ok());
  // Both callbacks capture locals by reference, so the job must be over before the list is read
  // without the lock and before the test returns.
  zel::runtime::wait_idle();
  std::sort(seen.begin(), seen.end());  // the channel job runs on its own time
  EXPECT_EQ(seen, (std::vector<std::string>{"channels t5 2", "mix t5 /m.mp3"}));
  EXPECT_EQ((*db::get_transcript("t5"))->fileUrl, "/m.mp3");
}

TEST(SplitHelpers, VolumedetectLevels) {
  struct Case {
    const char* report;
    const char* key;
    double want;
  };
  // The first entry with a readable number and a dB unit wins: "abc dB" is passed over for the
  // later -5.5, while -1.0 without its unit gives the default of -100. A doubled colon after the
  // key is tolerated.
  const Case cases[] = {
      {"[Parsed_volumedetect_0 @ 0x5] max_volume: -27.4 dB\r\n", "max_volume", -27.4},
      {"x mean_volume:: -91.0 dB\nmean_volume: -3 dB", "mean_volume", -91.0},
      {"mean_volume: abc dB\nmean_volume: -5.5 dB", "mean_volume", -5.5},
      {"max_volume: -1.0", "max_volume", -100},
      {"nothing here", "mean_volume", -100},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(parse_volumedetect_db(c.report, c.key), c.want) << c.report;
  EXPECT_EQ(path_hash_hex("a").size(), 16u);
  // The text is hashed as it stands, so a trailing blank gives another hash; equal texts must
  // agree, or a later split wouldn't find its earlier folder.
  EXPECT_NE(path_hash_hex("a"), path_hash_hex("a "));
  EXPECT_EQ(path_hash_hex("/rec/a.trm"), path_hash_hex("/rec/a.trm"));
}

}  // namespace
}  // namespace zel::audio
