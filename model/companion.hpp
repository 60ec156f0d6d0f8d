// Records exchanged with the companion service and the interface: the link and poll answers,
// the sync diagnostics, and the project and source-file records of the sync batch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "model/json/json.hpp"

namespace zel {

// The expiry is kept as text, and nothing here parses or checks it.
struct QuarnLinkResponse {
  std::string code;
  std::string pollUrl;
  std::string expiresAt;
};

// The key is optional, so an answer can carry a status alone; code that reads it has to test for
// the key first.
struct QuarnPollResponse {
  std::string status;
  std::optional<std::string> apiKey;
};

// Reports the length of the API key and has no member for the key itself. The counts start at zero
// and connected at false, so a value left unfilled reads the same as a real zero; only the marker
// and the latest event time can say that there is none.
struct QuarnSyncDiagnostics {
  bool connected = false;
  uint64_t apiKeyLength = 0;
  std::string baseUrl;
  std::optional<std::string> initialSyncMarker;
  int64_t localTranscriptCount = 0;
  int64_t transcriptsWithUsageEvents = 0;
  int64_t usageEventRows = 0;
  int64_t usageEventRowsWithCost = 0;
  int64_t replicateUsageRows = 0;
  int64_t replicateUsageRowsWithCost = 0;
  std::optional<std::string> latestUsageEventAt;
};

// Batch records: turned into JSON objects (members in ascending key order), never read back.
struct QuarnSyncProject {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string createdAt;
  std::string updatedAt;
};

// Belongs to a project through projectId, which is plain text here with no check that such a
// project exists. Duration, channels and sample rate are optional, so an unknown value stays
// distinct from 0, whereas fileSize has no such state and starts at 0.
struct QuarnSyncSourceFile {
  std::string id;
  std::string projectId;
  std::string filename;
  std::string filePath;
  int64_t fileSize = 0;
  std::optional<double> duration;
  std::optional<int64_t> channels;
  std::optional<int64_t> sampleRate;
  std::string format;
  std::string checksum;
  std::string createdAt;
};

}  // namespace zel

// The two batch records above have no specialization in this header; only the link, poll and
// diagnostics records do.
template <>
struct zel::json::RecordInfo<zel::QuarnLinkResponse> {
  static constexpr std::string_view name = "QuarnLinkResponse";
  static inline const auto fields =
      std::make_tuple(field("code", &QuarnLinkResponse::code), field("pollUrl", &QuarnLinkResponse::pollUrl),
                      field("expiresAt", &QuarnLinkResponse::expiresAt));
};

// The types of the members come from the pointers, so making apiKey mandatory would be a change to
// the struct alone.
template <>
struct zel::json::RecordInfo<zel::QuarnPollResponse> {
  static constexpr std::string_view name = "QuarnPollResponse";
  static inline const auto fields =
      std::make_tuple(field("status", &QuarnPollResponse::status), field("apiKey", &QuarnPollResponse::apiKey));
};

template <>
struct zel::json::RecordInfo<zel::QuarnSyncDiagnostics> {
  static constexpr std::string_view name = "QuarnSyncDiagnostics";
  // The list is written by hand: a counter added to the struct compiles without an entry here, but
  // is then absent from this description.
  static inline const auto fields = std::make_tuple(
      field("connected", &QuarnSyncDiagnostics::connected), field("apiKeyLength", &QuarnSyncDiagnostics::apiKeyLength),
      field("baseUrl", &QuarnSyncDiagnostics::baseUrl),
      field("initialSyncMarker", &QuarnSyncDiagnostics::initialSyncMarker),
      field("localTranscriptCount", &QuarnSyncDiagnostics::localTranscriptCount),
      field("transcriptsWithUsageEvents", &QuarnSyncDiagnostics::transcriptsWithUsageEvents),
      field("usageEventRows", &QuarnSyncDiagnostics::usageEventRows),
      field("usageEventRowsWithCost", &QuarnSyncDiagnostics::usageEventRowsWithCost),
      field("replicateUsageRows", &QuarnSyncDiagnostics::replicateUsageRows),
      field("replicateUsageRowsWithCost", &QuarnSyncDiagnostics::replicateUsageRowsWithCost),
      field("latestUsageEventAt", &QuarnSyncDiagnostics::latestUsageEventAt));
};
