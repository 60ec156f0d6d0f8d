// The transcript table `simple_transcripts`: its schema and migrations, the row mapping into
// TranscriptRecord, reads, new rows, the word save, deletion, field updates, the timing log and
// the usage ledger.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "model/json/json.hpp"
#include "model/patch.hpp"
#include "model/result.hpp"
#include "model/transcript.hpp"

namespace zel::db {

// Creates the table when it is missing and adds the columns an older table lacks, in order.
DbStatus ensure_simple_transcripts_schema(const Connection& c);
// Opens the database and brings the transcript table up to date: the start of most operations.
DbResult<Connection> open_transcripts();

// The statements whose rows map_transcript_row reads (49 columns in record order).
const std::string& transcript_by_id_sql();
const std::string& transcript_list_sql();
// The library list's statement: the listed columns only, in the same order of rows.
const std::string& transcript_library_sql();

// The record of the current row, or the error of the first column that fails to read.
DbResult<TranscriptRecord> map_transcript_row(const Statement& st);
// The companion's sync read: the columns a sync batch carries, newest row first, and the record
// of its current row with only those fields filled.
const std::string& transcript_sync_sql();
DbResult<TranscriptRecord> map_transcript_sync_row(const Statement& st);
// Runs the by-id statement for `id` and maps its first row; NoRow when there is none.
DbResult<TranscriptRecord> query_transcript_row(Statement& by_id, std::string_view id);

// The current row written as the record's JSON object, with the same reads and errors as
// map_transcript_row but without copying the texts into a record first.
DbStatus write_transcript_row(const Statement& st, json::Writer& w);

Result<std::optional<TranscriptRecord>> get_transcript(const std::string& id);
Result<std::vector<TranscriptRecord>> get_all_transcripts();
// A finished JSON reply. Writing it as the whole reply hands its text over instead of copying
// it: the transcript list runs to hundreds of megabytes.
struct ReplyJson {
  mutable std::string text;
};

// The same list as its JSON array, written straight from the rows: the long JSON text columns go
// from SQLite into the reply once. This is the form the command answers with.
Result<ReplyJson> get_all_transcripts_json();

// The same text made a piece at a time, for a reader that takes each piece as it is made.
class RowsText {
 public:
  struct Impl;
  ~RowsText();
  static Result<std::unique_ptr<RowsText>> open(const std::string& sql, bool listed_only);
  // The same on a connection the caller opened (and has no statement running on).
  static Result<std::unique_ptr<RowsText>> open(Connection c, const std::string& sql, bool listed_only);
  // Appends the next piece (whole rows, at least `at_least` bytes unless it is the last) to `out`:
  // true while more follow. On a failure `error` holds its text and nothing more follows.
  bool next(std::string& out, size_t at_least, std::string& error);

 private:
  explicit RowsText(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};
// Opened (its first row read) where it is called: the list as get_all_transcripts_json gives it.
Result<std::unique_ptr<RowsText>> open_all_transcripts_text();
// The library's list: the same rows in the same order, each an object of only the fields the
// list shows (the words, the texts and the long documents left out; the word counts kept).
Result<ReplyJson> get_transcript_list_json();
// That list a piece at a time, opened as open_all_transcripts_text is.
Result<std::unique_ptr<RowsText>> open_transcript_list_text();
// The keys of one object of that list, in order.
std::span<const std::string_view> transcript_list_keys();

Status delete_transcript(const std::string& id);
// The same on a connection the caller holds (inside its transaction).
DbStatus delete_transcript_row(const Connection& c, std::string_view id);

// A new row: the texts as given, the optional columns NULL when absent.
struct NewTranscript {
  std::string_view id;
  std::string_view filename;
  std::string_view status;
  std::string_view created_at;
  std::optional<std::string_view> case_metadata = std::nullopt;
  std::optional<double> duration = std::nullopt;
};
DbStatus insert_transcript(const Connection& c, const NewTranscript& row);
// Points the row at its audio file: both the file address and the source path.
DbStatus set_transcript_source_file(const Connection& c, std::string_view id, std::string_view path);
// The recognised audio's row after conversion, and the finished row with its words.
DbStatus mark_transcript_transcribed(const Connection& c, std::string_view id);
DbStatus complete_transcript(const Connection& c, std::string_view id, std::string_view completed_at,
                             std::string_view full_text, std::string_view raw_json, std::string_view step_results);

// Checks that `raw_json` is JSON ("Invalid raw_json: {}" otherwise, without opening the
// database), then stores the three texts with a new completion time on the row of `id`; the
// rendered text defaults to the full text. An id that matches no row changes nothing. No schema
// step: the row's creator made the table.
Status update_transcript_data(const std::string& id, const std::string& full_text, const std::string& raw_json,
                              const std::optional<std::string>& rendered_text);

// The columns an imported package sets on its new row.
struct ImportedTranscriptColumns {
  std::string full_text;
  std::string raw_json;
  std::string status;
  std::optional<std::string> reviewer_status;
  std::optional<double> progress_percent;
  std::optional<std::string> paragraphs_json, case_metadata, scheduled_start_at, selection_history_json,
      checkpoints_json, step_results, channel_files, activity_analysis;
};
// The rendered text is set to the full text.
DbStatus restore_imported_columns(const Connection& c, std::string_view id, const ImportedTranscriptColumns& cols);

// The number of rows, and of rows whose usage ledger holds something.
DbResult<int64_t> count_transcripts(const Connection& c);
DbResult<int64_t> count_transcripts_with_usage_events(const Connection& c);

Status update_transcript_error(const std::string& id, const std::string& error_message);
// Ends every transcript whose status is not one of `settled` (compared in upper case) as
// update_transcript_error does, with `error_message`; gives the ids it changed.
Result<std::vector<std::string>> fail_transcripts_unless(std::span<const std::string_view> settled,
                                                         const std::string& error_message);
Status update_transcript_word_counts(const std::string& id, int64_t initial, int64_t final_count);

// The text columns that one command each sets on its own. The first eight are stored as given;
// the JSON documents after them are refused, before the database is opened, when the text is
// not one JSON value.
enum class TextColumn {
  Status,
  FileUrl,
  CompareText,
  StepResults,
  ChannelFiles,
  MatchPercent,
  AudioAnalysis,
  ChunkProgress,
  Paragraphs,
  CaseMetadata,
  ChannelPeaks,
  ChannelConfig,
  OvertalkRegions,
  ActivityAnalysis,
  ChannelVolumeData,
};
struct TextColumnUpdate {
  TextColumn which;
  std::string_view command;         // the IPC command that sets it
  std::string_view column;          // in simple_transcripts
  std::string_view key;             // the argument key of the value
  std::string_view invalid_prefix;  // empty: stored unchecked; else the refusal's opening
};
// Every such column, in the order of TextColumn.
std::span<const TextColumnUpdate> text_column_updates();
// Sets one column of the row `id` ("UPDATE simple_transcripts SET {column} = ?1 WHERE id = ?2").
Status update_transcript_text(TextColumn which, const std::string& id, const std::string& value);
// The same on a connection the caller holds (inside its transaction).
Status update_transcript_text_on(const Connection& c, TextColumn which, const std::string& id,
                                 const std::string& value);

// The names other subsystems call the updates by.
inline Status update_transcript_file_url(const std::string& id, const std::string& file_url) {
  return update_transcript_text(TextColumn::FileUrl, id, file_url);
}
inline Status update_transcript_channel_files(const std::string& id, const std::string& channel_files) {
  return update_transcript_text(TextColumn::ChannelFiles, id, channel_files);
}
inline Status update_transcript_audio_analysis(const std::string& id, const std::string& audio_analysis) {
  return update_transcript_text(TextColumn::AudioAnalysis, id, audio_analysis);
}
inline Status update_transcript_channel_peaks(const std::string& id, const std::string& channel_peaks_json) {
  return update_transcript_text(TextColumn::ChannelPeaks, id, channel_peaks_json);
}

// The review state; each field is kept, cleared or set.
struct ReviewMetadataPatch {
  Patch<std::string> case_title;
  Patch<std::string> scheduled_start_at;
  Patch<std::string> reviewer_status;
  Patch<double> progress_percent;
  Patch<std::string> notes_json;
  Patch<std::string> selection_history_json;
  Patch<std::string> checkpoints_json;
};
Status update_transcript_review_metadata(const std::string& id, const ReviewMetadataPatch& patch);

// Appends one event (JSON text) to the transcript's timing log, normalised by the JSON writer.
Status append_transcript_timing_event(const std::string& id, const std::string& event_json);

// The whole usage ledger of a transcript, written in one statement.
struct UsageLedger {
  std::string usage_events;
  std::optional<double> total_ai_cost_usd;
  std::optional<int32_t> total_input_tokens;
  std::optional<int32_t> total_output_tokens;
  std::optional<std::string> last_ai_usage_at;
  std::optional<double> total_asr_cost_usd;
  std::optional<double> total_llm_cost_usd;
  std::optional<std::string> cost_by_stage_json;
};
Status update_transcript_usage_ledger(const std::string& id, const UsageLedger& ledger);

// A cost as the usage log line writes it: None, or Some(n) with n in its shortest form.
std::string debug_cost(const std::optional<double>& cost);

}  // namespace zel::db

template <>
struct zel::json::Codec<zel::db::ReplyJson> {
  static void write(Writer& w, const zel::db::ReplyJson& v) {
    if (w.buffer().empty())
      w.buffer() = std::move(v.text);
    else
      w.raw(v.text);
  }
};
