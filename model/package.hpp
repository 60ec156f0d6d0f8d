// The two documents of a transcript package: the manifest with its assets, and the transcript
// payload (also the content of a side file next to a recording).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/chunks.hpp"
#include "model/json/json.hpp"
#include "model/peaks.hpp"

namespace zel {

// Declares the records of a package's two JSON documents and describes each to the JSON layer. The
// structs hold the data; for each one a RecordInfo specialization gives its name and a tuple
// pairing every JSON key with a pointer to the member that holds it. The manifest contains the
// assets, while the payload stands alone and borrows its chunk and peak types from other headers.
struct ZelPackageAsset {
  std::string originalPath;
  std::string entryPath;
  std::string fileName;
};

struct ZelPackageManifest {
  std::string kind;
  int32_t version = 0;
  std::string createdAt;
  std::optional<std::string> primaryAudioOriginalPath;
  std::vector<ZelPackageAsset> assets;
};

// Version, audio path, words and paragraphs are plain members; everything after them is optional,
// which keeps a missing entry apart from an empty one. A progressPercent of 0 differs from none,
// as an empty checkpoints list differs from no list.
struct ZelPackageTranscriptPayload {
  int32_t version = 0;
  std::string audioPath;
  // Lists are held as their compact text: a long hearing's words would cost many times their
  // size as a tree of values.
  json::ValueList words;
  json::ValueList paragraphs;
  // Held as a free-form value, so this record fixes no shape for its content.
  std::optional<json::Value> caseMetadata;
  std::optional<std::string> scheduledStartAt;
  std::optional<double> duration;
  std::optional<json::ValueList> selectionHistory;
  std::optional<json::ValueList> checkpoints;
  std::optional<json::ValueList> stepResults;
  std::optional<std::string> status;
  std::optional<std::string> reviewerStatus;
  std::optional<double> progressPercent;
  std::optional<json::Value> channelFiles;
  std::optional<json::Value> activityAnalysis;
  std::optional<std::vector<AudioChunkInsert>> audioChunks;
  std::optional<WaveformPeaksDto> waveformPeaks;
  std::optional<json::Value> channelPeaks;
};

}  // namespace zel

// The specialization has to be visible before the first use of RecordInfo for this type, so it
// stays in the same header as the struct.
template <>
struct zel::json::RecordInfo<zel::ZelPackageAsset> {
  using S = zel::ZelPackageAsset;
  static constexpr std::string_view name = "ZelPackageAsset";
  // The key is a literal separate from the member's name: renaming the member leaves the document
  // unchanged, while editing the literal changes the format.
  static inline const auto fields = std::make_tuple(field("originalPath", &S::originalPath),
                                                    field("entryPath", &S::entryPath), field("fileName", &S::fileName));
};

template <>
struct zel::json::RecordInfo<zel::ZelPackageManifest> {
  using S = zel::ZelPackageManifest;
  static constexpr std::string_view name = "ZelPackageManifest";
  static inline const auto fields =
      std::make_tuple(field("kind", &S::kind), field("version", &S::version), field("createdAt", &S::createdAt),
                      field("primaryAudioOriginalPath", &S::primaryAudioOriginalPath), field("assets", &S::assets));
};

template <>
struct zel::json::RecordInfo<zel::ZelPackageTranscriptPayload> {
  using S = zel::ZelPackageTranscriptPayload;
  static constexpr std::string_view name = "ZelPackageTranscriptPayload";
  // Set for this record alone; the asset and the manifest do not declare it.
  static constexpr bool all_defaults = true;
  // The tuple is the only link between keys and members. A member added to the struct needs an
  // entry here too, and the compiler will not report one left out.
  static inline const auto fields = std::make_tuple(
      field("version", &S::version), field("audioPath", &S::audioPath), field("words", &S::words),
      field("paragraphs", &S::paragraphs), field("caseMetadata", &S::caseMetadata),
      field("scheduledStartAt", &S::scheduledStartAt), field("duration", &S::duration),
      field("selectionHistory", &S::selectionHistory), field("checkpoints", &S::checkpoints),
      field("stepResults", &S::stepResults), field("status", &S::status), field("reviewerStatus", &S::reviewerStatus),
      field("progressPercent", &S::progressPercent), field("channelFiles", &S::channelFiles),
      field("activityAnalysis", &S::activityAnalysis), field("audioChunks", &S::audioChunks),
      field("waveformPeaks", &S::waveformPeaks), field("channelPeaks", &S::channelPeaks));
};
