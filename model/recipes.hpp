// Recipe records: the descriptor of a built-in recipe, the outcome of a run with its step results
// and log entries, and the word record the native runner produces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/json/json.hpp"

namespace zel {

// Holds the recipe records as plain data and gives each a RecordInfo that lists its JSON name and
// members for the common codec. A run's outcome owns its step results and log entries by value, so
// reading or writing it covers the whole tree. The key texts and their order in each fields tuple
// are the format: objects go by key, arrays by position. A member left out of its tuple is not
// carried to or from JSON.
struct RecipeDescriptor {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string inputType;
  std::string outputType;
  // Absent and zero are different answers here: no estimate given, or an estimate of 0.0.
  std::optional<double> costEstimate;
  std::optional<int64_t> executionTimeout;
  // Compares member by member, so an absent costEstimate differs from one of 0.0.
  bool operator==(const RecipeDescriptor&) const = default;
};

// The flag starts as false, so a result nobody filled in reads as a failure. Nothing in the record
// ties success to error; whoever fills it keeps the two in step.
struct StepResult {
  std::string stepId;
  std::string stepName;
  bool success = false;
  int64_t executionTime = 0;
  std::string inputType;
  std::string outputType;
  std::optional<std::string> error;
  std::optional<json::Value> metadata;
};

// The step id and name may be absent, so an entry need not belong to a step.
struct StepLogEntry {
  std::string timestamp;
  std::string level;
  std::optional<std::string> stepId;
  std::optional<std::string> stepName;
  std::string message;
  std::optional<json::Value> data;
};

// Only start, end and word hold a value in every case. For the flags an absent value is distinct
// from false, so test for presence before reading one.
struct TranscriptWord {
  double start = 0.0;
  double end = 0.0;
  std::string word;
  std::optional<std::string> speaker;
  std::optional<double> confidence;
  std::optional<std::string> punctuation;
  std::optional<bool> isFiller;
  std::optional<bool> isCorrected;
  std::optional<std::string> tokenOrigin;
};

// As built by default this is a failed run with neither data nor error, and both may be absent or
// present independently of the flag.
struct RecipeExecutionResult {
  bool success = false;
  std::optional<json::Value> data;
  std::optional<std::string> error;
  std::string executionId;
  int64_t executionTime = 0;
  std::vector<StepResult> stepResults;
  std::vector<StepLogEntry> logs;
};

// A word as a free-form value: the nine keys with null for absent values; as every free-form
// object, it is written with its keys in ascending order.
json::Value transcript_word_to_value(const TranscriptWord& w);

}  // namespace zel

// This specialization must be visible before the codec is first used for the type, which is why it
// stands beside the record.
template <>
struct zel::json::RecordInfo<zel::RecipeDescriptor> {
  using T = zel::RecipeDescriptor;
  static constexpr std::string_view name = "RecipeDescriptor";
  // Being inline, the tuple can be defined in a header that several source files include.
  static inline const auto fields =
      std::make_tuple(field("id", &T::id), field("name", &T::name), field("description", &T::description),
                      field("inputType", &T::inputType), field("outputType", &T::outputType),
                      field("costEstimate", &T::costEstimate), field("executionTimeout", &T::executionTimeout));
};

template <>
struct zel::json::RecordInfo<zel::StepResult> {
  using T = zel::StepResult;
  static constexpr std::string_view name = "StepResult";
  static inline const auto fields =
      std::make_tuple(field("stepId", &T::stepId), field("stepName", &T::stepName), field("success", &T::success),
                      field("executionTime", &T::executionTime), field("inputType", &T::inputType),
                      field("outputType", &T::outputType), field("error", &T::error), field("metadata", &T::metadata));
};

template <>
struct zel::json::RecordInfo<zel::StepLogEntry> {
  using T = zel::StepLogEntry;
  static constexpr std::string_view name = "StepLogEntry";
  static inline const auto fields =
      std::make_tuple(field("timestamp", &T::timestamp), field("level", &T::level), field("stepId", &T::stepId),
                      field("stepName", &T::stepName), field("message", &T::message), field("data", &T::data));
};

template <>
struct zel::json::RecordInfo<zel::TranscriptWord> {
  using T = zel::TranscriptWord;
  static constexpr std::string_view name = "TranscriptWord";
  static inline const auto fields =
      std::make_tuple(field("start", &T::start), field("end", &T::end), field("word", &T::word),
                      field("speaker", &T::speaker), field("confidence", &T::confidence),
                      field("punctuation", &T::punctuation), field("isFiller", &T::isFiller),
                      field("isCorrected", &T::isCorrected), field("tokenOrigin", &T::tokenOrigin));
};

// The elements of stepResults and logs are records themselves and are read through their own
// RecordInfo above.
template <>
struct zel::json::RecordInfo<zel::RecipeExecutionResult> {
  using T = zel::RecipeExecutionResult;
  static constexpr std::string_view name = "RecipeExecutionResult";
  static inline const auto fields =
      std::make_tuple(field("success", &T::success), field("data", &T::data), field("error", &T::error),
                      field("executionId", &T::executionId), field("executionTime", &T::executionTime),
                      field("stepResults", &T::stepResults), field("logs", &T::logs));
};
