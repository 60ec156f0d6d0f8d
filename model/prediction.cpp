// Reading a prediction reply with either spelling of its time stamps.
#include "model/prediction.hpp"

namespace zel {

Result<ReplicatePrediction> replicate_prediction_from_json(std::string_view body) {
  size_t first = body.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && body[first] == '[') return json::from_text<ReplicatePrediction>(body);
  ZEL_TRY(w, json::from_text<ReplicatePredictionWire>(body));
  ReplicatePrediction p;
  p.id = std::move(w.id);
  p.status = std::move(w.status);
  p.output = std::move(w.output);
  p.error = std::move(w.error);
  p.metrics = std::move(w.metrics);
  p.usage = std::move(w.usage);
  p.createdAt = w.createdAt ? std::move(w.createdAt) : std::move(w.created_at);
  p.startedAt = w.startedAt ? std::move(w.startedAt) : std::move(w.started_at);
  p.completedAt = w.completedAt ? std::move(w.completedAt) : std::move(w.completed_at);
  p.requestId = std::move(w.requestId);
  return p;
}

}  // namespace zel
