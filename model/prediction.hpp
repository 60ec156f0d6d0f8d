// Cloud prediction records: a prediction as the service reports it, the upload answer, and the
// outcome of a language-model run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "model/json/json.hpp"
#include "model/result.hpp"

namespace zel {

struct ReplicatePrediction {
  std::string id;
  std::string status;
  std::optional<json::Value> output;
  std::optional<std::string> error;
  std::optional<json::Value> metrics;
  std::optional<json::Value> usage;
  std::optional<std::string> createdAt;
  std::optional<std::string> startedAt;
  std::optional<std::string> completedAt;
  std::optional<std::string> requestId;
};

// Reads a prediction from a reply body: the time stamps under their snake_case or camelCase
// keys (both at once count as a repeated key); the array form holds four to ten positions.
Result<ReplicatePrediction> replicate_prediction_from_json(std::string_view body);

struct Urls {
  std::string get;
};

struct UrlsResp {
  Urls urls;
};

struct LlmRunResult {
  std::string text;
  std::string predictionId;
  std::optional<json::Value> metrics;
  std::optional<json::Value> usage;
  std::optional<std::string> predictionStatus;
  std::optional<std::string> predictionCreatedAt;
  std::optional<std::string> predictionStartedAt;
  std::optional<std::string> predictionCompletedAt;
  std::optional<std::string> predictionError;
  std::optional<std::string> requestId;
  std::string model;
};

}  // namespace zel

template <>
struct zel::json::RecordInfo<zel::ReplicatePrediction> {
  using T = zel::ReplicatePrediction;
  static constexpr std::string_view name = "ReplicatePrediction";
  static constexpr size_t min_elements = 4;
  // The service writes its time stamps in snake_case; both spellings are read.
  static inline const auto fields = std::make_tuple(
      field("id", &T::id), field("status", &T::status), field("output", &T::output), field("error", &T::error),
      field("metrics", &T::metrics), field("usage", &T::usage), field("createdAt", &T::createdAt).alias("created_at"),
      field("startedAt", &T::startedAt).alias("started_at"),
      field("completedAt", &T::completedAt).alias("completed_at"), field("requestId", &T::requestId));
};

template <>
struct zel::json::RecordInfo<zel::Urls> {
  static constexpr std::string_view name = "Urls";
  static inline const auto fields = std::make_tuple(field("get", &zel::Urls::get));
};

template <>
struct zel::json::RecordInfo<zel::UrlsResp> {
  static constexpr std::string_view name = "UrlsResp";
  static inline const auto fields = std::make_tuple(field("urls", &zel::UrlsResp::urls));
};

template <>
struct zel::json::RecordInfo<zel::LlmRunResult> {
  using T = zel::LlmRunResult;
  static constexpr std::string_view name = "LlmRunResult";
  static inline const auto fields = std::make_tuple(
      field("text", &T::text), field("predictionId", &T::predictionId), field("metrics", &T::metrics),
      field("usage", &T::usage), field("predictionStatus", &T::predictionStatus),
      field("predictionCreatedAt", &T::predictionCreatedAt), field("predictionStartedAt", &T::predictionStartedAt),
      field("predictionCompletedAt", &T::predictionCompletedAt), field("predictionError", &T::predictionError),
      field("requestId", &T::requestId), field("model", &T::model));
};

