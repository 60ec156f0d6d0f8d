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
#include "model/transcript.hpp"

namespace zel::companion {

inline constexpr std::string_view kSyncProjectId = "desktop_default_project";

// SipHash-1-3 with a zero key over the UTF-8 bytes of `text` and one byte 0xFF.
uint64_t stable_hash(std::string_view text);
// "{prefix}_{hash}".
std::string stable_id(std::string_view prefix, std::string_view text);

// The service status for a stored status.
std::string map_sync_status(std::string_view status);

// The source file of a transcript (asks the file system for the file's size).
QuarnSyncSourceFile sync_source_file_for(const TranscriptRecord& row);

json::Value push_project_to_value(const QuarnSyncProject& p);
json::Value push_audio_file_to_value(const QuarnSyncSourceFile& f);
json::Value build_sync_transcript_entry(const TranscriptRecord& row, const std::string& source_file_id);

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
