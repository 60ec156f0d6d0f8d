// TranscriptRecord: one transcript as the interface sees it, 49 fields in a fixed key order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "model/json/json.hpp"

namespace zel {

// JSON-valued columns travel as the stored text, unparsed, so they are plain strings here.
struct TranscriptRecord {
  // The first four members are plain strings and have no unset state; the optional ones below can
  // tell a missing value from an empty string or a zero.
  std::string id;
  std::string filename;
  std::string status;
  // Times are held as text. The type does not check their form, so code that compares or subtracts
  // them has to parse them first.
  std::string createdAt;
  std::optional<std::string> completedAt;
  std::optional<std::string> errorMessage;
  std::optional<std::string> replicateId;
  // Unset and 0.0 are different answers here; test the optional before using the number.
  std::optional<double> duration;
  std::optional<std::string> fullText;
  // Nothing in the type guarantees that the text parses as JSON, so a reader must be ready for a
  // parse failure as well as for an unset value.
  std::optional<std::string> rawJson;
  std::optional<std::string> renderedText;
  std::optional<std::string> formattedText;
  std::optional<std::string> llmText;
  std::optional<std::string> llmScrubbed;
  std::optional<std::string> fileUrl;
  std::optional<std::string> sourceFilePath;
  std::optional<std::string> convStartedAt;
  std::optional<std::string> llmStartedAt;
  std::optional<std::string> caseMetadata;
  // The 32-bit counts end at 2,147,483,647; a wider value needs a range check before it is stored.
  std::optional<int32_t> wordCountInitial;
  std::optional<int32_t> wordCountFinal;
  // Text, unlike progressPercent, which is a double. Convert it before comparing by size: as
  // strings, "9" sorts after "10".
  std::optional<std::string> matchPercent;
  std::optional<std::string> compareText;
  std::optional<std::string> stepResults;
  std::optional<std::string> audioAnalysis;
  std::optional<std::string> channelFiles;
  std::optional<std::string> channelConfig;
  std::optional<std::string> activityAnalysis;
  std::optional<std::string> paragraphsJson;
  std::optional<std::string> caseTitle;
  std::optional<std::string> scheduledStartAt;
  std::optional<std::string> reviewerStatus;
  // The type does not confine the value to 0 to 100.
  std::optional<double> progressPercent;
  std::optional<std::string> notesJson;
  std::optional<std::string> selectionHistoryJson;
  std::optional<std::string> checkpointsJson;
  std::optional<std::string> channelPeaksJson;
  std::optional<std::string> chunkProgress;
  std::optional<std::string> channelVolumeData;
  std::optional<std::string> overtalkRegions;
  std::optional<std::string> usageEvents;
  // Binary floating point, so sums carry rounding (0.1 + 0.2 is not exactly 0.3). The struct does
  // not tie this total to totalAsrCostUsd or totalLlmCostUsd; whoever sets one must keep the
  // others in step.
  std::optional<double> totalAiCostUsd;
  std::optional<int32_t> totalInputTokens;
  std::optional<int32_t> totalOutputTokens;
  std::optional<std::string> lastAiUsageAt;
  std::optional<std::string> timingEventsJson;
  std::optional<double> totalAsrCostUsd;
  std::optional<double> totalLlmCostUsd;
  std::optional<std::string> costByStageJson;
};

}  // namespace zel

// Stands outside namespace zel because a specialisation must be declared in a namespace that
// encloses its template. It has to be visible before the first use that would instantiate
// RecordInfo for this type, which is why it shares a header with the struct.
template <>
struct zel::json::RecordInfo<zel::TranscriptRecord> {
  static constexpr std::string_view name = "TranscriptRecord";
  // Pairs each key with a pointer to its member; the order of the entries, not that of the struct,
  // is the order of this tuple. The compiler does not notice a member left out, or two keys of the
  // same member type swapped, so a new member needs its entry added here by hand. Being inline,
  // the tuple is one object however many sources include the header.
  static inline const auto fields = std::make_tuple(
      field("id", &TranscriptRecord::id),
      field("filename", &TranscriptRecord::filename),
      field("status", &TranscriptRecord::status),
      field("createdAt", &TranscriptRecord::createdAt),
      field("completedAt", &TranscriptRecord::completedAt),
      field("errorMessage", &TranscriptRecord::errorMessage),
      field("replicateId", &TranscriptRecord::replicateId),
      field("duration", &TranscriptRecord::duration),
      field("fullText", &TranscriptRecord::fullText),
      field("rawJson", &TranscriptRecord::rawJson),
      field("renderedText", &TranscriptRecord::renderedText),
      field("formattedText", &TranscriptRecord::formattedText),
      field("llmText", &TranscriptRecord::llmText),
      field("llmScrubbed", &TranscriptRecord::llmScrubbed),
      field("fileUrl", &TranscriptRecord::fileUrl),
      field("sourceFilePath", &TranscriptRecord::sourceFilePath),
      field("convStartedAt", &TranscriptRecord::convStartedAt),
      field("llmStartedAt", &TranscriptRecord::llmStartedAt),
      field("caseMetadata", &TranscriptRecord::caseMetadata),
      field("wordCountInitial", &TranscriptRecord::wordCountInitial),
      field("wordCountFinal", &TranscriptRecord::wordCountFinal),
      field("matchPercent", &TranscriptRecord::matchPercent),
      field("compareText", &TranscriptRecord::compareText),
      field("stepResults", &TranscriptRecord::stepResults),
      field("audioAnalysis", &TranscriptRecord::audioAnalysis),
      field("channelFiles", &TranscriptRecord::channelFiles),
      field("channelConfig", &TranscriptRecord::channelConfig),
      field("activityAnalysis", &TranscriptRecord::activityAnalysis),
      field("paragraphsJson", &TranscriptRecord::paragraphsJson),
      field("caseTitle", &TranscriptRecord::caseTitle),
      field("scheduledStartAt", &TranscriptRecord::scheduledStartAt),
      field("reviewerStatus", &TranscriptRecord::reviewerStatus),
      field("progressPercent", &TranscriptRecord::progressPercent),
      field("notesJson", &TranscriptRecord::notesJson),
      field("selectionHistoryJson", &TranscriptRecord::selectionHistoryJson),
      field("checkpointsJson", &TranscriptRecord::checkpointsJson),
      field("channelPeaksJson", &TranscriptRecord::channelPeaksJson),
      field("chunkProgress", &TranscriptRecord::chunkProgress),
      field("channelVolumeData", &TranscriptRecord::channelVolumeData),
      field("overtalkRegions", &TranscriptRecord::overtalkRegions),
      field("usageEvents", &TranscriptRecord::usageEvents),
      field("totalAiCostUsd", &TranscriptRecord::totalAiCostUsd),
      field("totalInputTokens", &TranscriptRecord::totalInputTokens),
      field("totalOutputTokens", &TranscriptRecord::totalOutputTokens),
      field("lastAiUsageAt", &TranscriptRecord::lastAiUsageAt),
      field("timingEventsJson", &TranscriptRecord::timingEventsJson),
      field("totalAsrCostUsd", &TranscriptRecord::totalAsrCostUsd),
      field("totalLlmCostUsd", &TranscriptRecord::totalLlmCostUsd),
      field("costByStageJson", &TranscriptRecord::costByStageJson));
};
