// The transcript table's writes on a real database file: new rows and their steps, the word save,
// the import's columns, removal and the counts.
#include "db/transcripts.hpp"

#include <gtest/gtest.h>

#include "db/chunks.hpp"
#include "db/peaks.hpp"
#include "db/test_fixture.hpp"

namespace zel::db {
namespace {

// Starts with one finished row, t1, whose texts and completion time all read "old", so a test can
// tell a replaced column from an untouched one.
class TranscriptTextTest : public db::testing::DbTest {
 protected:
  void SetUp() override {
    // The base comes first: it makes the project folder and moves into it, and raw() needs the
    // path it sets.
    DbTest::SetUp();
    auto c = raw();
    // update_transcript_data does not create the table, so the fixture has to.
    ASSERT_TRUE(db::ensure_simple_transcripts_schema(c).ok());
    exec("INSERT INTO simple_transcripts (id, filename, status, created_at, completed_at, full_text, raw_json, "
         "rendered_text) VALUES ('t1', 'a.mp3', 'COMPLETED', '2026-01-01T00:00:00+00:00', 'old', 'old', '[1]', 'old')");
  }
  // Optional fields keep NULL apart from an empty text.
  struct Row {
    std::optional<std::string> completed_at, full_text, raw_json, rendered_text, status;
  };
  // Reads the columns by SQL on a connection of its own, so the tests see what is in the file and
  // not what the record reader makes of it.
  Row row(const std::string& id) {
    auto c = raw();
    auto st = c.prepare("SELECT completed_at, full_text, raw_json, rendered_text, status FROM simple_transcripts WHERE id = ?1");
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(st.ok());
    EXPECT_TRUE(st->bind_all({std::string_view(id)}).ok());
    EXPECT_TRUE(st->step().value());
    return Row{st->opt_text(0).take(), st->opt_text(1).take(), st->opt_text(2).take(), st->opt_text(3).take(),
               st->opt_text(4).take()};
  }
};

TEST_F(TranscriptTextTest, StoresTheTextsAsGivenWithANewCompletionTime) {
  struct Case {
    const char* name;
    std::string full_text;
    std::string raw_json;
    std::optional<std::string> rendered;
    std::string expected_rendered;
  };
  // The cases run in turn on the same row. The second finds "Hello, world." left by the first, so
  // "Hello world" shows that the default replaces an older rendered text.
  const Case cases[] = {
      {"rendered text given", "Hello world", R"([ {"word":"Hello"} ,{"word":"world"}])", std::string("Hello, world."),
       "Hello, world."},
      {"rendered text defaults to the full text", "Hello world", "[]", std::nullopt, "Hello world"},
      {"empty full text stays a text", "", "null", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(update_transcript_data("t1", c.full_text, c.raw_json, c.rendered).ok());
    Row r = row("t1");
    // An optional without a value differs from "", so the third case would fail if the empty text
    // were stored as NULL.
    EXPECT_EQ(r.full_text, c.full_text);
    EXPECT_EQ(r.raw_json, c.raw_json);  // exactly as passed, not rewritten
    EXPECT_EQ(r.rendered_text, c.expected_rendered);
    // The status comes from the fixture's row; the word save must not change it.
    EXPECT_EQ(r.status, "COMPLETED");
    ASSERT_TRUE(r.completed_at.has_value());
    EXPECT_NE(*r.completed_at, "old");
    // The last six characters are the offset, which shows a time in UTC.
    EXPECT_EQ(r.completed_at->substr(r.completed_at->size() - 6), "+00:00");
  }
}

TEST_F(TranscriptTextTest, RefusesTextThatIsNotJsonAndIgnoresUnknownIds) {
  // Empty text holds no JSON value, so it is refused, unlike an empty full_text.
  auto bad = update_transcript_data("t1", "x", "", std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Invalid raw_json: EOF while parsing a value at line 1 column 0");
  // A valid value followed by a second one: the check must read to the end of the text.
  auto trailing = update_transcript_data("t1", "x", "[1] 2", std::nullopt);
  ASSERT_FALSE(trailing.ok());
  // Only the start of this message is fixed: rfind from position 0 finds the prefix there or
  // nowhere.
  EXPECT_EQ(trailing.error().rfind("Invalid raw_json: ", 0), 0u);
  // Neither refused save has reached the row.
  EXPECT_EQ(row("t1").full_text, "old");

  // An UPDATE that matches no row is a success, and t1 stays as it was.
  EXPECT_TRUE(update_transcript_data("nobody", "x", "[]", std::nullopt).ok());
  EXPECT_EQ(row("t1").full_text, "old");
}


// Needs no SetUp of its own: the tests call open_transcripts first, which creates the table.
class TranscriptRowsTest : public db::testing::DbTest {
 protected:
  // Goes through get_transcript, which opens another connection, so it sees what has been written
  // to the file. On failure it reports and returns an empty record, and the checks that follow can
  // still run.
  TranscriptRecord read(const std::string& id) {
    auto r = get_transcript(id);
    EXPECT_TRUE(r.ok() && r.value().has_value()) << (r.ok() ? "no row" : r.error());
    return r.ok() && r.value() ? *r.value() : TranscriptRecord{};
  }
};

TEST_F(TranscriptRowsTest, NewRowsAndTheirLaterStepsSetTheirColumns) {
  auto c = open_transcripts();
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(insert_transcript(*c, {.id = "a",
                                     .filename = "a.wav",
                                     .status = "AUDIO_ONLY",
                                     .created_at = "2026-01-01",
                                     .case_metadata = "Judge: X"})
                  .ok());
  // The duration 0.0 must come back as 0.0, while row a, which gives none, must come back without
  // a value.
  ASSERT_TRUE(insert_transcript(
                  *c, {.id = "b", .filename = "b.wav", .status = "CONVERTING_AUDIO", .created_at = "2026-01-02", .duration = 0.0})
                  .ok());
  // A second row with the id a is refused; the filename read further down shows that the first one
  // survived.
  auto twice = insert_transcript(*c, {.id = "a", .filename = "x", .status = "X", .created_at = "2026"});
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().text, "UNIQUE constraint failed: simple_transcripts.id");

  // The test creates no file at this path, and the call must succeed all the same.
  ASSERT_TRUE(set_transcript_source_file(*c, "a", "/lib/a.wav").ok());
  ASSERT_TRUE(mark_transcript_transcribed(*c, "b").ok());
  TranscriptRecord a = read("a"), b = read("b");
  EXPECT_EQ(a.filename, "a.wav");
  EXPECT_EQ(a.status, "AUDIO_ONLY");
  EXPECT_EQ(a.caseMetadata, "Judge: X");
  EXPECT_EQ(a.duration, std::nullopt);
  EXPECT_EQ(a.fileUrl, "/lib/a.wav");
  EXPECT_EQ(a.sourceFilePath, "/lib/a.wav");
  EXPECT_EQ(b.status, "TRANSCRIBED");
  EXPECT_EQ(b.caseMetadata, std::nullopt);
  EXPECT_EQ(b.duration, 0.0);
  EXPECT_EQ(b.fileUrl, std::nullopt);

  // Gives no rendered text: the check below expects the full text in its place.
  ASSERT_TRUE(complete_transcript(*c, "b", "2026-01-03", "hello there", "[1,2]", "[{\"ok\":true}]").ok());
  b = read("b");
  EXPECT_EQ(b.status, "COMPLETED");
  EXPECT_EQ(b.completedAt, "2026-01-03");
  EXPECT_EQ(b.fullText, "hello there");
  EXPECT_EQ(b.renderedText, "hello there");
  EXPECT_EQ(b.rawJson, "[1,2]");
  EXPECT_EQ(b.stepResults, "[{\"ok\":true}]");
  EXPECT_EQ(read("a").status, "AUDIO_ONLY");  // the other row is left alone
}

TEST_F(TranscriptRowsTest, AnImportSetsItsColumnsAndRemovalTakesEveryTablesRows) {
  auto c = open_transcripts();
  ASSERT_TRUE(c.ok());
  // Two rows, so that each removal can be seen to spare the other one.
  for (const char* id : {"keep", "gone"})
    ASSERT_TRUE(insert_transcript(*c, {.id = id, .filename = "p.zel", .status = "PENDING", .created_at = "2026"}).ok());
  // Fields not set here stay absent, and reviewerStatus and caseMetadata are then expected to be
  // NULL.
  ImportedTranscriptColumns cols;
  cols.full_text = "words";
  cols.raw_json = "[]";
  cols.status = "COMPLETED";
  cols.progress_percent = 50;
  cols.paragraphs_json = "[1]";
  cols.activity_analysis = "{}";
  ASSERT_TRUE(restore_imported_columns(*c, "gone", cols).ok());
  TranscriptRecord r = read("gone");
  EXPECT_EQ(r.fullText, "words");
  EXPECT_EQ(r.renderedText, "words");
  EXPECT_EQ(r.status, "COMPLETED");
  EXPECT_EQ(r.progressPercent, 50.0);
  EXPECT_EQ(r.paragraphsJson, "[1]");
  EXPECT_EQ(r.activityAnalysis, "{}");
  EXPECT_EQ(r.reviewerStatus, std::nullopt);
  EXPECT_EQ(r.caseMetadata, std::nullopt);

  // Both transcripts get peaks, since removing a transcript's row and removing its peaks are
  // separate calls.
  ASSERT_TRUE(save_waveform_peaks("gone", 1, 1.0, "[0]", "[1]").ok());
  ASSERT_TRUE(save_waveform_peaks("keep", 1, 1.0, "[0]", "[1]").ok());
  ASSERT_TRUE(delete_transcript_row(*c, "gone").ok());
  ASSERT_TRUE(delete_waveform_peaks(*c, "gone").ok());
  auto chunks = delete_audio_chunks(*c, "gone");  // this database never held chunks: the remover says so
  ASSERT_FALSE(chunks.ok());
  EXPECT_NE(chunks.error().text.find("no such table: audio_chunks"), std::string::npos) << chunks.error().text;
  // The row of "keep" is left, and the failed chunk removal has not undone the deletions before
  // it.
  EXPECT_EQ(count_transcripts(*c).value(), 1);
  EXPECT_FALSE(get_waveform_peaks("gone").value().has_value());
  EXPECT_TRUE(get_waveform_peaks("keep").value().has_value());
}

TEST_F(TranscriptRowsTest, CountsTheRowsAndThoseWhoseLedgerHoldsSomething) {
  auto c = open_transcripts();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(count_transcripts(*c).value(), 0);
  // The five states of a ledger: NULL, empty, blank, an empty array and an array with an entry.
  const std::pair<const char*, const char*> rows[] = {{"a", nullptr}, {"b", ""}, {"c", "  "}, {"d", "[]"}, {"e", "[1]"}};
  for (auto [id, ledger] : rows) {
    ASSERT_TRUE(insert_transcript(*c, {.id = id, .filename = "f", .status = "S", .created_at = "2026"}).ok());
    // For a null pointer the column is left alone and keeps the NULL of the new row.
    if (ledger) {
      ASSERT_TRUE(c->execute("UPDATE simple_transcripts SET usage_events = ?1 WHERE id = ?2", {ledger, id}).ok());
    }
  }
  EXPECT_EQ(count_transcripts(*c).value(), 5);
  // Rows d and e count. The query looks for text that is not blank and does not read the JSON, so
  // "[]" counts too.
  EXPECT_EQ(count_transcripts_with_usage_events(*c).value(), 2);
}

}  // namespace
}  // namespace zel::db
