// Reading a prediction reply body.
#include "model/prediction.hpp"

namespace zel {

Result<ReplicatePrediction> replicate_prediction_from_json(std::string_view body) {
  return json::from_text<ReplicatePrediction>(body);
}

}  // namespace zel
