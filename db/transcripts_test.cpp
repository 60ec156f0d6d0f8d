// The transcript table: migrations, row mapping, reads, updates, review metadata, timing log, ledger.
#include "db/transcripts.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "db/test_fixture.hpp"

namespace zel::db {
namespace {

using testing::DbTest;
namespace fs = std::filesystem;

// The order a fresh table is created in, compared name by name. It holds 50 columns where the
// record has 49 fields, because adhoc_steps has no key in kJsonKeys. The first 22 entries, id to
// compare_text, also serve as the older table that the migration tests build, so a new column
// belongs after them.
const std::vector<std::string> kFreshColumns = {"id",
                                                "filename",
                                                "status",
                                                "created_at",
                                                "completed_at",
                                                "error_message",
                                                "replicate_id",
                                                "duration",
                                                "full_text",
                                                "raw_json",
                                                "rendered_text",
                                                "formatted_text",
                                                "llm_text",
                                                "llm_scrubbed",
                                                "file_url",
                                                "conv_started_at",
                                                "llm_started_at",
                                                "case_metadata",
                                                "word_count_initial",
                                                "word_count_final",
                                                "match_percent",
                                                "compare_text",
                                                "step_results",
                                                "audio_analysis",
                                                "channel_files",
                                                "channel_config",
                                                "activity_analysis",
                                                "paragraphs_json",
                                                "case_title",
                                                "scheduled_start_at",
                                                "reviewer_status",
                                                "progress_percent",
                                                "notes_json",
                                                "selection_history_json",
                                                "checkpoints_json",
                                                "adhoc_steps",
                                                "source_file_path",
                                                "channel_peaks_json",
                                                "chunk_progress",
                                                "channel_volume_data",
                                                "overtalk_regions",
                                                "usage_events",
                                                "total_ai_cost_usd",
                                                "total_input_tokens",
                                                "total_output_tokens",
                                                "last_ai_usage_at",
                                                "timing_events_json",
                                                "total_asr_cost_usd",
                                                "total_llm_cost_usd",
                                                "cost_by_stage_json"};

// The 28 columns an older table lacks, in the order they are added. That order is not the fresh
// table's: paragraphs_json comes fourth here but follows activity_analysis there. The 22 columns
// of the older table and these 28 make the same 50.
const std::vector<std::string> kAddedInOrder = {
    "step_results",           "audio_analysis",      "channel_files",       "paragraphs_json",
    "channel_config",         "activity_analysis",   "adhoc_steps",         "case_title",
    "scheduled_start_at",     "reviewer_status",     "progress_percent",    "notes_json",
    "selection_history_json", "checkpoints_json",    "source_file_path",    "channel_peaks_json",
    "chunk_progress",         "channel_volume_data", "overtalk_regions",    "usage_events",
    "total_ai_cost_usd",      "total_input_tokens",  "total_output_tokens", "last_ai_usage_at",
    "timing_events_json",     "total_asr_cost_usd",  "total_llm_cost_usd",  "cost_by_stage_json"};

// The JSON names in record order, which is also the order of the selected columns, so a position
// here is the index that a read error reports. sourceFilePath stands right after fileUrl, unlike
// source_file_path in the table. The first four have a value in every row that add_row makes.
const char* const kJsonKeys[] = {
    "id",
    "filename",
    "status",
    "createdAt",
    "completedAt",
    "errorMessage",
    "replicateId",
    "duration",
    "fullText",
    "rawJson",
    "renderedText",
    "formattedText",
    "llmText",
    "llmScrubbed",
    "fileUrl",
    "sourceFilePath",
    "convStartedAt",
    "llmStartedAt",
    "caseMetadata",
    "wordCountInitial",
    "wordCountFinal",
    "matchPercent",
    "compareText",
    "stepResults",
    "audioAnalysis",
    "channelFiles",
    "channelConfig",
    "activityAnalysis",
    "paragraphsJson",
    "caseTitle",
    "scheduledStartAt",
    "reviewerStatus",
    "progressPercent",
    "notesJson",
    "selectionHistoryJson",
    "checkpointsJson",
    "channelPeaksJson",
    "chunkProgress",
    "channelVolumeData",
    "overtalkRegions",
    "usageEvents",
    "totalAiCostUsd",
    "totalInputTokens",
    "totalOutputTokens",
    "lastAiUsageAt",
    "timingEventsJson",
    "totalAsrCostUsd",
    "totalLlmCostUsd",
    "costByStageJson",
};

// Rows go in as plain SQL through exec. They come back in two ways: read goes through the row
// mapping under test, while column_text and column_type ask SQLite over a separate connection and
// so show what is stored even where the mapping would hide it or fail.
class TranscriptsTest : public DbTest {
 protected:
  // Both arguments are pasted into the SQL text, so neither may contain a single quote. The status
  // is left out and falls to the column's default. A failed ASSERT here leaves this helper but not
  // the test that called it.
  void add_row(const std::string& id, const std::string& created_at = "2025-01-01T00:00:00Z") {
    ASSERT_TRUE(get_all_transcripts().ok());  // creates the table
    exec("INSERT INTO simple_transcripts (id, filename, created_at) VALUES ('" + id + "', 'a.wav', '" + created_at +
         "')");
  }
  // A failed read or a missing row is recorded as a test failure and gives an empty record, so the
  // caller's comparisons still run instead of touching an absent value.
  TranscriptRecord read(const std::string& id) {
    auto r = get_transcript(id);
    EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.ok() && r.value().has_value());
    return r.ok() && r.value() ? *r.value() : TranscriptRecord{};
  }
  // Marks the cases that are not text: "<null>" for SQL NULL and the error text in angle brackets
  // for a failed query. An empty string comes back as it is, so a test can tell a cleared column
  // from one set to empty.
  std::string column_text(const std::string& id, const std::string& column) {
    auto c = raw();
    auto v =
        query_optional_text(c, "SELECT " + column + " FROM simple_transcripts WHERE id = ?1", {std::string_view(id)});
    if (!v) return "<" + v.error().text + ">";
    return v.value().value_or("<null>");
  }
  // Gives SQLite's storage class of the value, such as "real". typeof answers a NULL with the text
  // 'null', so a row that exists gives a text here whatever its column holds.
  std::string column_type(const std::string& id, const std::string& column) {
    auto c = raw();
    auto v = query_setting_value(c, "SELECT typeof(" + column + ") FROM simple_transcripts WHERE id = ?1",
                                 {std::string_view(id)});
    return v.ok() ? v.value() : v.error().text;
  }
};

TEST_F(TranscriptsTest, AFreshFileGetsTheFiftyColumnsInOrder) {
  ASSERT_TRUE(get_all_transcripts().ok());
  EXPECT_EQ(columns("simple_transcripts"), kFreshColumns);
}

TEST_F(TranscriptsTest, AnOldTableGainsTheMissingColumnsInOrderAndKeepsItsRows) {
  std::string create = "CREATE TABLE simple_transcripts (";
  // Position 7 is duration, the one REAL column of the older table; the rest are TEXT. No column
  // declares a key, a default or NOT NULL, so the insert below has to give the status itself.
  for (size_t i = 0; i < 22; ++i) create += (i ? ", " : "") + kFreshColumns[i] + (i == 7 ? " REAL" : " TEXT");
  exec(create +
       "); INSERT INTO simple_transcripts (id, filename, status, created_at, full_text) "
       "VALUES ('old', 'o.wav', 'COMPLETED', '2024', 'kept');");

  auto all = get_all_transcripts();
  ASSERT_TRUE(all.ok()) << all.error();
  // ALTER TABLE appends its columns at the end, so a migrated table keeps its 22 columns first and
  // never takes the fresh order. Statements must therefore name their columns: a position in
  // SELECT * would mean different things in the two tables.
  std::vector<std::string> expected(kFreshColumns.begin(), kFreshColumns.begin() + 22);
  expected.insert(expected.end(), kAddedInOrder.begin(), kAddedInOrder.end());
  EXPECT_EQ(columns("simple_transcripts"), expected);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].fullText, "kept");
  EXPECT_EQ((*all)[0].status, "COMPLETED");

  // A second run finds every column and changes nothing.
  ASSERT_TRUE(get_all_transcripts().ok());
  EXPECT_EQ(columns("simple_transcripts").size(), 50u);
}

// The file remembers that its table is in this program's shape, so the operations after the first
// skip the checks; a file stamped by any other shape, as an older program leaves it, is checked
// and brought up to date like a file without a stamp.
TEST_F(TranscriptsTest, AStampedFileSkipsTheChecksAndAnOtherwiseStampedOneIsMigrated) {
  // user_version is a number kept in the database file's header, 0 until something sets it. It is
  // read over a new connection, so the value seen is the one in the file.
  auto stamp = [&] {
    auto c = raw();
    return query_count(c, "PRAGMA user_version", {}).value();
  };
  // sqlite_master also lists the automatic indexes of PRIMARY KEY and UNIQUE columns. The table
  // built below declares neither, so the counts here are of the indexes that the schema step
  // creates by name.
  auto index_count = [&] {
    auto c = raw();
    return query_count(c, "SELECT COUNT(1) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'simple_transcripts'",
                       {})
        .value();
  };
  std::string create = "CREATE TABLE simple_transcripts (";
  for (size_t i = 0; i < 22; ++i) create += (i ? ", " : "") + kFreshColumns[i] + (i == 7 ? " REAL" : " TEXT");
  // The stamp must differ from the program's own. If the current one ever became 41, the migration
  // would be skipped here and the test would fail, and another number would have to be chosen.
  exec(create +
       "); INSERT INTO simple_transcripts (id, filename, status, created_at, full_text) VALUES ('old', 'o', 'DONE', '2024', "
       "'kept');"
                "PRAGMA user_version = 41;");

  auto all = get_all_transcripts();
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].fullText, "kept");
  EXPECT_EQ(columns("simple_transcripts").size(), 50u);
  EXPECT_EQ(index_count(), 2);
  // The stamp's value is not fixed here, so a change of shape that raises it needs no edit of this
  // line. It is kept for the last check, where a repeated migration must end at the same number.
  const int64_t current = stamp();
  EXPECT_NE(current, 41);
  EXPECT_NE(current, 0);

  // In its shape and stamped: a missing index is not looked for again...
  exec("DROP INDEX simple_transcripts_by_created_at");
  // The list still reads without its index: SQLite then sorts the rows itself. A missing index
  // changes the cost of the read and not its answer, so the index count is what shows that the
  // checks were skipped.
  ASSERT_TRUE(get_all_transcripts().ok());
  EXPECT_EQ(index_count(), 1);
  // ...until the stamp is not this program's.
  exec("PRAGMA user_version = 0");
  ASSERT_TRUE(get_all_transcripts().ok());
  EXPECT_EQ(index_count(), 2);
  EXPECT_EQ(stamp(), current);
}

TEST_F(TranscriptsTest, TheSchemaStepStopsAtTheFirstFailingAddition) {
  // A view of that name makes every ALTER fail: the step reports it and adds nothing further.
  exec("CREATE VIEW simple_transcripts AS SELECT 1 AS id");
  // The view already holds the table's name, so the failure comes from the first ALTER. The text
  // is SQLite's own, passed on without a prefix by the read that ran the schema step.
  auto r = get_all_transcripts();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cannot add a column to a view");
}

// The index in an error is the position in the selected record order, not in the table.
// word_count_initial is at 18 in a fresh table but is reported at 19, because source_file_path is
// selected at 15, ahead of it.
TEST_F(TranscriptsTest, RowMappingFollowsTheStorageClassOfEachColumn) {
  add_row("t");
  struct Case {
    std::string assignment;  // SET clause applied to the row
    std::string error;       // expected error text, empty when the read succeeds
  };
  // Column affinity decides what reaches the mapping: 'abc' stays text in a REAL column, and 2.5
  // stays real in an INTEGER one because it has no exact integer form. The integer cases sit at
  // the lowest 32-bit value and one above the highest. In x'41FF42' the byte 41 is a valid "A" and
  // FF can begin no character, hence index 1. In x'41E29C' the byte E2 opens a three-byte
  // character of which two bytes are there, so the sequence is incomplete from index 1.
  const Case cases[] = {
      {"duration = 90", ""},
      {"word_count_initial = -2147483648", ""},
      {"word_count_initial = 2147483648", "Integer 2147483648 out of range at index 19"},
      {"word_count_final = 2.5", "Invalid column type Real at index: 20, name: word_count_final"},
      {"duration = 'abc'", "Invalid column type Text at index: 7, name: duration"},
      {"id = NULL", "Invalid column type Null at index: 0, name: id"},
      {"full_text = x'0001'", "Invalid column type Blob at index: 8, name: full_text"},
      {"full_text = CAST(x'41FF42' AS TEXT)",
       "Conversion error from type Text at index: 8, invalid utf-8 sequence of 1 bytes from index 1"},
      {"full_text = CAST(x'41E29C' AS TEXT)",
       "Conversion error from type Text at index: 8, incomplete utf-8 byte sequence from index 1"},
      {"cost_by_stage_json = x'01'", "Invalid column type Blob at index: 48, name: cost_by_stage_json"},
      {"case_title = 5", ""},  // TEXT affinity stores the number as text
      // Several bad columns: the lowest position is reported.
      {"total_input_tokens = 'x', case_title = x'00'", "Invalid column type Blob at index: 29, name: case_title"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.assignment);
    exec(
        "DELETE FROM simple_transcripts; INSERT INTO simple_transcripts (id, filename, created_at) "
        "VALUES ('t', 'a.wav', '2025');");
    // No WHERE is needed, since the row was just made anew and is the only one. Starting from a
    // fresh row keeps a bad value of one case from being reported in the next.
    exec("UPDATE simple_transcripts SET " + tc.assignment);
    // One unreadable column fails the whole list, not just its row, so the list's error is the
    // mapping's error unchanged.
    auto all = get_all_transcripts();
    if (tc.error.empty()) {
      EXPECT_TRUE(all.ok()) << all.error();
    } else {
      ASSERT_FALSE(all.ok());
      EXPECT_EQ(all.error(), tc.error);
    }
  }
}

TEST_F(TranscriptsTest, ValuesPassThroughWithTheirTypes) {
  add_row("t");
  exec(
      "UPDATE simple_transcripts SET duration = 12, progress_percent = 33.5, match_percent = 87.5, full_text = '', "
      "step_results = '[]', word_count_final = 7");
  TranscriptRecord r = read("t");
  EXPECT_EQ(r.duration, 12.0);
  EXPECT_EQ(r.progressPercent, 33.5);
  EXPECT_EQ(r.matchPercent, "87.5");  // TEXT affinity keeps the number as text
  // An empty text is a value and not an absence: it comes back as a present, empty string, while
  // the untouched completed_at further down comes back with no value.
  EXPECT_EQ(r.fullText, "");
  EXPECT_EQ(r.stepResults, "[]");
  EXPECT_EQ(r.wordCountFinal, 7);
  EXPECT_FALSE(r.completedAt.has_value());
  // add_row never sets the status, so this is the default of the table's own definition.
  EXPECT_EQ(r.status, "PENDING");
}

TEST_F(TranscriptsTest, TheRecordIsWrittenWithAll49KeysInOrder) {
  add_row("t", "2025");
  std::string nulls;
  // Keys 4 to 48 make 45 nulls. An absent value is written as null and its key is kept, so a
  // reader can count on all 49 keys in each object.
  for (size_t i = 4; i < 49; ++i) nulls += ",\"" + std::string(kJsonKeys[i]) + "\":null";
  EXPECT_EQ(json::to_json(read("t")),
            "{\"id\":\"t\",\"filename\":\"a.wav\",\"status\":\"PENDING\",\"createdAt\":\"2025\"" + nulls + "}");

  exec(
      "UPDATE simple_transcripts SET duration = 12, progress_percent = 1e999, step_results = '[]', "
      "match_percent = 87.5, total_input_tokens = 3, full_text = 'a\"b'");
  // 1e999 is too large for a double and SQLite stores it as infinity, which JSON cannot express,
  // so it is written as null. A whole double keeps its decimal (12 becomes 12.0), an integer
  // column does not (3 stays 3), and match_percent is text and so is quoted.
  std::string out = json::to_json(read("t"));
  for (const char* part : {"\"duration\":12.0,\"fullText\":\"a\\\"b\"", "\"matchPercent\":\"87.5\"",
                           "\"stepResults\":\"[]\"", "\"progressPercent\":null", "\"totalInputTokens\":3,"}) {
    EXPECT_NE(out.find(part), std::string::npos) << part << " in " << out;
  }
}

TEST_F(TranscriptsTest, TheListWrittenStraightFromTheRowsEqualsTheRecordsWritten) {
  EXPECT_EQ(json::to_json(get_all_transcripts_json().value()), "[]");
  add_row("a", "2025-01");
  add_row("b", "2025-02");
  // These values are the ones two writers could easily render differently: an infinity, a
  // non-ASCII letter, a backslash that must be escaped again inside a JSON string, a negative
  // integer and a fraction in its shortest form.
  exec(
      "UPDATE simple_transcripts SET duration = 12, progress_percent = 1e999, raw_json = '[{\"w\":\"\u00e9\\n\"}]', "
      "word_count_initial = -7, total_llm_cost_usd = 0.1 WHERE id = 'a'");
  auto records = get_all_transcripts();
  ASSERT_TRUE(records.ok());
  auto direct = get_all_transcripts_json();
  ASSERT_TRUE(direct.ok());
  // Writing a ReplyJson into an empty writer moves its text out, so the reply is used once here
  // and not read again.
  EXPECT_EQ(json::to_json(direct.value()), json::to_json(records.value()));

  // Made piece by piece, the same bytes as the whole reply, for the full list and the light one:
  // whole rows a piece, as many as reach the length asked.
  struct List {
    const char* name;
    Result<ReplyJson> (*whole)();
    Result<std::unique_ptr<RowsText>> (*open)();
  } lists[] = {{"full", get_all_transcripts_json, open_all_transcripts_text},
               {"light", get_transcript_list_json, open_transcript_list_text}};
  for (const auto& list : lists) {
    const std::string whole = json::to_json(list.whole().value());
    // A length of 1 is reached by any row, so each row becomes a piece of its own. 100000 is more
    // than both rows together, so the first call runs to the end of the list.
    for (size_t at_least : {size_t{1}, size_t{100000}}) {
      auto text = list.open();
      ASSERT_TRUE(text.ok()) << text.error();
      std::vector<std::string> pieces;
      std::string error;
      // The call that returns false can still carry text, namely the last rows and the closing
      // bracket, so the piece is kept before the loop looks at the result.
      for (bool more = true; more;) {
        std::string piece;
        more = text.value()->next(piece, at_least, error);
        pieces.push_back(std::move(piece));
      }
      EXPECT_EQ(error, "") << list.name;
      std::string joined;
      for (const auto& p : pieces) joined += p;
      EXPECT_EQ(joined, whole) << list.name;
      // With two rows and a length of 1 the first piece is "[" and a row, ending in "}". The
      // second call brings the separator, the last row and "]" together, so there is no third
      // piece holding just the bracket.
      EXPECT_EQ(pieces.size(), at_least == 1 ? 2u : 1u) << list.name;
      EXPECT_EQ(pieces[0].back(), at_least == 1 ? '}' : ']') << list.name;
    }
  }

  // Row a is the older one and so comes second in the list. Opening reads the first row, b,
  // without trouble, and the bad value is met when the second piece is made.
  exec("UPDATE simple_transcripts SET word_count_final = 2.5 WHERE id = 'a'");
  EXPECT_EQ(get_all_transcripts_json().error(), get_all_transcripts().error());
  auto text = open_all_transcripts_text();
  ASSERT_TRUE(text.ok());
  std::string piece, error;
  EXPECT_TRUE(text.value()->next(piece, 1, error)) << "the first row reads";
  // The failure comes out of next and not out of open, after a piece has already been handed over.
  // A reader must therefore look at error when next returns false, because false alone also means
  // a normal end.
  EXPECT_FALSE(text.value()->next(piece, 1, error));
  EXPECT_EQ(error, get_all_transcripts().error());
}

// The rows of `sql` as the list writes them, read over a connection of the test's own.
std::string rows_written(Connection& c, const std::string& sql) {
  // The statement must select the record's columns in record order, as transcript_list_sql does,
  // because write_transcript_row reads them by position.
  auto st = c.prepare(sql);
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().text);
  json::Writer w;
  w.begin_array();
  while (st->step().value()) EXPECT_TRUE(write_transcript_row(*st, w).ok());
  w.end_array();
  return w.take();
}

std::string query_plan(Connection& c, const std::string& sql) {
  // EXPLAIN QUERY PLAN gives rows of id, parent, an unused number and the description, so column 3
  // is the readable text. The statement itself is not run.
  auto st = c.prepare("EXPLAIN QUERY PLAN " + sql);
  std::string plan;
  while (st->step().value()) plan += st->text(3).value() + "\n";
  return plan;
}

TEST_F(TranscriptsTest, TheListIsTheSortedStatementByteForByteWithoutSortingRows) {
  // A file from before the index, rows of equal creation time among others in no order.
  ASSERT_TRUE(ensure_simple_transcripts_schema(raw()).ok());
  // Both indexes go and the stamp is reset, so that the second schema step below does not skip its
  // checks and has to build the indexes over rows that already exist.
  exec("DROP INDEX simple_transcripts_by_created_at; DROP INDEX simple_transcripts_library; PRAGMA user_version = 0");
  // Three rows share 2025-02 and two share 2025-03. Within each group the ids are not inserted in
  // alphabetical order, so an order by id cannot pass for the order of insertion.
  const std::pair<const char*, const char*> rows[] = {{"m", "2025-02"}, {"z", "2025-03"}, {"a", "2025-02"},
                                                      {"q", "2024-12"}, {"b", "2025-02"}, {"c", "2025-03"}};
  for (const auto& [id, at] : rows)
    exec(std::string("INSERT INTO simple_transcripts (id, filename, created_at, raw_json) VALUES ('") + id +
         "', 'a.wav', '" + at + "', '[\"" + id + "\"]')");
  ASSERT_TRUE(ensure_simple_transcripts_schema(raw()).ok());
  auto c = raw();
  std::string sorted_rows = transcript_list_sql();
  // NOT INDEXED has to follow the table's name, so this relies on ORDER BY coming directly after
  // it in the list's statement. It makes SQLite read the table itself and sort, which gives the
  // reference the indexed read must match. Without an ORDER BY in the text, insert would throw.
  sorted_rows.insert(sorted_rows.find(" ORDER BY"), " NOT INDEXED");
  std::string expected = rows_written(c, sorted_rows);
  auto at = [&](const char* id) { return expected.find(std::string("\"id\":\"") + id + "\""); };
  // Newest first, and rows of equal time in the order they were inserted: z and c, then m, a and
  // b, then q. Clients see this order, so a change to the index must keep it for ties as well.
  EXPECT_TRUE(at("z") < at("c") && at("c") < at("m") && at("m") < at("a") && at("a") < at("b") && at("b") < at("q"))
      << expected;

  auto list = get_all_transcripts_json();
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(json::to_json(list.value()), expected);
  // SQLite names a temporary B-tree in its plan when it has to sort. Its absence shows that the
  // rows come out of the index already in order, so whole rows with their long texts are not held
  // in a sorter.
  std::string plan = query_plan(c, transcript_list_sql());
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

TEST_F(TranscriptsTest, TheLibraryListCarriesTheShownFieldsFromTheIndexAlone) {
  EXPECT_EQ(json::to_json(get_transcript_list_json().value()), "[]");
  add_row("a", "2025-01");
  add_row("b", "2025-02");
  exec(
      "UPDATE simple_transcripts SET raw_json = '[1,2,3]', full_text = 'words', paragraphs_json = '[]', "
      "word_count_initial = 3, word_count_final = 2, duration = 4.5, total_ai_cost_usd = 0.25, "
      "step_results = '[{\"executionTime\":700}]', channel_files = '{\"allMixPath\":\"/m.wav\"}' WHERE id = 'a'");

  auto list = json::parse(json::to_json(get_transcript_list_json().value()));
  auto full = json::parse(json::to_json(get_all_transcripts_json().value()));
  ASSERT_TRUE(list.ok() && full.ok());
  ASSERT_EQ(list->size(), 2u);
  const std::vector<std::string_view> shown(transcript_list_keys().begin(), transcript_list_keys().end());
  // A minimum that must stay listed. The loop below takes its expectation from
  // transcript_list_keys itself, so without these names a key dropped from both the list and its
  // key table would go unnoticed.
  for (const char* key : {"id", "status", "createdAt", "duration", "fileUrl", "wordCountInitial", "wordCountFinal",
                          "stepResults", "channelFiles", "totalAiCostUsd", "totalInputTokens", "chunkProgress"})
    EXPECT_NE(std::find(shown.begin(), shown.end(), key), shown.end()) << key;
  for (size_t i = 0; i < 2; ++i) {
    const auto& item = (*list)[i];
    // The equal count and the check of each full key work together: a listed key must be there
    // with the full list's value, an unlisted one must be missing, and the count leaves no room
    // for a key the full record does not have.
    EXPECT_EQ(item.size(), shown.size());
    for (const auto& [key, value] : (*full)[i].items()) {
      bool listed = std::find(shown.begin(), shown.end(), key) != shown.end();
      EXPECT_EQ(item.contains(key), listed) << key;
      if (listed) EXPECT_EQ(item[key], value) << key;
    }
  }
  EXPECT_EQ((*list)[1]["wordCountFinal"], 2);
  EXPECT_FALSE((*list)[1].contains("rawJson"));

  auto c = raw();
  std::string plan = query_plan(c, transcript_library_sql());
  // COVERING means that SQLite answers from the index without visiting the table's rows, whose
  // long texts would otherwise be read past. A column added to the library statement must also be
  // added to this index, or this check fails.
  EXPECT_NE(plan.find("COVERING INDEX simple_transcripts_library"), std::string::npos) << plan;
}

TEST_F(TranscriptsTest, TheSyncReadFillsTheSyncedFieldsAndReadsNoOtherColumn) {
  add_row("old", "2025-01-01T00:00:00Z");
  add_row("new", "2025-02-01T00:00:00Z");
  // A blob where a text belongs fails the full read; the sync read never looks at that column.
  exec("UPDATE simple_transcripts SET raw_json = '[1]', channel_config = '{}', usage_events = '[]', "
       "total_input_tokens = 7, progress_percent = 5, audio_analysis = x'ff', timing_events_json = '[2]' "
       "WHERE id = 'new'");
  // Confirms that the blob really breaks the full mapping; otherwise the sync read succeeding
  // below would prove nothing.
  ASSERT_FALSE(get_transcript("new").ok());
  auto c = raw();
  auto st = c.prepare(transcript_sync_sql());
  ASSERT_TRUE(st.ok()) << st.error().text;
  // The sync mapping reads by its own positions in these 31 columns and not by the record's 49, so
  // its statement and map_transcript_sync_row have to change together.
  EXPECT_EQ(st->column_count(), 31);
  std::vector<TranscriptRecord> rows;
  while (st->step().value()) {
    auto r = map_transcript_sync_row(*st);
    ASSERT_TRUE(r.ok()) << r.error().text;
    rows.push_back(r.take());
  }
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "new");
  EXPECT_EQ(rows[1].id, "old");
  EXPECT_EQ(rows[0].filename, "a.wav");
  EXPECT_EQ(rows[0].rawJson, "[1]");
  EXPECT_EQ(rows[0].channelConfig, "{}");
  EXPECT_EQ(rows[0].usageEvents, "[]");
  EXPECT_EQ(rows[0].totalInputTokens, 7);
  EXPECT_EQ(rows[0].progressPercent, 5.0);
  // Both columns hold something in this row, yet the fields stay empty. In a record from the sync
  // read an empty field can mean "not selected", so such a record must not be taken for the full
  // row.
  EXPECT_EQ(rows[0].audioAnalysis, std::nullopt);
  EXPECT_EQ(rows[0].timingEventsJson, std::nullopt);
}

TEST_F(TranscriptsTest, ReadsListsNewestFirstAndDeletesOneRow) {
  // A missing row is a successful read with no value, not an error; value() could not be used here
  // otherwise.
  EXPECT_FALSE(get_transcript("nope").value().has_value());
  EXPECT_TRUE(get_all_transcripts()->empty());
  // The rows are inserted in neither ascending nor descending time, so the expected order can come
  // from created_at alone.
  add_row("b", "2025-02-01T00:00:00Z");
  add_row("c", "2025-03-01T00:00:00Z");
  add_row("a", "2025-01-01T00:00:00Z");
  auto all = get_all_transcripts();
  ASSERT_TRUE(all.ok());
  std::vector<std::string> ids;
  for (const auto& r : *all) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "b", "a"}));

  EXPECT_FALSE(get_transcript("B").value().has_value());  // ids are exact text
  ASSERT_TRUE(delete_transcript("b").ok());
  // The second deletion matches no row and still succeeds, so a caller may repeat it and cannot
  // learn from the status whether the row was there.
  ASSERT_TRUE(delete_transcript("b").ok());
  EXPECT_FALSE(get_transcript("b").value().has_value());
  EXPECT_EQ(get_all_transcripts()->size(), 2u);
}

TEST_F(TranscriptsTest, PlainUpdatesStoreTheirValuesUnchanged) {
  add_row("t");
  ASSERT_TRUE(update_transcript_text(TextColumn::Status, "t", "").ok());
  ASSERT_TRUE(update_transcript_text(TextColumn::FileUrl, "t", "file:///a.mp3").ok());
  ASSERT_TRUE(update_transcript_text(TextColumn::MatchPercent, "t", "not a number").ok());
  // The step results are among the columns stored unchecked, so broken JSON is kept and readers of
  // this column must be ready for it.
  ASSERT_TRUE(update_transcript_text(TextColumn::StepResults, "t", "{broken").ok());
  ASSERT_TRUE(update_transcript_text(TextColumn::ChannelFiles, "t", "{}").ok());
  ASSERT_TRUE(update_transcript_text(TextColumn::AudioAnalysis, "t", "{\"a\":1}").ok());
  ASSERT_TRUE(update_transcript_text(TextColumn::ChunkProgress, "t", "[1]").ok());
  ASSERT_TRUE(update_transcript_text(TextColumn::CompareText, "t", "cmp").ok());
  ASSERT_TRUE(update_transcript_word_counts("t", -3, 0).ok());
  // An UPDATE that matches no row succeeds. The row count at the end shows that it did not insert
  // one either.
  ASSERT_TRUE(update_transcript_text(TextColumn::Status, "missing", "X").ok());
  TranscriptRecord r = read("t");
  EXPECT_EQ(r.status, "");
  EXPECT_EQ(r.fileUrl, "file:///a.mp3");
  EXPECT_EQ(r.matchPercent, "not a number");
  EXPECT_EQ(r.stepResults, "{broken");
  EXPECT_EQ(r.channelFiles, "{}");
  EXPECT_EQ(r.audioAnalysis, "{\"a\":1}");
  EXPECT_EQ(r.chunkProgress, "[1]");
  EXPECT_EQ(r.compareText, "cmp");
  EXPECT_EQ(r.wordCountInitial, -3);
  EXPECT_EQ(r.wordCountFinal, 0);
  EXPECT_EQ(get_all_transcripts()->size(), 1u);
}

TEST_F(TranscriptsTest, WordCountsOutsideThe32BitRangeAreRefusedAndNothingIsStored) {
  add_row("t");
  ASSERT_TRUE(update_transcript_word_counts("t", 5, 6).ok());
  // The row mapping reads the counts as 32-bit integers. A larger value would fit SQLite's 64-bit
  // column, but then the row, and with it the whole list, would fail to read, so the range is
  // enforced on the way in.
  auto s = update_transcript_word_counts("t", 1, 2147483648LL);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Word count 2147483648 is out of range: it must fit a signed 32-bit integer");
  EXPECT_FALSE(update_transcript_word_counts("t", -2147483649LL, 1).ok());
  // Both ends of the range are accepted: the highest value for one count and the lowest for the
  // other. Negative counts are not refused as such.
  EXPECT_TRUE(update_transcript_word_counts("t", 2147483647, -2147483648LL).ok());
  TranscriptRecord r = read("t");
  EXPECT_EQ(r.wordCountInitial, 2147483647);
  EXPECT_EQ(r.wordCountFinal, -2147483648LL);
}

TEST_F(TranscriptsTest, UpdateErrorSetsTheCompletionTimeOnlyOnce) {
  add_row("t");
  // This row carries an empty completion time, which is not NULL. It separates the two possible
  // rules, "keep unless NULL" and "keep unless empty".
  exec(
      "INSERT INTO simple_transcripts (id, filename, created_at, status, completed_at) "
      "VALUES ('done', 'a.wav', '2025', 'COMPLETED', '')");
  ASSERT_TRUE(update_transcript_error("t", "first").ok());
  std::string first = column_text("t", "completed_at");
  EXPECT_EQ(first.size(), 19u);  // SQLite's "YYYY-MM-DD HH:MM:SS"
  EXPECT_EQ(first[10], ' ');
  // Two calls in the same second would produce the same timestamp, so an overwritten time could
  // look kept. A time far in the past makes any overwrite visible.
  exec("UPDATE simple_transcripts SET completed_at = '2000-01-01 00:00:00' WHERE id = 't'");
  ASSERT_TRUE(update_transcript_error("t", "second").ok());
  EXPECT_EQ(column_text("t", "completed_at"), "2000-01-01 00:00:00");
  EXPECT_EQ(column_text("t", "error_message"), "second");
  EXPECT_EQ(column_text("t", "status"), "ERROR");

  ASSERT_TRUE(update_transcript_error("done", "late").ok());
  // The empty text survives, so just NULL counts as not yet completed; the status still changes to
  // ERROR.
  EXPECT_EQ(column_text("done", "completed_at"), "");
  EXPECT_EQ(column_text("done", "status"), "ERROR");
}

TEST_F(TranscriptsTest, JsonUpdatesStoreTheTextAsGivenAndRefuseBrokenJsonBeforeOpening) {
  struct Member {
    TextColumn which;
    std::string column;
    std::string prefix;
    Status fn(const std::string& id, const std::string& text) const { return update_transcript_text(which, id, text); }
  };
  // Each prefix is written out because they do not follow one pattern: case_metadata has the word
  // JSON before its colon and the others do not.
  const Member members[] = {
      {TextColumn::Paragraphs, "paragraphs_json", "Invalid paragraphs_json: "},
      {TextColumn::CaseMetadata, "case_metadata", "Invalid case_metadata JSON: "},
      {TextColumn::ChannelPeaks, "channel_peaks_json", "Invalid channel_peaks_json: "},
      {TextColumn::ChannelConfig, "channel_config", "Invalid channel_config: "},
      {TextColumn::OvertalkRegions, "overtalk_regions", "Invalid overtalk_regions: "},
      {TextColumn::ActivityAnalysis, "activity_analysis", "Invalid activity_analysis: "},
      {TextColumn::ChannelVolumeData, "channel_volume_data", "Invalid channel_volume_data: "},
  };
  // Nothing opens the database while the texts are refused.
  for (const auto& m : members) {
    SCOPED_TRACE(m.column);
    auto empty = m.fn("t", "");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), m.prefix + "EOF while parsing a value at line 1 column 0");
    EXPECT_EQ(m.fn("t", "  ").error().rfind(m.prefix + "EOF while parsing a value", 0), 0u);
    EXPECT_EQ(m.fn("t", "{} {}").error().rfind(m.prefix + "trailing characters", 0), 0u);
    EXPECT_EQ(m.fn("t", "[1,]").error().rfind(m.prefix + "trailing comma", 0), 0u);
  }
  // This must come before add_row, which creates the file. No file on disk shows that a refused
  // text is turned away before the database is opened.
  EXPECT_FALSE(fs::exists(db_file()));

  add_row("t");
  // Parsing and rewriting would change this text in several ways: the outer newlines, the
  // indentation, the key order, 1.50 and 1e3. Getting it back exact shows that the parser just
  // checks it and the original bytes are stored.
  const std::string pretty = "\n{\n  \"b\": 1.50,\n  \"a\": 1e3\n}\n";
  for (const auto& m : members) {
    SCOPED_TRACE(m.column);
    ASSERT_TRUE(m.fn("t", pretty).ok());
    EXPECT_EQ(column_text("t", m.column), pretty);
    ASSERT_TRUE(m.fn("t", "null").ok());
    EXPECT_EQ(column_text("t", m.column), "null");
    EXPECT_TRUE(m.fn("missing", "0").ok());
  }
  // The parser's nesting limit lies between these two texts: 127 nested arrays pass and 128 are
  // refused, although both are well-formed JSON.
  std::string deep127 = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(update_transcript_text(TextColumn::Paragraphs, "t", deep127).ok());
  std::string deep128 = "[" + deep127 + "]";
  EXPECT_EQ(update_transcript_text(TextColumn::Paragraphs, "t", deep128)
                .error()
                .rfind("Invalid paragraphs_json: recursion limit exceeded", 0),
            0u);
}

TEST_F(TranscriptsTest, ReviewMetadataKeepsClearsOrSetsEachField) {
  add_row("t");
  // Each field gets a distinct value, so two swapped columns would show up in the reads below.
  // "tomorrow" goes through because the start time is plain text and is not checked as a date.
  ReviewMetadataPatch all;
  all.case_title = Patch<std::string>::set("Case");
  all.scheduled_start_at = Patch<std::string>::set("tomorrow");
  all.reviewer_status = Patch<std::string>::set("open");
  all.progress_percent = Patch<double>::set(50);
  all.notes_json = Patch<std::string>::set("[1]");
  all.selection_history_json = Patch<std::string>::set("[2]");
  all.checkpoints_json = Patch<std::string>::set("[\n  3\n]");
  ASSERT_TRUE(update_transcript_review_metadata("t", all).ok());
  // The patch was given the whole number 50, and the stored value is still a floating one.
  EXPECT_EQ(column_type("t", "progress_percent"), "real");

  // A field the patch does not mention defaults to keep, so clearing the title must leave the
  // other six columns as they were set above.
  ReviewMetadataPatch clear_title;
  clear_title.case_title = Patch<std::string>::clear();
  ASSERT_TRUE(update_transcript_review_metadata("t", clear_title).ok());
  TranscriptRecord r = read("t");
  EXPECT_FALSE(r.caseTitle.has_value());
  EXPECT_EQ(r.scheduledStartAt, "tomorrow");
  EXPECT_EQ(r.reviewerStatus, "open");
  EXPECT_EQ(r.progressPercent, 50.0);
  EXPECT_EQ(r.notesJson, "[1]");
  EXPECT_EQ(r.selectionHistoryJson, "[2]");
  EXPECT_EQ(r.checkpointsJson, "[\n  3\n]");

  // An invalid document stops the whole call; only the first invalid one is reported.
  ReviewMetadataPatch bad;
  // The title is valid on its own and would be stored if fields were written one by one. It was
  // cleared earlier, so its absence at the end of this part shows that the documents are checked
  // before anything is written.
  bad.case_title = Patch<std::string>::set("");
  bad.notes_json = Patch<std::string>::set("");
  bad.checkpoints_json = Patch<std::string>::set("{");
  auto s = update_transcript_review_metadata("t", bad);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("Invalid notes_json: EOF while parsing a value", 0), 0u);
  // A cleared document has no text to check, so notes_json no longer fails and the next invalid
  // one, checkpoints_json, is reported.
  bad.notes_json = Patch<std::string>::clear();
  EXPECT_EQ(update_transcript_review_metadata("t", bad).error().rfind("Invalid checkpoints_json: ", 0), 0u);
  EXPECT_FALSE(read("t").caseTitle.has_value());

  ReviewMetadataPatch nulls;
  for (auto* f : {&nulls.case_title, &nulls.scheduled_start_at, &nulls.reviewer_status, &nulls.notes_json,
                  &nulls.selection_history_json, &nulls.checkpoints_json})
    *f = Patch<std::string>::clear();
  nulls.progress_percent = Patch<double>::clear();
  ASSERT_TRUE(update_transcript_review_metadata("t", nulls).ok());
  r = read("t");
  EXPECT_FALSE(r.scheduledStartAt || r.reviewerStatus || r.progressPercent || r.notesJson || r.selectionHistoryJson ||
               r.checkpointsJson);
  // A patch that keeps every field is a valid call that succeeds, so callers need not test for it
  // first.
  EXPECT_TRUE(update_transcript_review_metadata("t", ReviewMetadataPatch{}).ok());
}

TEST_F(TranscriptsTest, TimingEventsAreAppendedInNormalisedForm) {
  add_row("t");
  ASSERT_TRUE(append_transcript_timing_event("t", "{\"b\":1,\"a\":1.50,\"c\":1e2}").ok());
  // Unlike the review documents, an event is parsed and written again: keys come out sorted, 1.50
  // shortens to 1.5, and 1e2 becomes 100.0 because it was written as a floating number, while 1
  // stays an integer.
  EXPECT_EQ(column_text("t", "timing_events_json"), "[{\"a\":1.5,\"b\":1,\"c\":100.0}]");
  ASSERT_TRUE(append_transcript_timing_event("t", " \"x\" ").ok());
  EXPECT_EQ(column_text("t", "timing_events_json"), "[{\"a\":1.5,\"b\":1,\"c\":100.0},\"x\"]");

  struct Case {
    std::string stored;
    std::string expected;
  };
  // What is already stored never blocks an append. Anything that is not a JSON array, whether an
  // object, blanks or text that does not parse, is replaced by a new list holding just the event.
  // A real array is kept, and its spacing is normalised along the way.
  const Case cases[] = {
      {"{\"not\":\"a list\"}", "[7]"},
      {"   ", "[7]"},
      {"garbage", "[7]"},
      {"[1, 2]", "[1,2,7]"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.stored);
    exec("UPDATE simple_transcripts SET timing_events_json = '" + tc.stored + "'");
    ASSERT_TRUE(append_transcript_timing_event("t", "7").ok());
    EXPECT_EQ(column_text("t", "timing_events_json"), tc.expected);
  }

  auto bad = append_transcript_timing_event("t", "");
  ASSERT_FALSE(bad.ok());
  // The parser's message stands alone here, without the "Invalid ...:" opening of the column
  // updates.
  EXPECT_EQ(bad.error(), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(append_transcript_timing_event("t", "{} x").error().rfind("trailing characters", 0), 0u);
  // The value is still the result of the last case above, so a refused event leaves the log
  // untouched.
  EXPECT_EQ(column_text("t", "timing_events_json"), "[1,2,7]");
  EXPECT_TRUE(append_transcript_timing_event("missing", "1").ok());
}

TEST_F(TranscriptsTest, ALogHoldingTheDeepestEventStaysReadable) {
  add_row("t");
  // 127 levels is the deepest document update_transcript_text accepts. Inside the log's own array
  // the event sits at 128, so the second append has to read back a text deeper than that limit. If
  // that read failed, the log would count as unreadable and be replaced by "[1]", losing the first
  // event.
  std::string deep = std::string(127, '[') + std::string(127, ']');
  ASSERT_TRUE(append_transcript_timing_event("t", deep).ok());
  ASSERT_TRUE(append_transcript_timing_event("t", "1").ok());
  EXPECT_EQ(column_text("t", "timing_events_json"), "[" + deep + ",1]");
}

TEST_F(TranscriptsTest, TheUsageLedgerIsWrittenInOneStatementAndLogged) {
  add_row("t");
  std::ostringstream out;
  auto previous = spdlog::default_logger();
  // The sink writes into the local stream out, so the earlier default logger has to be put back
  // before this test ends. The pattern %v leaves just the message, without time or level, so whole
  // lines can be compared.
  auto capture = std::make_shared<spdlog::logger>("app_lib", std::make_shared<spdlog::sinks::ostream_sink_st>(out));
  capture->set_pattern("%v");
  spdlog::set_default_logger(capture);

  // The members are given in declaration order: events, total cost, input and output tokens, last
  // use, then the recognition cost, the language model cost and the costs by stage. The events
  // text is 15 bytes long, the number the log line must show.
  UsageLedger full{"[{\"k\":\"asr:1\"}]", 0.000975, 10, 20, "2025-01-01T00:00:00Z", 0.00005, 1.0, "{\"asr\":1}"};
  ASSERT_TRUE(update_transcript_usage_ledger("t", full).ok());
  TranscriptRecord r = read("t");
  EXPECT_EQ(r.usageEvents, full.usage_events);
  EXPECT_EQ(r.totalAiCostUsd, 0.000975);
  EXPECT_EQ(r.totalInputTokens, 10);
  EXPECT_EQ(r.totalOutputTokens, 20);
  EXPECT_EQ(r.lastAiUsageAt, "2025-01-01T00:00:00Z");
  EXPECT_EQ(r.costByStageJson, "{\"asr\":1}");

  // One letter of two bytes in UTF-8, so the logged length of 2 shows that bytes are counted and
  // not characters. It is not JSON either, and is stored as given.
  UsageLedger minimal{"\xc3\xa9"};
  ASSERT_TRUE(update_transcript_usage_ledger("t", minimal).ok());
  r = read("t");
  EXPECT_EQ(r.usageEvents, "\xc3\xa9");
  // Members left out are written as NULL over the earlier values. The ledger is replaced as a
  // whole, so a caller has to pass every total it wants to keep.
  EXPECT_FALSE(r.totalAiCostUsd || r.totalInputTokens || r.totalOutputTokens || r.lastAiUsageAt || r.totalAsrCostUsd ||
               r.totalLlmCostUsd || r.costByStageJson);
  spdlog::set_default_logger(previous);

  std::string usage_lines;
  std::istringstream lines(out.str());
  // Other code may log through the same default logger, so only lines that begin with the usage
  // tag are compared.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("[zel:usage]", 0) == 0) usage_lines += line + "\n";
  EXPECT_EQ(usage_lines,
            "[zel:usage] update_transcript_usage_ledger transcript_id=t events_json_bytes=15 "
            "total_ai_cost_usd=Some(0.000975) total_asr_cost_usd=Some(5e-5) total_llm_cost_usd=Some(1.0)\n"
            "[zel:usage] update_transcript_usage_ledger transcript_id=t events_json_bytes=2 "
            "total_ai_cost_usd=None total_asr_cost_usd=None total_llm_cost_usd=None\n");
}

TEST(DebugCostTest, WritesTheShortestFormWithOneDecimalOrAnExponent) {
  // Whole numbers keep one decimal, so 1 is written 1.0. Small values change to an exponent
  // somewhere below 0.0001, as 5e-5 shows, and large ones are in that form by 1e16. The exponent
  // has neither a plus sign nor padding zeros.
  const std::pair<std::optional<double>, std::string> cases[] = {
      {std::nullopt, "None"},
      {0.0, "Some(0.0)"},
      {1.0, "Some(1.0)"},
      {0.0123, "Some(0.0123)"},
      {5e-5, "Some(5e-5)"},
      {1.5e-7, "Some(1.5e-7)"},
      {1e16, "Some(1e16)"},
      {0.0001, "Some(0.0001)"},
      {12345.5, "Some(12345.5)"},
      {-2.0, "Some(-2.0)"},
      {1.2345e20, "Some(1.2345e20)"},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(debug_cost(in), expected);
}

TEST_F(TranscriptsTest, AWriteLockHeldElsewhereMakesAnUpdateWaitThenFail) {
  add_row("t");
  auto holder = raw();
  // BEGIN IMMEDIATE takes the write lock at once, without a write having to happen. A plain BEGIN
  // would take no lock yet and the update below would go through.
  ASSERT_TRUE(holder.execute("BEGIN IMMEDIATE").ok());
  auto start = std::chrono::steady_clock::now();
  auto s = update_transcript_text(TextColumn::Status, "t", "X");
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "database is locked");
  // The lower bound shows that the update kept trying before it gave up. It also means that this
  // test takes several seconds by design.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));

  std::thread release([&] {
    // The lock is let go after 200 milliseconds, far within the wait measured above, so the second
    // update should succeed on its first call without the caller repeating it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    (void)holder.execute("COMMIT");
  });
  auto again = update_transcript_text(TextColumn::Status, "t", "Y");
  // The join has to come before the ASSERT. A failed ASSERT returns from the test, and destroying
  // a thread that has not been joined ends the whole process.
  release.join();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(read("t").status, "Y");
}

// Eight writers saving one transcript at once, six of them lists of 10,000 words: every save of
// this process waits for its turn instead of failing on the busy timeout, the last save is the
// one kept, and the file stays whole. ZEL_CONCURRENT_SAVE_SECONDS makes the run longer.
TEST_F(TranscriptsTest, ConcurrentSavesOfOneProcessAllSucceedAndTheLastWins) {
  using Clock = std::chrono::steady_clock;
  add_row("t");
  const char* env = std::getenv("ZEL_CONCURRENT_SAVE_SECONDS");
  // The variable is read as whole seconds, 6 when it is not set. Text that atoi cannot read counts
  // as 0; then no writer makes a save and the check for a kept save fails.
  const auto run_for = std::chrono::seconds(env ? std::atoi(env) : 6);
  std::string words;
  // Each word starts with its comma because the marker object always precedes it in the array. The
  // closing bracket is added when a save's text is put together.
  for (int i = 0; i < 10'000; ++i)
    words += fmt::format(R"(,{{"word":"w{}","start":{}.5,"end":{}.9,"speaker":"SPEAKER_0{}"}})", i, i, i, i % 3);

  struct Save {
    std::string marker;
    Clock::time_point start, end;
  };
  std::mutex mu;
  std::vector<Save> saves;
  std::vector<std::string> failures;
  const auto stop_at = Clock::now() + run_for;
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; Clock::now() < stop_at; ++round) {
        // The opening of the array and its first object, unique to one writer and round, so the
        // start of the stored text tells whose save it is. The closing brace matters: without it,
        // round 1 would also match the start of round 12.
        std::string marker = fmt::format(R"([{{"writer":{},"round":{}}})", w, round);
        // Writers 6 and 7 save the marker alone, so short saves compete with the long ones for
        // their turn.
        std::string value = marker + (w < 6 ? words : std::string()) + "]";
        Save save{marker, Clock::now(), {}};
        Status s = update_transcript_text(TextColumn::Paragraphs, "t", value);
        save.end = Clock::now();
        // The lock is taken after the end time is noted, so waiting for other writers to record
        // their results does not count as part of the save.
        std::lock_guard<std::mutex> lock(mu);
        if (!s) failures.push_back(s.error());
        else saves.push_back(save);
      }
    });
  }
  // After the joins no writer is left, so the two lists are read below without the mutex.
  for (auto& t : writers) t.join();

  EXPECT_EQ(failures.size(), 0u) << (failures.empty() ? "" : failures.front());
  const std::string stored = column_text("t", "paragraphs_json");
  // The stored text must begin with the marker of one recorded save. If none matches, the row
  // holds something that no successful call wrote.
  auto last = std::find_if(saves.begin(), saves.end(), [&](const Save& s) { return stored.rfind(s.marker, 0) == 0; });
  ASSERT_NE(last, saves.end()) << stored.substr(0, 40);
  // No save began after the kept one had ended: a later save would have replaced it.
  for (const Save& s : saves) EXPECT_LE(s.start, last->end) << s.marker << " began after " << last->marker << " ended";
  // Two saves per writer on average. It guards against a run that passes because hardly any saves
  // took place and so nothing competed.
  EXPECT_GE(saves.size(), 16u);
  auto c = raw();
  EXPECT_EQ(query_setting_value(c, "PRAGMA integrity_check", {}).value(), "ok");
}

}  // namespace
}  // namespace zel::db
