// Cloud prediction records: a prediction as the service reports it, the upload answer, and the
// outcome of a language-model run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "model/json/json.hpp"
#include "model/record_forms.hpp"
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

// Reads a prediction from a reply body. The service writes its time stamps in snake_case
// ("created_at"); the camelCase keys are read as well, and when a reply carries both spellings
// the camelCase one wins. The array form holds four to ten positions.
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

// The object form of a prediction reply as the service may spell it: both forms of each time
// stamp. Only the prediction's reader uses it.
struct ReplicatePredictionWire {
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
  std::optional<std::string> created_at;
  std::optional<std::string> started_at;
  std::optional<std::string> completed_at;
};

}  // namespace zel

template <>
struct zel::json::RecordInfo<zel::ReplicatePrediction> {
  using T = zel::ReplicatePrediction;
  static constexpr std::string_view name = "ReplicatePrediction";
  static inline const auto fields = std::make_tuple(
      field("id", &T::id), field("status", &T::status), field("output", &T::output), field("error", &T::error),
      field("metrics", &T::metrics), field("usage", &T::usage), field("createdAt", &T::createdAt),
      field("startedAt", &T::startedAt), field("completedAt", &T::completedAt), field("requestId", &T::requestId));
};

template <>
struct zel::json::RecordInfo<zel::ReplicatePredictionWire> {
  using T = zel::ReplicatePredictionWire;
  static constexpr std::string_view name = "ReplicatePrediction";
  static inline const auto fields = std::make_tuple(
      field("id", &T::id), field("status", &T::status), field("output", &T::output), field("error", &T::error),
      field("metrics", &T::metrics), field("usage", &T::usage), field("createdAt", &T::createdAt),
      field("startedAt", &T::startedAt), field("completedAt", &T::completedAt), field("requestId", &T::requestId),
      field("created_at", &T::created_at), field("started_at", &T::started_at),
      field("completed_at", &T::completed_at));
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

template <>
struct zel::json::Codec<zel::ReplicatePrediction> {
  using T = zel::ReplicatePrediction;
  template <class R>
  static Status read(R& r, T& out) {
    detail::Kind kind;
    ZEL_CHECK(r.peek(kind));
    if (kind == detail::Kind::Array) return detail::read_short_array(r, out, 4);
    zel::ReplicatePredictionWire w;
    ZEL_CHECK(Codec<zel::ReplicatePredictionWire>::read(r, w));
    out.id = std::move(w.id);
    out.status = std::move(w.status);
    out.output = std::move(w.output);
    out.error = std::move(w.error);
    out.metrics = std::move(w.metrics);
    out.usage = std::move(w.usage);
    out.createdAt = w.createdAt ? std::move(w.createdAt) : std::move(w.created_at);
    out.startedAt = w.startedAt ? std::move(w.startedAt) : std::move(w.started_at);
    out.completedAt = w.completedAt ? std::move(w.completedAt) : std::move(w.completed_at);
    out.requestId = std::move(w.requestId);
    return {};
  }
  static void write(Writer& w, const T& v) { Codec<ObjectForm<T>>::write(w, ObjectForm<T>{v}); }
};
