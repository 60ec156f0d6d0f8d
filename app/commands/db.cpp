// Commands of the local database: transcripts, their updates, timing log and usage ledger.
// Settings arguments and results carry service tokens: nothing here logs them.
#include "app/commands/commands.hpp"
#include "db/transcripts.hpp"

namespace zel::app {

namespace {

using Id = std::string;

// A command that stores one text value of a transcript.
using TextUpdate = Status (*)(const std::string&, const std::string&);
void add_text_update(CommandTable& t, std::string_view name, TextUpdate fn, std::string_view value_key) {
  t.sync(name, [fn](Id id, std::string value) -> Status { return fn(id, value); }, arg::Text{"id"},
         arg::Text{value_key});
}

void add_transcript_commands(CommandTable& t) {
  t.sync(
      "get_transcript", [](Id id) -> Result<std::optional<TranscriptRecord>> { return db::get_transcript(id); },
      arg::Text{"id"});
  t.sync("get_all_transcripts", []() -> Result<std::vector<TranscriptRecord>> { return db::get_all_transcripts(); });
  t.sync(
      "delete_transcript", [](Id id) -> Status { return db::delete_transcript(id); }, arg::Text{"id"});

  add_text_update(t, "update_transcript_error", db::update_transcript_error, "errorMessage");
  add_text_update(t, "update_transcript_status", db::update_transcript_status, "status");
  add_text_update(t, "update_transcript_file_url", db::update_transcript_file_url, "fileUrl");
  t.sync(
      "update_transcript_word_counts",
      [](Id id, int64_t initial, int64_t final_count) -> Status {
        return db::update_transcript_word_counts(id, initial, final_count);
      },
      arg::Text{"id"}, arg::Integer{"initial"}, arg::Integer{"finalCount"});
  add_text_update(t, "update_transcript_compare_text", db::update_transcript_compare_text, "compareText");
  add_text_update(t, "update_transcript_step_results", db::update_transcript_step_results, "stepResults");
  add_text_update(t, "update_transcript_channel_files", db::update_transcript_channel_files, "channelFiles");
  add_text_update(t, "update_transcript_match_percent", db::update_transcript_match_percent, "matchPercent");
  add_text_update(t, "update_transcript_audio_analysis", db::update_transcript_audio_analysis, "audioAnalysis");
  add_text_update(t, "update_transcript_chunk_progress", db::update_transcript_chunk_progress, "chunkProgress");

  add_text_update(t, "update_transcript_paragraphs", db::update_transcript_paragraphs, "paragraphsJson");
  add_text_update(t, "update_transcript_case_metadata", db::update_transcript_case_metadata, "caseMetadata");
  add_text_update(t, "update_transcript_channel_peaks", db::update_transcript_channel_peaks, "channelPeaksJson");
  add_text_update(t, "update_transcript_channel_config", db::update_transcript_channel_config, "channelConfig");
  add_text_update(t, "update_transcript_overtalk_regions", db::update_transcript_overtalk_regions, "overtalkRegions");
  add_text_update(t, "update_transcript_activity_analysis", db::update_transcript_activity_analysis,
                  "activityAnalysis");
  add_text_update(t, "update_transcript_channel_volume_data", db::update_transcript_channel_volume_data,
                  "channelVolumeData");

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

  add_text_update(t, "append_transcript_timing_event", db::append_transcript_timing_event, "eventJson");
  t.sync(
      "update_transcript_usage_ledger",
      [](Id id, std::string usage_events, std::optional<double> total_ai, std::optional<int32_t> input_tokens,
         std::optional<int32_t> output_tokens, std::optional<std::string> last_at, std::optional<double> total_asr,
         std::optional<double> total_llm, std::optional<std::string> cost_by_stage) -> Status {
        return db::update_transcript_usage_ledger(
            id, db::UsageLedger{std::move(usage_events), total_ai, input_tokens, output_tokens, std::move(last_at),
                                total_asr, total_llm, std::move(cost_by_stage)});
      },
      arg::Text{"id"}, arg::Text{"usageEvents"}, arg::OptNumber{"totalAiCostUsd"},
      arg::OptSmallInt{"totalInputTokens"}, arg::OptSmallInt{"totalOutputTokens"}, arg::OptText{"lastAiUsageAt"},
      arg::OptNumber{"totalAsrCostUsd"}, arg::OptNumber{"totalLlmCostUsd"}, arg::OptText{"costByStageJson"});
}

}  // namespace

void add_db_commands(CommandTable& t) { add_transcript_commands(t); }

}  // namespace zel::app
