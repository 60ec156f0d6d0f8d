// The word record as a free-form value.
#include "model/recipes.hpp"

namespace zel {

// Builds the object key by key, sending the optional fields through one generic lambda that wraps
// a present value and turns an absent one into null, so no key is dropped.
json::Value transcript_word_to_value(const TranscriptWord& w) {
  auto opt = [](const auto& v) { return v ? json::Value(*v) : json::Value(nullptr); };
  json::Value out = json::Value::object();
  out["start"] = w.start;
  out["end"] = w.end;
  out["word"] = w.word;
  out["speaker"] = opt(w.speaker);
  out["confidence"] = opt(w.confidence);
  out["punctuation"] = opt(w.punctuation);
  out["isFiller"] = opt(w.isFiller);
  out["isCorrected"] = opt(w.isCorrected);
  out["tokenOrigin"] = opt(w.tokenOrigin);
  return out;
}

}  // namespace zel
