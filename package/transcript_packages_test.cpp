// Export a stored transcript and import it again as a new one, on a real database.
#include "package/transcript_packages.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "db/chunks.hpp"
#include "db/peaks.hpp"
#include "db/test_fixture.hpp"
#include "db/transcripts.hpp"
#include "package/zel_package.hpp"
#include "package/zip.hpp"
#include "platform/services.hpp"
#include "tests/doubles/services.hpp"

namespace zel::package {
namespace {

namespace fs = std::filesystem;

// Runs export and import end to end on a real database and real files under temp(); only the
// dialog and the intake are doubles. A test seeds rows with plain SQL, queues a dialog answer,
// exports, opens the package through intake(), then compares the stored columns, chunks and
// extracted files with the seed. The answer must be queued before the export that asks for it.
// intake() gives its row the fixed id new-id, which the tests look up afterwards.
class PackageDbTest : public db::testing::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    dialogs_ = std::make_shared<platform::ScriptedDialogs>();
    // The services and dialogs_ share one object, so answers a test queues reach the code under
    // test and the requests it makes can be read back.
    scope_.emplace(platform::Services{dialogs_, nullptr});
    auto c = raw();
    ASSERT_TRUE(db::ensure_simple_transcripts_schema(c).ok());
  }
  void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // when write() returns.
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Stands in for the program's intake: a new row for the audio, as intake leaves it.
  CreateTranscript intake() {
    return [this](const std::string& audio, const ZelPackageTranscriptPayload&) -> Result<std::string> {
      // Recorded before the insert, so a test can tell whether the import got as far as the intake
      // at all.
      created_for_ = audio;
      auto c = raw();
      // The row starts as AUDIO_ONLY with both path columns set to the extracted file (?2 is bound
      // to each), so any other status seen later came from the package. The temporary behind the
      // file name's view lives until execute() returns.
      auto s = c.execute(
          "INSERT INTO simple_transcripts (id, filename, status, created_at, file_url, source_file_path) "
          "VALUES ('new-id', ?1, 'AUDIO_ONLY', '2026-02-01T00:00:00+00:00', ?2, ?2)",
          {std::string_view(fs::path(audio).filename().string()), std::string_view(audio)});
      if (!s) return err(s.error().text);
      return std::string("new-id");
    };
  }
  // Every entry of a package with its bytes, in archive order.
  std::vector<std::pair<std::string, std::string>> entries_of(const fs::path& pkg) {
    std::vector<std::pair<std::string, std::string>> out;
    auto input = FdInput::open(pkg.string());
    // EXPECT with an early return, because gtest's ASSERT macros only work in functions that
    // return void.
    EXPECT_TRUE(input.ok()) << input.error();
    if (!input) return out;
    auto zip = ZipReader::open(input.take());
    EXPECT_TRUE(zip.ok()) << zip.error();
    if (!zip) return out;
    for (const auto& e : zip->entries()) {
      auto bytes = zip->read_all(e);
      EXPECT_TRUE(bytes.ok()) << bytes.error();
      // An entry that can't be read is kept with empty bytes, so the list of names stays complete.
      out.emplace_back(e.name, bytes ? *bytes : std::string());
    }
    return out;
  }
  std::shared_ptr<platform::ScriptedDialogs> dialogs_;
  // Optional because it is filled in SetUp(). Declared after dialogs_, it is destroyed first, so
  // the scope ends while the fixture still holds the dialogs.
  std::optional<platform::ScopedServices> scope_;
  // Stands in for the program's save dialog, as the export command hands it over.
  ChoosePackagePath choose_ = [this](const std::string& name, const std::optional<std::string>& folder) {
    // dialogs_ is read when the function is called, not when the member is initialised, so it does
    // not matter that SetUp() fills it later.
    return dialogs_->save_file(platform::DialogRequest{{{"ZEL package", {"zel"}}}, name, folder});
  };
  // The audio path the intake last received; empty means that it was not called since the fixture
  // was built or the test cleared it.
  std::string created_for_;
};

TEST_F(PackageDbTest, ExportThenImportRestoresTheTranscript) {
  // The channel files share the name ch0.mp3 in different folders, so their extracted names must
  // be told apart. Each file gets its own letter as content, which shows a swap.
  fs::path src = temp() / "rec" / "day1.mp3", ch0 = temp() / "split" / "ch0.mp3", ch1 = temp() / "split2" / "ch0.mp3";
  write(src, std::string(50'000, 'a'));
  write(ch0, std::string(20'000, 'b'));
  write(ch1, std::string(20'000, 'c'));
  // The source is named by two columns and each channel file by both channelPaths and a chunk;
  // collect_package_asset_paths keeps the first mention of each, giving three assets: day1.mp3,
  // ch0.mp3, ch0.mp3.
  exec(
      "INSERT INTO simple_transcripts (id, filename, status, created_at, duration, raw_json, paragraphs_json, "
      "case_metadata, scheduled_start_at, selection_history_json, checkpoints_json, step_results, reviewer_status, "
      "progress_percent, channel_files, activity_analysis, channel_peaks_json, source_file_path, file_url) VALUES "
      "('old-id', 'day1.mp3', 'COMPLETED', '2026-01-01', 61.5, '[{\"word\":\"Good\",\"start\":0},{\"word\":\"day\"}]', "
      "'[{\"p\":1}]', '{\"judge\":\"J\",\"caseType\":\"T\"}', '2026-01-01T09:00:00Z', '[3]', '[{\"id\":\"c\"}]', "
      "'[{\"stepId\":\"s\"}]', 'done', 100.0, '{\"channelPaths\":[\"" +
      ch0.string() + "\",\"" + ch1.string() +
      "\"]}', '{\"a\":1}', '{\"0\":{\"bins\":1,\"duration\":1.0,\"min\":[0.0],\"max\":[0.0]}}', '" + src.string() +
      "', '" + src.string() + "')");
  // One chunk with a source file and one without: the first source must be mapped to the extracted
  // copy, while the other has nothing to map.
  ASSERT_TRUE(db::save_audio_chunks("old-id", {AudioChunkInsert{0, 0, ch0.string(), 0, 30, 30, src.string()},
                                               AudioChunkInsert{1, 0, ch1.string(), 0, 30, 30, std::nullopt}})
                  .ok());
  // Two bins need two values in each list; extract_package refuses peaks whose lengths differ from
  // the bin count.
  ASSERT_TRUE(db::save_waveform_peaks("old-id", 2, 61.5, "[-0.5,0.0]", "[0.5,0.25]").ok());

  // A wrong extension on purpose: normalise_package_path turns saved.txt into saved.zel.
  fs::path chosen = temp() / "out" / "saved.txt";
  // The export writes its temporary file beside the target and does not make that folder, so it
  // must exist.
  fs::create_directories(chosen.parent_path());
  dialogs_->push_answer({chosen.string()});
  auto exported = export_transcript_to_zel_package("old-id", choose_);
  ASSERT_TRUE(exported.ok()) << exported.error();
  const fs::path pkg = temp() / "out" / "saved.zel";
  EXPECT_EQ(exported->value_or(""), pkg.string());
  ASSERT_EQ(dialogs_->calls().size(), 1u);
  EXPECT_EQ(dialogs_->calls()[0].request.file_name, "day1.zel");
  EXPECT_EQ(dialogs_->calls()[0].request.filters[0].name, "ZEL package");
  // The dialog starts beside the source recording, so Save puts day1.zel next to day1.mp3.
  EXPECT_EQ(dialogs_->calls()[0].request.folder, std::optional<std::string>((temp() / "rec").string()));
  EXPECT_EQ(db::get_audio_chunks("old-id")->size(), 2u);  // the export removes no chunk rows
  // A second opinion from a reader other than the program's own; skipped on a machine without
  // unzip.
  if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("unzip -tq '" + pkg.string() + "' >/dev/null").c_str()), 0);
  }

  auto id = open_transcript_from_zel_package(pkg.string(), intake());
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, "new-id");
  // The folder's name comes from the package, not the recording: saved.zel gives .saved_zel_assets
  // beside it.
  const fs::path folder = temp() / "out" / ".saved_zel_assets";
  EXPECT_EQ(created_for_, (folder / "day1.mp3").string());
  // Each file comes out with its bytes, under its own name.
  auto bytes_of = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(bytes_of(folder / "day1.mp3"), std::string(50'000, 'a'));
  EXPECT_EQ(bytes_of(folder / "ch0.mp3"), std::string(20'000, 'b'));
  // The name ch0.mp3 is already taken by the first channel, so with_number puts _1 before the
  // extension.
  EXPECT_EQ(bytes_of(folder / "ch0_1.mp3"), std::string(20'000, 'c'));

  auto t = db::get_transcript("new-id");
  ASSERT_TRUE(t.ok() && t->has_value());
  const TranscriptRecord& n = **t;
  // Not stored in the package as such: the import joins the word texts with single spaces.
  EXPECT_EQ(n.fullText, "Good day");
  EXPECT_EQ(n.renderedText, "Good day");
  // The seed had word before start. Parsing and writing again orders the members by name, so this
  // compares the normalised text, not the seed's.
  EXPECT_EQ(n.rawJson, R"([{"start":0,"word":"Good"},{"word":"day"}])");
  EXPECT_EQ(n.status, "COMPLETED");
  EXPECT_EQ(n.reviewerStatus, "done");
  EXPECT_EQ(n.progressPercent, 100.0);
  EXPECT_EQ(n.paragraphsJson, R"([{"p":1}])");
  EXPECT_EQ(n.caseMetadata, R"({"caseType":"T","judge":"J"})");
  EXPECT_EQ(n.scheduledStartAt, "2026-01-01T09:00:00Z");
  EXPECT_EQ(n.selectionHistoryJson, "[3]");
  EXPECT_EQ(n.checkpointsJson, R"([{"id":"c"}])");
  EXPECT_EQ(n.stepResults, R"([{"stepId":"s"}])");
  // Each original path was looked up in path_map and replaced by its extracted file, in the same
  // position.
  EXPECT_EQ(n.channelFiles, R"({"channelPaths":[")" + (folder / "ch0.mp3").string() + R"(",")" +
                                (folder / "ch0_1.mp3").string() + R"("]})");
  EXPECT_EQ(n.activityAnalysis, R"({"a":1})");
  EXPECT_EQ(n.channelPeaksJson, R"({"0":{"bins":1,"duration":1.0,"max":[0.0],"min":[0.0]}})");
  auto chunks = db::get_audio_chunks("new-id");
  ASSERT_TRUE(chunks.ok());
  ASSERT_EQ(chunks->size(), 2u);
  EXPECT_EQ((*chunks)[0].filePath, (folder / "ch0.mp3").string());
  EXPECT_EQ((*chunks)[0].sourceFile, (folder / "day1.mp3").string());
  EXPECT_EQ((*chunks)[1].filePath, (folder / "ch0_1.mp3").string());
  auto peaks = db::get_waveform_peaks("new-id");
  ASSERT_TRUE(peaks.ok() && peaks->has_value());
  EXPECT_EQ((*peaks)->bins, 2);
  // Exact comparison works because 0.5 and 0.25 have exact binary forms.
  EXPECT_EQ((*peaks)->max, (std::vector<float>{0.5f, 0.25f}));
}

TEST_F(PackageDbTest, ExportAnswersNullOnCancelAndTextsOnFailure) {
  auto missing = export_transcript_to_zel_package("nope", choose_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Failed to load transcript: Query returned no rows");

  exec("INSERT INTO simple_transcripts (id, filename, status, created_at) VALUES ('bare', '', 'COMPLETED', 'x')");
  // With both path columns null and no assets, choose_source_audio_path has nothing to fall back
  // on.
  EXPECT_EQ(export_transcript_to_zel_package("bare", choose_).error(), "No source audio path found on transcript");
  // Both failures come before the user is asked for a path.
  EXPECT_TRUE(dialogs_->calls().empty());

  fs::path src = temp() / "a.mp3";
  write(src, "audio");
  exec("UPDATE simple_transcripts SET source_file_path = '" + src.string() + "' WHERE id = 'bare'");
  dialogs_->push_answer({});
  auto cancelled = export_transcript_to_zel_package("bare", choose_);
  // Cancelling is a success that holds no path, so callers must check the inner optional as well
  // as the result.
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  EXPECT_FALSE(cancelled->has_value());
  // The row's file name is empty and gives no stem, so default_package_file_name falls back to
  // transcript.
  EXPECT_EQ(dialogs_->calls().back().request.file_name, "transcript.zel");
}

TEST_F(PackageDbTest, ImportWithoutStatusCompletesAndFailuresStopBeforeCreating) {
  fs::path src = temp() / "a.mp3";
  write(src, "audio");
  exec(
      "INSERT INTO simple_transcripts (id, filename, status, created_at, source_file_path) VALUES "
      "('t', 'a.mp3', 'ERROR', 'x', '" +
      src.string() + "')");
  dialogs_->push_answer({(temp() / "p.zel").string()});
  ASSERT_TRUE(export_transcript_to_zel_package("t", choose_).ok());
  auto id = open_transcript_from_zel_package((temp() / "p.zel").string(), intake());
  ASSERT_TRUE(id.ok()) << id.error();
  // The stored status travels in the payload and replaces the intake's AUDIO_ONLY, even when it is
  // ERROR.
  EXPECT_EQ(db::get_transcript("new-id")->value().status, "ERROR");
  // An empty paragraph list leaves the column null instead of storing an empty list.
  EXPECT_EQ(db::get_transcript("new-id")->value().paragraphsJson, std::nullopt);
  EXPECT_TRUE(db::get_audio_chunks("new-id")->empty());

  // The successful import above set this; cleared so that the check below speaks only for the
  // failing one.
  created_for_.clear();
  auto bad = open_transcript_from_zel_package((temp() / "missing.zel").string(), intake());
  ASSERT_FALSE(bad.ok());
  // rfind from position 0 tests for a prefix; the reason after it comes from opening the file and
  // is not compared.
  EXPECT_EQ(bad.error().rfind("Failed to open .zel package: ", 0), 0u);
  EXPECT_TRUE(created_for_.empty());
}

// A package whose documents name a local file it never shipped: the import keeps none of those
// paths, so exporting the imported transcript packs nothing of that file.
TEST_F(PackageDbTest, AnImportedPackageCannotPullOutsideFilesIntoTheNextExport) {
  // The file really exists, so its absence from the next export can't be explained by the check
  // that skips paths with no file.
  const fs::path secret = temp() / "other-case" / "secret.wav";
  const std::string secret_bytes = "SECRET-AUDIO-OF-ANOTHER-CASE";
  write(secret, secret_bytes);
  const fs::path pkg = temp() / "in" / "hostile.zel";
  {
    fs::create_directories(pkg.parent_path());
    std::string s = secret.string();
    // The same unshipped path stands in the mix path, the channel list, the chunk's file and the
    // chunk's source.
    std::string payload = R"({"status":"COMPLETED","channelFiles":{"allMixPath":")" + s + R"(","channelPaths":[")" + s +
                          R"("]},"audioChunks":[{"channelIndex":0,"chunkIndex":0,"filePath":")" + s +
                          R"(","globalStartSec":0,"globalEndSec":1,"durationSec":1,"sourceFile":")" + s + R"("}]})";
    // One asset is listed, so path_map holds the single key /orig/a.mp3 and a lookup of any other
    // path fails.
    ZelPackageManifest m{
        "zel-package", 1, "2026-01-01T00:00:00+00:00", "/orig/a.mp3", {{"/orig/a.mp3", "audio/000_a.mp3", "a.mp3"}}};
    MemoryOutput out;
    ZipWriter w(out, ZipWriterOptions{});
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"audio/000_a.mp3", "AUDIO"}, {"manifest.json", json::to_json_pretty(m)}, {"transcript.json", payload}}) {
      ASSERT_TRUE(w.start_entry(name).ok());
      ASSERT_TRUE(w.write(bytes).ok());
    }
    // finish() must come before the bytes are taken: a ZIP's directory is written at its end, and
    // readers need it.
    ASSERT_TRUE(w.finish().ok());
    write(pkg, out.bytes());
  }
  auto id = open_transcript_from_zel_package(pkg.string(), intake());
  ASSERT_TRUE(id.ok()) << id.error();
  auto t = db::get_transcript(*id);
  ASSERT_TRUE(t.ok() && t->has_value());
  // Unshipped paths become null in place, so the channel list keeps its length and the other
  // positions keep their meaning.
  EXPECT_EQ((*t)->channelFiles, R"({"allMixPath":null,"channelPaths":[null]})");
  // A chunk without its file is dropped whole, unlike a channel path, which leaves a null.
  EXPECT_TRUE(db::get_audio_chunks(*id)->empty());

  const fs::path again = temp() / "out" / "again.zel";
  fs::create_directories(again.parent_path());
  dialogs_->push_answer({again.string()});
  auto exported = export_transcript_to_zel_package(*id, choose_);
  ASSERT_TRUE(exported.ok()) << exported.error();
  std::vector<std::string> names;
  for (const auto& [name, bytes] : entries_of(again)) {
    names.push_back(name);
    // read_all gives the unpacked bytes, so a plain search finds the text even in a compressed
    // entry.
    EXPECT_EQ(bytes.find(secret_bytes), std::string::npos) << name;
    if (name == "manifest.json") {
      EXPECT_EQ(bytes.find(secret.string()), std::string::npos);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"audio/000_a.mp3", "manifest.json", "transcript.json"}));
}

// A row that an import stored while it still kept the paths a package named may point at any
// file; its export packs only what the transcript owns: its extracted folder and what the program
// made for it, never a file elsewhere (nor one reached through a link planted in its folder).
TEST_F(PackageDbTest, ExportOfAnEarlierImportPacksOnlyFilesTheTranscriptOwns) {
  // The leading dot and the _zel_assets ending make keep_owned_assets treat the row as an import
  // and filter its assets; for a folder with another name it returns the list unchanged.
  const fs::path folder = temp() / "in" / ".old_zel_assets";
  const fs::path rec = folder / "a.mp3", ch0 = folder / "ch0.mp3", link = folder / "link.wav";
  const fs::path made = temp() / "appdata" / "ZelII" / "old-id" / "chunks" / "c0.mp3";
  const fs::path secret = temp() / "other-case" / "secret.wav";
  const std::string secret_bytes = "SECRET-AUDIO-OF-ANOTHER-CASE";
  write(rec, "AUDIO");
  write(ch0, "CHANNEL");
  write(made, "CHUNK");
  write(secret, secret_bytes);
  // The link lies inside the owned folder, but ownership is judged on the canonical path, which is
  // that of its target outside.
  fs::create_symlink(secret, link);
  exec(
      "INSERT INTO simple_transcripts (id, filename, status, created_at, channel_files, source_file_path, file_url) "
      "VALUES ('old-id', 'a.mp3', 'COMPLETED', '2026-01-01', '{\"allMixPath\":\"" +
      secret.string() + "\",\"channelPaths\":[\"" + ch0.string() + "\",\"" + secret.string() + "\",\"" + link.string() +
      "\"]}', '" + rec.string() + "', '" + rec.string() + "')");
  ASSERT_TRUE(db::save_audio_chunks("old-id", {AudioChunkInsert{0, 0, made.string(), 0, 30, 30, rec.string()},
                                               AudioChunkInsert{1, 0, secret.string(), 0, 30, 30, std::nullopt}})
                  .ok());

  const fs::path pkg = temp() / "out" / "again.zel";
  fs::create_directories(pkg.parent_path());
  dialogs_->push_answer({pkg.string()});
  auto exported = export_transcript_to_zel_package("old-id", choose_);
  ASSERT_TRUE(exported.ok()) << exported.error();
  std::vector<std::string> names;
  for (const auto& [name, bytes] : entries_of(pkg)) {
    names.push_back(name);
    EXPECT_EQ(bytes.find(secret_bytes), std::string::npos) << name;
  }
  // The candidates are a.mp3, ch0.mp3, secret.wav, link.wav and c0.mp3. Filtering leaves three,
  // and they are numbered afterwards, so the indexes run 000 to 002 without a gap. The mix path is
  // not collected at all.
  EXPECT_EQ(names, (std::vector<std::string>{"audio/000_a.mp3", "audio/001_ch0.mp3", "audio/002_c0.mp3",
                                             "manifest.json", "transcript.json"}));
}

// A restore that fails after the intake made the row takes the row out again: the library never
// shows half an import.
TEST_F(PackageDbTest, AFailedRestoreLeavesNoHalfImportedTranscript) {
  fs::path src = temp() / "a.mp3";
  write(src, "audio");
  exec(
      "INSERT INTO simple_transcripts (id, filename, status, created_at, source_file_path) VALUES "
      "('t', 'a.mp3', 'COMPLETED', 'x', '" +
      src.string() + "')");
  dialogs_->push_answer({(temp() / "p.zel").string()});
  ASSERT_TRUE(export_transcript_to_zel_package("t", choose_).ok());
  // Only updates are refused: the intake's insert still succeeds, the restore's update then fails,
  // and the delete that cleans up can go through. Set after the export, so that runs undisturbed.
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON simple_transcripts BEGIN SELECT RAISE(ABORT, 'disk gone'); END");
  auto id = open_transcript_from_zel_package((temp() / "p.zel").string(), intake());
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error(), "Failed to update imported transcript: disk gone");
  EXPECT_FALSE(db::get_transcript("new-id")->has_value());
  // The cleanup is limited to the new row; the exported original stays.
  EXPECT_TRUE(db::get_transcript("t")->has_value());
  // The folder the failed import made for its files went with it.
  EXPECT_FALSE(fs::exists(temp() / ".p_zel_assets"));
}

}  // namespace
}  // namespace zel::package
