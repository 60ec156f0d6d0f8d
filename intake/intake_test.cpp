// Intake on a real database file and real recordings: the row, the library copy and the jobs.
#include "intake/intake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "db/test_fixture.hpp"
#include "audio/channel_split.hpp"
#include "db/transcripts.hpp"
#include "intake/services.hpp"
#include "intake/test_audio.hpp"
#include "jobs/runtime.hpp"
#include "tests/fixtures/audio_fixtures.hpp"
#include "tests/fixtures/private_tree.hpp"
#include "tests/fixtures/test_env.hpp"

namespace zel::intake {
namespace {

namespace fs = std::filesystem;
using intake::testing::finished_jobs;
using intake::testing::make_tone;

struct Row {
  std::string filename, status, created_at;
  std::optional<std::string> case_metadata, file_url, source_file_path, audio_analysis;
};

class IntakeTest : public testing::JobsDbTest {
 protected:
  IntakeServices services() { return default_intake_services(&*manager_, {}, {}); }
  std::optional<Row> row(const std::string& id) {
    auto c = raw();
    auto st = c.prepare(
        "SELECT filename, status, created_at, case_metadata, file_url, source_file_path, audio_analysis FROM "
        "simple_transcripts WHERE id = ?1");
    EXPECT_TRUE(st.ok());
    EXPECT_TRUE(st->bind_all({std::string_view(id)}).ok());
    if (!st->step().value()) return std::nullopt;
    return Row{st->text(0).take(), st->text(1).take(), st->text(2).take(), st->opt_text(3).take(),
               st->opt_text(4).take(), st->opt_text(5).take(), st->opt_text(6).take()};
  }
  int64_t row_count() {
    auto c = raw();
    return db::query_count(c, "SELECT COUNT(*) FROM simple_transcripts", {}).value();
  }
  // Kinds of the transcript's jobs, sorted: two jobs may carry the same queue time.
  std::vector<std::string> kinds(const std::vector<jobs::JobRecord>& list) {
    std::vector<std::string> out;
    for (const auto& j : list) out.emplace_back(jobs::job_kind_name(j.kind));
    std::sort(out.begin(), out.end());
    return out;
  }
  AudioProcessingRequest request(std::vector<std::string> files, bool copy = false, bool skip = false) {
    AudioProcessingRequest r;
    r.files = std::move(files);
    r.copySourceAudioToLibrary = copy;
    r.skipTrmBackgroundSplit = skip;
    return r;
  }
  fs::path source_dir(const std::string& id) { return temp() / "appdata" / "ZelII" / id / "source"; }
};

TEST_F(IntakeTest, RecordingBecomesARowWithItsCaseTextAndAnalysis) {
  fs::path wav = temp() / "hearing.wav";
  ASSERT_TRUE(make_tone(wav));
  auto req = request({wav.string(), "/elsewhere/second.mp3", "/third.mp3"});
  req.metadata.judge = "X";
  req.metadata.knownSpeakers = {"A", "B"};
  auto id = process_audio_files(services(), req);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(id->size(), 36u);

  auto list = finished_jobs(*manager_, *id);
  EXPECT_EQ(kinds(list), (std::vector<std::string>{"ffprobe", "peaks"}));  // sorted
  for (const auto& j : list) EXPECT_EQ(jobs::job_status_name(j.status), "done") << j.payload.dump();

  auto r = row(*id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->filename, "hearing.wav");
  EXPECT_EQ(r->status, "AUDIO_ONLY");
  EXPECT_EQ(r->case_metadata, "Judge: X\nKnown Speakers: A, B");
  EXPECT_EQ(r->file_url, wav.string());
  EXPECT_EQ(r->source_file_path, wav.string());
  EXPECT_EQ(r->created_at.substr(r->created_at.size() - 6), "+00:00");
  // The probe is stored compactly with its keys in order, whatever ffprobe printed.
  ASSERT_TRUE(r->audio_analysis);
  auto probe = json::parse(*r->audio_analysis);
  ASSERT_TRUE(probe.ok());
  EXPECT_EQ(json::write(*probe), *r->audio_analysis);
  EXPECT_EQ((*probe)["streams"][0]["channels"], 1);
  EXPECT_FALSE(fs::exists(temp() / "appdata" / "ZelII" / *id));  // no copy, no folder
}

TEST_F(IntakeTest, FollowUpJobDependsOnTheFirstPath) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool skip;
    std::vector<std::string> kinds;
  };
  const Case cases[] = {
      {"upper-case recorder extension is split", {"/rec/COURT.TRM"}, false, {"channelSplit", "ffprobe"}},
      {"recorder file left to the recipe", {"/rec/court.trm"}, true, {"ffprobe"}},
      {"blank after the extension is no recorder file", {"/rec/court.trm "}, false, {"ffprobe", "peaks"}},
      {"skip has no effect on other files", {"/rec/court.mp3"}, true, {"ffprobe", "peaks"}},
      {"no files: no jobs", {}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = process_audio_files(services(), request(c.files, false, c.skip));
    ASSERT_TRUE(id.ok()) << id.error();
    auto list = finished_jobs(*manager_, *id);
    EXPECT_EQ(kinds(list), c.kinds);
    // Files that are no audio make every job fail, and the row stays as intake wrote it.
    for (const auto& j : list) EXPECT_EQ(jobs::job_status_name(j.status), "failed");
    auto r = row(*id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->file_url, c.files.empty() ? std::nullopt : std::optional<std::string>(c.files[0]));
    EXPECT_EQ(r->audio_analysis, std::nullopt);
    if (c.files.empty()) {
      EXPECT_EQ(r->filename, "Unknown");
    }
  }
}

TEST_F(IntakeTest, RecorderFileIsSplitByItsJob) {
  fs::path trm = zel::testing::make_recorder_file(temp() / "court.trm", 1.0);
  ASSERT_TRUE(fs::exists(trm));
  auto id = process_single_audio_file(services(), trm.string());
  ASSERT_TRUE(id.ok()) << id.error();
  auto list = finished_jobs(*manager_, *id);
  ASSERT_GE(list.size(), 2u);
  for (const auto& j : list) {
    if (j.kind != jobs::JobKind::ChannelSplit) continue;
    EXPECT_EQ(jobs::job_status_name(j.status), "done") << j.payload.dump();
    EXPECT_EQ(j.payload.value("ok", false), true);
    EXPECT_EQ(j.payload.value("stage", ""), "split");
  }
  auto r = row(*id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->case_metadata, "");  // the import's empty case details: an empty text, not NULL
  EXPECT_EQ(r->source_file_path, trm.string());
  ASSERT_TRUE(r->file_url);
  EXPECT_NE(*r->file_url, trm.string());  // the split moved playback to its mix
  EXPECT_TRUE(fs::exists(*r->file_url));
}

// An import whose package carried a whole split of its recorder file keeps it; one whose carried
// files are broken, too few or absent splits the recording again.
TEST_F(IntakeTest, ImportedRecorderFileKeepsAWholeCarriedSplitElseSplitsAgain) {
  fs::path trm = zel::testing::make_recorder_file(temp() / "court.trm", 1.0);
  auto made = audio::split_audio_channels(nullptr, {}, trm.string(), std::nullopt);
  ASSERT_TRUE(made.ok()) << made.error();
  const json::Value whole = json::Value::parse(audio::channel_files_json(*made));
  const std::string ch2 = whole["channelPaths"][1];
  // A copy of channel 2 cut short, as a killed encoder leaves it; and one with its header's
  // counts blanked, as an encoder leaves it before it finishes.
  std::string bytes = zel::testing::read_file(ch2);
  zel::testing::write_file(temp() / "cut.mp3", bytes.substr(0, bytes.size() - 700));
  std::string unfinished = bytes;
  std::size_t xing = std::min(unfinished.find("Xing"), unfinished.find("Info"));  // "Info" for a constant rate
  ASSERT_NE(xing, std::string::npos);
  std::fill(unfinished.begin() + xing + 8, unfinished.begin() + xing + 16, '\0');
  zel::testing::write_file(temp() / "unfinished.mp3", unfinished);
  auto with = [&](const char* key, json::Value v) {
    json::Value d = whole;
    d[key] = std::move(v);
    return d;
  };
  auto channel2 = [&](const std::string& p) {
    json::Value list = whole["channelPaths"];
    list[1] = p;
    return with("channelPaths", list);
  };
  json::Value three = whole["channelPaths"];
  three.erase(3);
  struct Case {
    std::optional<json::Value> doc;
    bool kept;
    const char* what;
  };
  const Case cases[] = {
      {whole, true, "whole"},
      {channel2((temp() / "cut.mp3").string()), false, "a channel cut short"},
      {channel2((temp() / "unfinished.mp3").string()), false, "a channel never finished"},
      {channel2((temp() / "gone.mp3").string()), false, "a channel missing"},
      {with("allMixPath", nullptr), false, "no mix"},
      {with("channelPaths", three), false, "three channels of four"},
      {std::nullopt, false, "no channel files"},
  };
  for (const auto& c : cases) {
    auto id = process_single_audio_file(services(), trm.string(), CarriedSplit{c.doc, false, false});
    ASSERT_TRUE(id.ok()) << id.error();
    auto list = finished_jobs(*manager_, *id);
    EXPECT_EQ(kinds(list), c.kept ? (std::vector<std::string>{"ffprobe", "peaks", "peaks"})
                                  : (std::vector<std::string>{"channelSplit", "ffprobe", "peaks", "peaks"}))
        << c.what;
    auto r = row(*id);
    ASSERT_TRUE(r && r->file_url);
    if (c.kept) {
      EXPECT_EQ(*r->file_url, std::string(whole["allMixPath"])) << c.what;
    } else {
      EXPECT_NE(r->file_url->find("/trm_split/"), std::string::npos) << c.what << " " << *r->file_url;
    }
  }
  // Peaks that came with the package are not computed again. The recording is probed once: that
  // answer gives the channel count and is the analysis the job stores, and the recording's header
  // is not read besides.
  IntakeServices counted = services();
  int probes = 0, header_reads = 0;
  counted.probe = [&probes, inner = counted.probe](const std::string& p) {
    ++probes;
    return inner(p);
  };
  counted.channel_count = [&header_reads, inner = counted.channel_count](const std::string& p) {
    ++header_reads;
    return inner(p);
  };
  auto id = process_single_audio_file(counted, trm.string(), CarriedSplit{whole, true, true});
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(kinds(finished_jobs(*manager_, *id)), (std::vector<std::string>{"ffprobe"}));
  EXPECT_EQ(row(*id)->file_url, std::string(whole["allMixPath"]));
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(header_reads, 0);
  auto probed = services().probe(trm.string());
  ASSERT_TRUE(probed.ok()) << probed.error();
  EXPECT_EQ(row(*id)->audio_analysis, json::write(*probed));

  // With no probe to be had the recording's header gives the count: the whole split is still kept
  // (only the analysis job fails).
  IntakeServices no_probe = services();
  no_probe.probe = [](const std::string&) -> Result<json::Value> { return err("no probe here"); };
  auto kept = process_single_audio_file(no_probe, trm.string(), CarriedSplit{whole, true, true});
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(kinds(finished_jobs(*manager_, *kept)), (std::vector<std::string>{"ffprobe"}));
  EXPECT_EQ(row(*kept)->file_url, std::string(whole["allMixPath"]));
  // A split of four channels does not stand for a recording of six: that one is split again.
  fs::path six = temp() / "six.trm";
  zel::testing::run_ffmpeg_quiet({"-f", "lavfi", "-i", "sine=f=440:r=16000:d=1", "-af",
                                  "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "aac", "-b:a", "96k", "-f",
                                  "adts", six.string()});
  auto resplit = process_single_audio_file(services(), six.string(), CarriedSplit{whole, true, true});
  ASSERT_TRUE(resplit.ok()) << resplit.error();
  auto resplit_kinds = kinds(finished_jobs(*manager_, *resplit));
  EXPECT_EQ(std::count(resplit_kinds.begin(), resplit_kinds.end(), "channelSplit"), 1);
  EXPECT_NE(row(*resplit)->file_url->find("/trm_split/"), std::string::npos);
}

TEST_F(IntakeTest, LibraryCopyTakesTheNextFreeName) {
  fs::path wav = temp() / "hearing.wav";
  ASSERT_TRUE(make_tone(wav));
  // The id is made inside the call, so the taken names are put in place by a first copy.
  auto first = process_audio_files(services(), request({wav.string()}, true));
  ASSERT_TRUE(first.ok()) << first.error();
  finished_jobs(*manager_, *first);
  fs::path dir = source_dir(*first);
  EXPECT_EQ(row(*first)->file_url, (dir / "hearing.wav").string());

  // A second intake into the same folder: the plain and the first numbered names are taken.
  std::ofstream(dir / "hearing_1.wav") << "taken";
  auto dest = unique_library_destination(dir, wav.string());
  ASSERT_TRUE(dest.ok());
  EXPECT_EQ(*dest, dir / "hearing_2.wav");

  auto again = process_audio_files(services(), request({wav.string()}, true));
  ASSERT_TRUE(again.ok()) << again.error();
  auto list = finished_jobs(*manager_, *again);
  auto r = row(*again);
  fs::path copy = source_dir(*again) / "hearing.wav";
  EXPECT_EQ(r->file_url, copy.string());
  EXPECT_EQ(r->source_file_path, copy.string());
  EXPECT_EQ(zel::testing::read_file(copy), zel::testing::read_file(wav));
  // The jobs read the copy: the probe is stored.
  EXPECT_TRUE(r->audio_analysis.has_value());
}

// Intake may be the first command of a fresh profile: the library copy and every folder made for
// it, the peaks and the analysis are private whatever the umask.
TEST_F(IntakeTest, LibraryCopyIsPrivate) {
  fs::path wav = temp() / "hearing.wav";
  ASSERT_TRUE(make_tone(wav));
  zel::testing::UmaskGuard umask(0);
  auto id = process_audio_files(services(), request({wav.string()}, true));
  ASSERT_TRUE(id.ok()) << id.error();
  finished_jobs(*manager_, *id);
  EXPECT_TRUE(fs::exists(source_dir(*id) / "hearing.wav"));
  EXPECT_EQ(zel::testing::loose_entries(temp() / "appdata" / "ZelII" / *id), std::vector<std::string>{});
}

TEST_F(IntakeTest, UniqueNames) {
  fs::path dir = temp() / "lib";
  fs::create_directories(dir);
  EXPECT_EQ(unique_library_destination(dir, "/x/notes.").value(), dir / "notes.");
  std::ofstream(dir / "notes.") << "";
  EXPECT_EQ(unique_library_destination(dir, "/x/notes.").value(), dir / "notes_1");
  // A dangling link counts as taken: the copy never writes through it.
  fs::create_symlink(temp() / "nowhere", dir / "a.mp3");
  EXPECT_EQ(unique_library_destination(dir, "C:\\rec\\a.mp3").value(), dir / "a_1.mp3");
  EXPECT_EQ(unique_library_destination(dir, "/x/..").error(), "Invalid source file path");
  std::ofstream(dir / "full.wav") << "";
  for (int i = 1; i <= 999; ++i) std::ofstream(dir / ("full_" + std::to_string(i) + ".wav")) << "";
  EXPECT_EQ(unique_library_destination(dir, "/x/full.wav").error(), "Could not find unique destination for library copy");
}

TEST_F(IntakeTest, FailedCopyKeepsTheRowWithoutPathsOrJobs) {
  struct Case {
    const char* name;
    std::string file;
    std::function<void(const fs::path& appdata)> setup;
    std::string expected;
  };
  const Case cases[] = {
      {"missing recording", (temp() / "missing.wav").string(), [](const fs::path&) {},
       "Failed to copy source audio into library: No such file or directory (os error 2)"},
      {"data folder is a file", (temp() / "x.wav").string(),
       [](const fs::path& appdata) {
         fs::create_directories(appdata);
         std::ofstream(appdata / "ZelII") << "";
       },
       "Failed to create transcript dir: …"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path appdata = temp() / ("appdata" + std::to_string(++n));
    zel::testing::EnvGuard env("APPDATA", appdata.string());
    c.setup(appdata);
    int64_t before = row_count();
    auto id = process_audio_files(services(), request({c.file}, true));
    ASSERT_FALSE(id.ok());
    std::string_view want = c.expected;
    if (want.size() > 3 && want.substr(want.size() - 3) == "…") {
      EXPECT_EQ(id.error().rfind(want.substr(0, want.size() - 3), 0), 0u) << id.error();
    } else {
      EXPECT_EQ(id.error(), want);
    }
    EXPECT_EQ(row_count(), before + 1);  // the row stays, with NULL paths
    auto c2 = raw();
    EXPECT_EQ(db::query_count(c2, "SELECT COUNT(*) FROM simple_transcripts WHERE file_url IS NULL", {}).value(),
              before + 1);
  }
  // The same missing recording without a copy is accepted: its jobs fail on their own.
  EXPECT_TRUE(process_audio_files(services(), request({(temp() / "missing.wav").string()})).ok());
}

TEST(IntakeText, CaseMetadataLinesAndFileNames) {
  CaseMetadata empty;
  EXPECT_EQ(case_metadata_text(empty), "");
  CaseMetadata blank;
  blank.defendant = "";
  EXPECT_EQ(case_metadata_text(blank), "Defendant: ");
  CaseMetadata all{"D", "P", "V", "J", "Pl", "S", "CT", {"A", "B", "C"}};
  EXPECT_EQ(case_metadata_text(all),
            "Defendant: D\nProsecutor: P\nVictims: V\nJudge: J\nPlaces: Pl\nSlang: S\nCase Type: CT\nKnown Speakers: A, B, C");

  const std::pair<const char*, std::optional<std::string>> names[] = {
      {"C:\\rec\\a.mp3", "a.mp3"}, {"/a/b/", "b"}, {"b", "b"}, {"", std::nullopt}, {"/", std::nullopt},
      {"/a/..", std::nullopt},     {"/a/./", "a"},
  };
  for (const auto& [path, name] : names) EXPECT_EQ(final_component(path), name) << path;
  EXPECT_EQ(debug_list({"C:\\a \"b\"", "x\ny"}), R"(["C:\\a \"b\"", "x\ny"])");
}

}  // namespace
}  // namespace zel::intake
