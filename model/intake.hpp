// Intake and recipe request records: what the page sends to bring recordings in and to run a
// built-in recipe, and the audio file description that recipe inputs are made of.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/json/json.hpp"

namespace zel {

// Plain records for requests and audio files, each paired with a RecordInfo specialisation that
// ties its JSON keys to its members for the codecs. The order of those fields is part of the
// format, because a record can also arrive as an array matched by position. An optional member may
// be absent or null; a plain one must be present unless it is listed with field_or.
struct CaseMetadata {
  std::optional<std::string> defendant;
  std::optional<std::string> prosecutor;
  std::optional<std::string> victims;
  std::optional<std::string> judge;
  std::optional<std::string> places;
  std::optional<std::string> slang;
  std::optional<std::string> caseType;
  std::vector<std::string> knownSpeakers;
};

// The switches are plain booleans, so leaving one out gives false but an explicit null is an
// error.
struct AudioProcessingRequest {
  std::vector<std::string> files;
  CaseMetadata metadata;
  bool copySourceAudioToLibrary = false;
  bool skipTrmBackgroundSplit = false;
};

// fileSize is signed and must be written as an integer: -1 is read as it stands, 2.0 is refused.
// duration also takes a whole number, so 3 becomes 3.0.
struct AudioLocation {
  std::string filePath;
  std::string fileName;
  int64_t fileSize = 0;
  std::string format;
  std::optional<double> duration;
  std::optional<std::string> checksum;
  std::optional<json::Value> metadata;
  std::string createdAt;
};

struct RecipeExecutionRequest {
  std::string recipeId;
  json::Value input;  // required; a JSON null is a present value
  std::optional<std::string> executionId;
  std::optional<json::Value> metadata;
};

}  // namespace zel

template <>
struct zel::json::RecordInfo<zel::CaseMetadata> {
  using T = zel::CaseMetadata;
  static constexpr std::string_view name = "CaseMetadata";
  // Position decides in the array form: in [null,null,null,"X",...] the fourth element is judge. A
  // field inserted in the middle would shift the meaning of those after it.
  static inline const auto fields =
      std::make_tuple(field("defendant", &T::defendant), field("prosecutor", &T::prosecutor),
                      field("victims", &T::victims), field("judge", &T::judge), field("places", &T::places),
                      field("slang", &T::slang), field("caseType", &T::caseType),
                      field("knownSpeakers", &T::knownSpeakers));
};

template <>
struct zel::json::RecordInfo<zel::AudioProcessingRequest> {
  using T = zel::AudioProcessingRequest;
  static constexpr std::string_view name = "AudioProcessingRequest";
  // In the array form [files, metadata] is enough, while [files] alone fails with an invalid
  // length.
  static constexpr size_t min_elements = 2;  // the two switches may be left out
  // The defaults here repeat the struct's own initialisers; keep them equal, or a request built in
  // code would differ from one read without the switches.
  static inline const auto fields =
      std::make_tuple(field("files", &T::files), field("metadata", &T::metadata),
                      field_or("copySourceAudioToLibrary", &T::copySourceAudioToLibrary, false),
                      field_or("skipTrmBackgroundSplit", &T::skipTrmBackgroundSplit, false));
};

template <>
struct zel::json::RecordInfo<zel::AudioLocation> {
  using T = zel::AudioLocation;
  static constexpr std::string_view name = "AudioLocation";
  static inline const auto fields =
      std::make_tuple(field("filePath", &T::filePath), field("fileName", &T::fileName),
                      field("fileSize", &T::fileSize), field("format", &T::format), field("duration", &T::duration),
                      field("checksum", &T::checksum), field("metadata", &T::metadata),
                      field("createdAt", &T::createdAt));
};

template <>
struct zel::json::RecordInfo<zel::RecipeExecutionRequest> {
  using T = zel::RecipeExecutionRequest;
  static constexpr std::string_view name = "RecipeExecutionRequest";
  static inline const auto fields =
      std::make_tuple(field("recipeId", &T::recipeId), field("input", &T::input),
                      field("executionId", &T::executionId), field("metadata", &T::metadata));
};

