// The sync batch: stable ids, status mapping, and the objects built from database rows.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/companion.hpp"
#include "model/json/json.hpp"

namespace zel::companion {

inline constexpr std::string_view kSyncProjectId = "desktop_default_project";

// SipHash-1-3 with a zero key over the UTF-8 bytes of `text` and one byte 0xFF.
uint64_t stable_hash(std::string_view text);
// "{prefix}_{hash}".
std::string stable_id(std::string_view prefix, std::string_view text);

// The service status for a stored status.
std::string map_sync_status(std::string_view status);

// One row of the transcript query, in its column order.
struct SyncTranscriptRow {
  std::string id, filename, status, created_at;
  std::optional<std::string> completed_at;
  std::optional<double> duration;
  std::optional<int32_t> word_count_initial, word_count_final;
  std::optional<std::string> case_title, reviewer_status;
  std::optional<double> progress_percent;
  std::optional<std::string> source_file_path, file_url, usage_events;
  std::optional<double> total_ai_cost_usd;
  std::optional<int32_t> total_input_tokens, total_output_tokens;
  std::optional<std::string> last_ai_usage_at;
  std::optional<double> total_asr_cost_usd, total_llm_cost_usd;
  std::optional<std::string> cost_by_stage_json, raw_json, rendered_text, llm_text, llm_scrubbed, full_text,
      paragraphs_json, case_metadata, scheduled_start_at, channel_files, channel_config;
};

// The source file of a transcript (asks the file system for the file's size).
QuarnSyncSourceFile sync_source_file_for(const SyncTranscriptRow& row);

json::Value push_project_to_value(const QuarnSyncProject& p);
json::Value push_audio_file_to_value(const QuarnSyncSourceFile& f);
json::Value build_sync_transcript_entry(const SyncTranscriptRow& row, const std::string& source_file_id);

// True when the event is to be sent: no text id, or a text id not seen before (then remembered).
bool remember_usage_event_id(const json::Value* id, std::set<std::string>& seen);

// The user-settings object of the batch.
json::Value sync_user_settings_value(std::optional<int64_t> debug_console, const std::optional<std::string>& prompt);

// The 26 columns of ai_usage_events that a batch carries, in no particular order.
const std::vector<std::string>& usage_event_columns();

// Helpers shared with the other builders.
bool is_blank(std::string_view s);
std::optional<json::Value> parse_json_text(std::string_view text);  // nullopt when it is not JSON

}  // namespace zel::companion
