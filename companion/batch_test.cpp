// Batch builders: stable ids, statuses, transcript objects and source files.
#include "companion/batch.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/temp_dir.hpp"

namespace zel::companion {
namespace {

// Checks the builders that turn local transcript rows into the objects of a sync batch. base_row
// supplies a small row that the row-based tests then alter field by field, and the built objects
// are compared as written JSON text, so key order, number form (40.0 against 3) and absent versus
// null keys are part of what is expected. The hash literals are pinned because a changed hash
// would give the same path a new id. Both prefixes share one number, so the prefix is joined on
// afterwards and does not enter the hash.
TEST(SyncBatch, StableIdsHashThePathNotThePrefix) {
  EXPECT_EQ(stable_id("sf", "abc"), "sf_17224545590736200989");
  EXPECT_EQ(stable_id("ck", "abc"), "ck_17224545590736200989");
  EXPECT_EQ(stable_hash("abc"), stable_hash("abc"));
  EXPECT_NE(stable_hash("abc"), stable_hash("abd"));
  // Inputs across the 8-byte block boundary stay distinct and stable.
  EXPECT_NE(stable_hash("1234567"), stable_hash("12345678"));
}

TEST(SyncBatch, StatusesMapToTheServiceWords) {
  // Case is ignored but white space is not trimmed: "completed" maps to COMPLETED, while "
  // COMPLETED" matches nothing. Whatever is not recognised, the empty text included, becomes
  // PROCESSING.
  const std::pair<const char*, const char*> cases[] = {
      {"completed", "COMPLETED"},      {" COMPLETED", "PROCESSING"}, {"error", "FAILED"},
      {"FAILED", "FAILED"},            {"Transcribed", "HUMAN_EDITING"}, {"human_editing", "HUMAN_EDITING"},
      {"edit_completed", "EDIT_COMPLETED"}, {"pending", "PENDING"},  {"cancelled", "CANCELLED"},
      {"AUDIO_ONLY", "PROCESSING"},    {"", "PROCESSING"},           {"asr-chunked", "PROCESSING"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(map_sync_status(in), out) << in;
}

// Leaves the optional fields unset, so each test shows the effect of just the fields it fills in.
TranscriptRecord base_row() {
  TranscriptRecord r;
  r.id = "t1";
  r.filename = "day1.trm";
  r.status = "COMPLETED";
  r.createdAt = "2026-01-01T00:00:00Z";
  return r;
}

TEST(SyncBatch, TranscriptObjectKeysFollowTheirColumns) {
  auto r = base_row();
  // The title is sent as stored under caseTitle, while name holds the trimmed "Case A".
  r.caseTitle = "  Case A  ";
  // A blank completion time counts as none, so updatedAt falls back to createdAt.
  r.completedAt = " ";
  r.rawJson = "null";
  r.paragraphsJson = "not json";
  r.llmText = "  ";
  // These lines are not JSON, so they add nothing to metadata, which is built from the duration
  // and the text preview alone.
  r.caseMetadata = "Judge: Someone\nPlace: Court";
  r.duration = 12.5;
  r.fullText = "hello";
  r.wordCountInitial = 3;
  r.progressPercent = 40;
  json::Value v = build_sync_transcript_entry(r, "sf_9");
  EXPECT_EQ(json::write(v),
            R"({"caseTitle":"  Case A  ","createdAt":"2026-01-01T00:00:00Z","currentWordsJson":null,"id":"t1",)"
            R"("llmScrubbed":null,"llmText":null,"metadata":{"durationSec":12.5,"fullTextPreview":"hello"},)"
            R"("name":"Case A","progressPercent":40.0,"projectId":"desktop_default_project","renderedText":null,)"
            R"("sourceFileId":"sf_9","status":"COMPLETED","updatedAt":"2026-01-01T00:00:00Z","version":1,"wordCountInitial":3})");
}

TEST(SyncBatch, MetadataCases) {
  struct Case {
    std::optional<std::string> case_metadata;
    std::optional<double> duration;
    std::optional<std::string> full_text;
    std::string want;  // "" = no metadata key
  };
  std::string long_text;
  // Each "ä" takes two bytes in UTF-8, so this text is 1200 bytes long and its preview 1000. A cut
  // made at 500 bytes would keep only 250 letters and fail the last case.
  for (int i = 0; i < 600; ++i) long_text += "ä";
  std::string preview;
  for (int i = 0; i < 500; ++i) preview += "ä";
  // Stored JSON decides the shape. An array passes through untouched without the duration, null
  // removes the key, and an object is merged, with the row's 9.0 replacing its own durationSec of
  // 3.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "  ", ""},
      {"plain lines", std::nullopt, std::nullopt, ""},
      {"[1,2]", 9.0, "text", "[1,2]"},
      {"null", 9.0, "text", ""},
      {R"({"durationSec":3,"judge":"J"})", 9.0, std::nullopt, R"({"durationSec":9.0,"judge":"J"})"},
      {R"({"judge":"J","caseType":"T"})", std::nullopt, std::nullopt, R"({"caseType":"T","judge":"J"})"},
      {"{}", std::nullopt, long_text, "{\"fullTextPreview\":\"" + preview + "\"}"},
  };
  for (const auto& c : cases) {
    auto r = base_row();
    r.caseMetadata = c.case_metadata;
    r.duration = c.duration;
    r.fullText = c.full_text;
    json::Value v = build_sync_transcript_entry(r, "sf");
    // An empty want demands that the key be absent, which a null value would not satisfy.
    if (c.want.empty()) {
      EXPECT_FALSE(v.contains("metadata")) << json::write(v);
    } else {
      ASSERT_TRUE(v.contains("metadata"));
      EXPECT_EQ(json::write(v["metadata"]), c.want);
    }
  }
}

TEST(SyncBatch, SourceFilesFromPathsOrTheTranscriptId) {
  test::TempDir dir;
  auto existing = dir.path() / "Take.One.MP3";
  // The temporary stream closes at the end of this statement, so the five bytes are on disk before
  // the size is read.
  std::ofstream(existing) << "12345";
  struct Case {
    std::optional<std::string> source, url;
    std::string file_path, filename, format;
    int64_t size;
  };
  // The source path wins over the url, and an empty source path still blocks the url: that row
  // counts as having no local file. A leading dot starts no extension, so ".hidden" is unknown,
  // while "name." has an empty one. A file that is gone has size 0.
  const Case cases[] = {
      {existing.string(), std::nullopt, existing.string(), "Take.One.MP3", "mp3", 5},
      {"/gone/REC.MP3", "/other.wav", "/gone/REC.MP3", "REC.MP3", "mp3", 0},
      {std::nullopt, "/x/y/", "/x/y/", "y", "unknown", 0},
      {std::nullopt, "/x/.hidden", "/x/.hidden", ".hidden", "unknown", 0},
      {std::nullopt, "/x/name.", "/x/name.", "name.", "", 0},
      {"", existing.string(), "(no local file) t1", "day1.trm", "unknown", 0},
      {std::nullopt, std::nullopt, "(no local file) t1", "day1.trm", "unknown", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_path);
    auto r = base_row();
    r.sourceFilePath = c.source;
    r.fileUrl = c.url;
    auto f = sync_source_file_for(r);
    EXPECT_EQ(f.filePath, c.file_path);
    EXPECT_EQ(f.filename, c.filename);
    EXPECT_EQ(f.format, c.format);
    EXPECT_EQ(f.fileSize, c.size);
    // Rows without a path are hashed by "tx:" and the transcript id, not by the placeholder shown
    // as their path.
    const std::string hashed = c.file_path.rfind("(no local file)", 0) == 0 ? "tx:t1" : c.file_path;
    EXPECT_EQ(f.id, stable_id("sf", hashed));
    EXPECT_EQ(f.checksum, stable_id("ck", hashed));
    EXPECT_EQ(f.projectId, "desktop_default_project");
  }
}

TEST(SyncBatch, UsageIdsAreSentOnceAndSettingsTrimmed) {
  std::set<std::string> seen;
  json::Value a = "e1", n = 5;
  // The set carries over from call to call, so the order matters: "e1" is new once and then
  // refused. A missing or non-string id cannot be remembered and is let through on each call.
  EXPECT_TRUE(remember_usage_event_id(&a, seen));
  EXPECT_FALSE(remember_usage_event_id(&a, seen));
  EXPECT_TRUE(remember_usage_event_id(nullptr, seen));
  EXPECT_TRUE(remember_usage_event_id(&n, seen));
  EXPECT_TRUE(remember_usage_event_id(&n, seen));
  EXPECT_EQ(json::write(sync_user_settings_value(1, "  p1 ")), R"({"debugConsole":true,"defaultPromptId":"p1"})");
  EXPECT_EQ(json::write(sync_user_settings_value(std::nullopt, "  ")), R"({"debugConsole":false})");
  EXPECT_EQ(json::write(sync_user_settings_value(0, std::nullopt)), R"({"debugConsole":false})");
}

}  // namespace
}  // namespace zel::companion
