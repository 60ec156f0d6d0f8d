// The channel split end to end on a generated recorder file, its store on a transcript in a
// real database, and the playback repair.
#include "audio/channel_split.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "audio/audio_test_base.hpp"
#include "audio/peaks_queue.hpp"
#include "audio/tools.hpp"
#include "db/transcripts.hpp"
#include "tests/fixtures/audio_fixtures.hpp"

namespace zel::audio {
namespace {

using testing::AudioTest;

class ChannelSplit : public AudioTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zel::test::TempDir;
    zel::testing::make_recorder_file(dir_->path() / "Salle d'audience é 1.TRM", 1.5);
    zel::testing::make_recorder_file(dir_->path() / "rec.mp4", 1.5, zel::testing::RecorderContainer::Mp4);
    zel::testing::make_recorder_file(dir_->path() / "two.trm", 1.5, zel::testing::RecorderContainer::Adts, 2);
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string fixture(const char* name) { return (dir_->path() / name).string(); }
  static std::string recorder() { return fixture("Salle d'audience é 1.TRM"); }

  std::vector<jobs::JobRecord> peaks_jobs(const std::string& tid) {
    std::vector<jobs::JobRecord> out;
    for (auto& r : jobs_.list_jobs_for_transcript(tid))
      if (r.kind == jobs::JobKind::Peaks) out.push_back(r);
    return out;
  }
  static zel::test::TempDir* dir_;
};
zel::test::TempDir* ChannelSplit::dir_ = nullptr;

std::vector<std::string> assessments(const Value& r) {
  std::vector<std::string> out;
  for (const auto& e : r["channelAnalysis"]) out.push_back(e["assessment"]);
  return out;
}

TEST_F(ChannelSplit, RecorderFileIsSplitAnalysedAndStored) {
  add_transcript("t1", recorder());
  auto r = split_audio_channels(&jobs_, recorder(), std::optional<std::string>(" t1 "));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(assessments(*r), (std::vector<std::string>{"active", "silent", "weak", "active"}));
  EXPECT_EQ((*r)["primaryChannel"], 4);
  EXPECT_EQ((*r)["channelCount"], 4);
  EXPECT_EQ((*r)["channelLayout"], "4.0");
  std::string dir = (*r)["dir"];
  EXPECT_EQ(fs::path(dir).parent_path(), fs::canonical(temp() / "appdata" / "ZelII" / "t1" / "trm_split"));
  EXPECT_EQ(fs::path(dir).filename().string().substr(0, 21), "Salle_d_audience___1_");
  for (const auto& c : (*r)["channels"]) {
    ASSERT_TRUE(fs::exists(std::string(c)));
    auto p = run_ffprobe(c);
    EXPECT_EQ((*p)["streams"][0]["channels"], 1);
  }
  for (auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".wav");
  double peak1 = (*r)["channelAnalysis"][0]["rms_db"];
  EXPECT_NEAR(peak1, -27, 3);

  auto row = db::get_transcript("t1");
  ASSERT_TRUE(row.ok() && row->has_value());
  EXPECT_EQ((*row)->fileUrl, std::string((*r)["all"]));
  EXPECT_EQ((*row)->channelFiles, channel_files_json(*r));
  auto doc = Value::parse(*(*row)->channelFiles);
  EXPECT_EQ(doc["channelPaths"], (*r)["channels"]);
  EXPECT_EQ(doc["channelWavPaths"], Value::array());
  EXPECT_EQ(peaks_jobs("t1").size(), 2u);  // channel peaks and mix peaks
  EXPECT_FALSE(trm_playback_needs_repair(**row));
}

TEST_F(ChannelSplit, VariantsOfRecorderFiles) {
  auto mp4 = split_audio_channels(nullptr, fixture("rec.mp4"), std::nullopt);
  ASSERT_TRUE(mp4.ok()) << mp4.error();
  EXPECT_EQ((*mp4)["primaryChannel"], 4);
  auto two = split_audio_channels(nullptr, fixture("two.trm"), std::optional<std::string>("   "));
  ASSERT_TRUE(two.ok()) << two.error();
  EXPECT_EQ((*two)["channelCount"], 4);  // a recorder file always gives four channels
  EXPECT_EQ((*two)["channels"].size(), 4u);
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
    auto want = run_ffprobe(p);
    ASSERT_FALSE(want.ok());
    auto r = split_audio_channels(&jobs_, p, std::optional<std::string>("t2"));
    EXPECT_EQ(r.error(), want.error()) << name;
  }
  auto row = db::get_transcript("t2");
  EXPECT_FALSE((*row)->channelFiles.has_value());
  EXPECT_TRUE(jobs_.list_jobs_for_transcript("t2").empty());
  for (auto& e : fs::recursive_directory_iterator(temp() / "appdata" / "ZelII" / "t2" / "trm_split"))
    EXPECT_TRUE(e.is_directory()) << e.path();
}

TEST_F(ChannelSplit, RepairRebuildsMissingFilesOnceEvenWhenAskedTwiceAtOnce) {
  add_transcript("t3", "  " + recorder() + "  ");
  auto first = ensure_trm_playback_assets(jobs_, "t3");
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

  Result<Value> a = err(""), b = err("");
  std::thread ta([&] { a = ensure_trm_playback_assets(jobs_, "t3"); });
  std::thread tb([&] { b = ensure_trm_playback_assets(jobs_, "t3"); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE((*a)["repaired"], (*b)["repaired"]);
  EXPECT_TRUE(fs::exists(ch2));
  EXPECT_EQ(ensure_trm_playback_assets(jobs_, "t3")->at("repaired"), false);
  EXPECT_EQ(ensure_trm_playback_assets(jobs_, "t3 ").error(), "Transcript not found");
}

TEST_F(ChannelSplit, RepairTest) {
  fs::path f = temp() / "f";
  fs::create_directories(f);
  for (const char* n : {"mix.mp3", "c1.mp3", "c2.mp3", "src.trm", "src.mp3"}) zel::testing::write_file(f / n, "x");
  auto rec = [&](std::optional<std::string> src, std::optional<std::string> url, std::optional<std::string> files) {
    TranscriptRecord r;
    r.sourceFilePath = std::move(src);
    r.fileUrl = std::move(url);
    r.channelFiles = std::move(files);
    return r;
  };
  std::string trm = (f / "src.trm").string(), mix = (f / "mix.mp3").string();
  std::string good = Value{{"allMixPath", mix}, {"channelPaths", {(f / "c1.mp3").string(), (f / "c2.mp3").string()}}}.dump();
  struct Case {
    TranscriptRecord r;
    bool want;
    const char* what;
  };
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
      {rec(trm, mix, Value{{"allMixPath", mix}, {"channelPaths", {(f / "c1.mp3").string(), (f / "c9.mp3").string()}}}.dump()),
       true, "a channel missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(trm_playback_needs_repair(c.r), c.want) << c.what;
}

TEST_F(ChannelSplit, StoredDocumentDefaultsAndKeyOrder) {
  Value r = {{"all", ""}, {"channels", {"/a.mp3", 5, "/b.mp3"}}, {"duration", nullptr}};
  EXPECT_EQ(channel_files_json(r),
            "{\"allMixPath\":\"\",\"channelAnalysis\":null,\"channelCount\":0,\"channelLayout\":\"\","
            "\"channelPaths\":[\"/a.mp3\",\"/b.mp3\"],\"channelWavPaths\":[],\"duration\":0.0,\"primaryChannel\":1}");
  add_transcript("t4", std::nullopt);
  ASSERT_TRUE(persist_channel_split(jobs_, "t4", r).ok());
  auto row = db::get_transcript("t4");
  EXPECT_FALSE((*row)->fileUrl.has_value());  // no mix: file_url untouched, no mix-peaks job
  EXPECT_EQ(peaks_jobs("t4").size(), 1u);
}

TEST(SplitHelpers, VolumedetectLevels) {
  struct Case {
    const char* report;
    const char* key;
    double want;
  };
  const Case cases[] = {
      {"[Parsed_volumedetect_0 @ 0x5] max_volume: -27.4 dB\r\n", "max_volume", -27.4},
      {"x mean_volume:: -91.0 dB\nmean_volume: -3 dB", "mean_volume", -91.0},
      {"mean_volume: abc dB\nmean_volume: -5.5 dB", "mean_volume", -5.5},
      {"max_volume: -1.0", "max_volume", -100},
      {"nothing here", "mean_volume", -100},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(parse_volumedetect_db(c.report, c.key), c.want) << c.report;
  EXPECT_EQ(path_hash_hex("a").size(), 16u);
  EXPECT_NE(path_hash_hex("a"), path_hash_hex("a "));
  EXPECT_EQ(path_hash_hex("/rec/a.trm"), path_hash_hex("/rec/a.trm"));
}

}  // namespace
}  // namespace zel::audio
