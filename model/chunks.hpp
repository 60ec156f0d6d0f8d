// The audio segment records: one segment as it is handed in, and one stored segment row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "model/json/json.hpp"

namespace zel {

// Carries no id, transcript or creation time; those appear only in AudioChunkRecord. The duration
// is a member of its own, and nothing here ties it to the end minus the start.
struct AudioChunkInsert {
  int32_t channelIndex = 0;
  int32_t chunkIndex = 0;
  std::string filePath;
  double globalStartSec = 0.0;
  double globalEndSec = 0.0;
  double durationSec = 0.0;
  std::optional<std::string> sourceFile;
};

// Repeats the members of AudioChunkInsert instead of deriving from it, so a member added to one
// has to be added to the other by hand, along with its entry in the field list below.
struct AudioChunkRecord {
  std::string id;
  std::string transcriptId;
  int32_t channelIndex = 0;
  int32_t chunkIndex = 0;
  std::string filePath;
  double globalStartSec = 0.0;
  double globalEndSec = 0.0;
  double durationSec = 0.0;
  std::optional<std::string> sourceFile;
  std::optional<std::string> createdAt;
};

}  // namespace zel

// Stands outside the namespace under its full name, and must be seen before anything uses
// RecordInfo for this type, since a specialization may not follow its first implicit
// instantiation.
template <>
struct zel::json::RecordInfo<zel::AudioChunkInsert> {
  using S = zel::AudioChunkInsert;
  static constexpr std::string_view name = "AudioChunkInsert";
  // Ties each JSON name to its member by pointer, so renaming a member leaves the JSON name as it
  // is until the string changes too.
  static inline const auto fields =
      std::make_tuple(field("channelIndex", &S::channelIndex), field("chunkIndex", &S::chunkIndex),
                      field("filePath", &S::filePath), field("globalStartSec", &S::globalStartSec),
                      field("globalEndSec", &S::globalEndSec), field("durationSec", &S::durationSec),
                      field("sourceFile", &S::sourceFile));
};

template <>
struct zel::json::RecordInfo<zel::AudioChunkRecord> {
  using S = zel::AudioChunkRecord;
  static constexpr std::string_view name = "AudioChunkRecord";
  static inline const auto fields = std::make_tuple(
      field("id", &S::id), field("transcriptId", &S::transcriptId), field("channelIndex", &S::channelIndex),
      field("chunkIndex", &S::chunkIndex), field("filePath", &S::filePath),
      field("globalStartSec", &S::globalStartSec), field("globalEndSec", &S::globalEndSec),
      field("durationSec", &S::durationSec), field("sourceFile", &S::sourceFile), field("createdAt", &S::createdAt));
};
