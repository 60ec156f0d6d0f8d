// Commands of the local database: transcripts and their updates, user settings, audio chunks,
// waveform peaks, saved recipes, key-value settings and clearing. Settings arguments and
// results carry service tokens: nothing here logs them.
#include "app/commands/commands.hpp"
#include "db/chunks.hpp"
#include "db/clear.hpp"
#include "db/kv_settings.hpp"
#include "db/peaks.hpp"
#include "db/saved_recipes.hpp"
#include "db/transcripts.hpp"
#include "db/user_settings.hpp"

namespace zel::app {

namespace {

using Id = std::string;

// The commands that store one text value of a transcript, one per column of the table.
void add_text_updates(CommandTable& t) {
  // Each row of the column table becomes a command: its name comes from u.command, its second
  // argument from u.key, and u.which tells the shared update function where to store the value. A
  // row with the key "status" gives a command that takes id and status. A new row also needs its
  // line in the command table test, or that test fails on an unknown command.
  for (const db::TextColumnUpdate& u : db::text_column_updates()) {
    t.sync(
        u.command,
        [which = u.which](Id id, std::string value) -> Status { return db::update_transcript_text(which, id, value); },
        arg::Text{"id"}, arg::Text{u.key});
  }
}

// A transcript list as it is read from the table: the full list's rows are a megabyte or so each,
// the light list's a few hundred bytes, so its pieces are some tens of rows.
class RowsSource final : public ReplySource {
 public:
  // Takes ownership of the open text. It must not be null, since next() uses it without a check.
  RowsSource(std::unique_ptr<db::RowsText> text, std::size_t piece) : text_(std::move(text)), piece_(piece) {}
  // Hands the stored piece size to the row reader and returns its answer and error text unchanged.
  // The position in the list is kept by the reader, as nothing in this class changes between
  // calls.
  bool next(std::string& out, std::string& error) override { return text_->next(out, piece_, error); }

 private:
  std::unique_ptr<db::RowsText> text_;
  // Size aimed at for one piece, in bytes, fixed for the life of the source.
  std::size_t piece_;
};

// Registers reading, deleting and updating of transcripts. The bodies add no checks of their own:
// they put the arguments in the form the db functions take and return what those answer.
void add_transcript_commands(CommandTable& t) {
  t.sync(
      "get_transcript", [](Id id) -> Result<std::optional<TranscriptRecord>> { return db::get_transcript(id); },
      arg::Text{"id"});
  t.sync("get_all_transcripts", []() -> Result<db::ReplyJson> { return db::get_all_transcripts_json(); });
  // A second way to answer the same command: the entry above builds the whole reply as one text,
  // this one opens a source that is read piece by piece. Both have to describe the same list, so a
  // change to one needs the same change in the other.
  t.pieces("get_all_transcripts", []() -> Result<std::unique_ptr<ReplySource>> {
    // If opening fails, the error is returned here and no source is created.
    ZEL_TRY(text, db::open_all_transcripts_text());
    // 1 << 20 is 1,048,576 bytes, so with rows of about a megabyte a piece holds roughly one
    // transcript.
    return std::unique_ptr<ReplySource>(std::make_unique<RowsSource>(std::move(text), std::size_t{1} << 20));
  });
  t.sync("get_transcript_list", []() -> Result<db::ReplyJson> { return db::get_transcript_list_json(); });
  t.pieces("get_transcript_list", []() -> Result<std::unique_ptr<ReplySource>> {
    ZEL_TRY(text, db::open_transcript_list_text());
    // 16 << 10 is 16,384 bytes. With rows of 300 bytes, that is about 54 rows to a piece.
    return std::unique_ptr<ReplySource>(std::make_unique<RowsSource>(std::move(text), std::size_t{16} << 10));
  });
  t.sync(
      "delete_transcript", [](Id id) -> Status { return db::delete_transcript(id); }, arg::Text{"id"});

  t.sync(
      "update_transcript_error",
      [](Id id, std::string message) -> Status { return db::update_transcript_error(id, message); }, arg::Text{"id"},
      arg::Text{"errorMessage"});
  // Both counts are 64-bit integers, so the compiler would not notice if they were swapped. The
  // order is initial, then final, in the parameters, in the call and in the argument list.
  t.sync(
      "update_transcript_word_counts",
      [](Id id, int64_t initial, int64_t final_count) -> Status {
        return db::update_transcript_word_counts(id, initial, final_count);
      },
      arg::Text{"id"}, arg::Integer{"initial"}, arg::Integer{"finalCount"});
  add_text_updates(t);

  // Three lists must keep the same order: the parameters, the fields of the patch and the argument
  // descriptions. Six of the seven patches hold text, so an exchange of two would compile and
  // write to the wrong field. The Patch type is passed through whole and not turned into a plain
  // optional, so whatever it tells about a field reaches the database function.
  t.sync(
      "update_transcript_review_metadata",
      [](Id id, Patch<std::string> case_title, Patch<std::string> scheduled_start_at,
         Patch<std::string> reviewer_status, Patch<double> progress_percent, Patch<std::string> notes_json,
         Patch<std::string> selection_history_json, Patch<std::string> checkpoints_json) -> Status {
        return db::update_transcript_review_metadata(
            id, db::ReviewMetadataPatch{std::move(case_title), std::move(scheduled_start_at),
                                        std::move(reviewer_status), progress_percent, std::move(notes_json),
                                        std::move(selection_history_json), std::move(checkpoints_json)});
      },
      arg::Text{"id"}, arg::PatchText{"caseTitle"}, arg::PatchText{"scheduledStartAt"},
      arg::PatchText{"reviewerStatus"}, arg::PatchNumber{"progressPercent"}, arg::PatchText{"notesJson"},
      arg::PatchText{"selectionHistoryJson"}, arg::PatchText{"checkpointsJson"});

  // The event goes on as the text it came in; it is not parsed here.
  t.sync(
      "append_transcript_timing_event",
      [](Id id, std::string event_json) -> Status { return db::append_transcript_timing_event(id, event_json); },
      arg::Text{"id"}, arg::Text{"eventJson"});
  // Totals that the page leaves out arrive as empty optionals, which differ from a total of zero.
  // The token counts are 32-bit, so the largest that fits is 2,147,483,647. As with the review
  // metadata, the ledger is filled by position, and the three cost totals share one type: the AI
  // total comes before the token counts, the other two after the date.
  t.sync(
      "update_transcript_usage_ledger",
      [](Id id, std::string usage_events, std::optional<double> total_ai, std::optional<int32_t> input_tokens,
         std::optional<int32_t> output_tokens, std::optional<std::string> last_at, std::optional<double> total_asr,
         std::optional<double> total_llm, std::optional<std::string> cost_by_stage) -> Status {
        return db::update_transcript_usage_ledger(
            id, db::UsageLedger{std::move(usage_events), total_ai, input_tokens, output_tokens, std::move(last_at),
                                total_asr, total_llm, std::move(cost_by_stage)});
      },
      arg::Text{"id"}, arg::Text{"usageEvents"}, arg::OptNumber{"totalAiCostUsd"}, arg::OptSmallInt{"totalInputTokens"},
      arg::OptSmallInt{"totalOutputTokens"}, arg::OptText{"lastAiUsageAt"}, arg::OptNumber{"totalAsrCostUsd"},
      arg::OptNumber{"totalLlmCostUsd"}, arg::OptText{"costByStageJson"});
}

// Registers the stores beside the transcripts' own columns: user settings, chunks, peaks, saved
// recipes and single settings. Where a getter returns an optional inside a Result, an empty value
// is a successful reply and not an error.
void add_store_commands(CommandTable& t) {
  t.sync("get_user_settings", []() -> Result<UserSettings> { return db::get_user_settings(); });
  t.sync(
      "update_user_settings", [](UserSettings s) -> Status { return db::update_user_settings(s); },
      arg::Record<UserSettings>{"settings"});

  t.sync(
      "get_audio_chunks",
      [](std::string transcript_id) -> Result<std::vector<AudioChunkRecord>> {
        return db::get_audio_chunks(transcript_id);
      },
      arg::Text{"transcriptId"});
  // The transcript is named once, beside the list, and an empty list is passed on like any other.
  t.sync(
      "save_audio_chunks",
      [](std::string transcript_id, std::vector<AudioChunkInsert> chunks) -> Status {
        return db::save_audio_chunks(transcript_id, chunks);
      },
      arg::Text{"transcriptId"}, arg::RecordList<AudioChunkInsert>{"chunks"});

  t.sync(
      "get_waveform_peaks",
      [](std::string transcript_id) -> Result<std::optional<WaveformPeaksDto>> {
        return db::get_waveform_peaks(transcript_id);
      },
      arg::Text{"transcriptId"});
  // The two peak texts have the same type, and the lower one comes first. Swapped, they would
  // compile and be stored upside down.
  t.sync(
      "save_waveform_peaks",
      [](std::string transcript_id, int64_t bins, double duration, std::string peaks_min, std::string peaks_max)
          -> Status { return db::save_waveform_peaks(transcript_id, bins, duration, peaks_min, peaks_max); },
      arg::Text{"transcriptId"}, arg::Integer{"bins"}, arg::Number{"duration"}, arg::Text{"peaksMin"},
      arg::Text{"peaksMax"});

  t.sync(
      "get_saved_recipe", [](Id id) -> Result<std::optional<SavedRecipe>> { return db::get_saved_recipe(id); },
      arg::Text{"id"});
  t.sync("list_saved_recipes", []() -> Result<std::vector<SavedRecipeSummary>> { return db::list_saved_recipes(); });
  // Replies with the recipe that the database function returns, not with the input, so the page
  // can take over the record from the reply.
  t.sync(
      "save_saved_recipe",
      [](SaveSavedRecipeInput input) -> Result<SavedRecipe> { return db::save_saved_recipe(input); },
      arg::Record<SaveSavedRecipeInput>{"input"});
  t.sync(
      "delete_saved_recipe", [](Id id) -> Status { return db::delete_saved_recipe(id); }, arg::Text{"id"});

  t.sync(
      "get_setting", [](std::string key) -> Result<std::optional<std::string>> { return db::get_setting(key); },
      arg::Text{"key"});
  t.sync(
      "save_setting", [](std::string key, std::string value) -> Status { return db::save_setting(key, value); },
      arg::Text{"key"}, arg::Text{"value"});

  t.sync("clear_local_database", []() -> Status { return db::clear_local_database(); });
}

}  // namespace

// Fills the table from both groups. Their command names do not overlap, so neither depends on the
// other having run.
void add_db_commands(CommandTable& t) {
  add_transcript_commands(t);
  add_store_commands(t);
}

}  // namespace zel::app
