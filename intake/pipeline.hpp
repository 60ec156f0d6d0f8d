// The native run of a built-in recipe: the first recording converted to MP3, then transcribed
// by a WhisperX prediction, the recognised words stored on a new transcript row.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cloud/replicate.hpp"
#include "model/intake.hpp"
#include "model/recipes.hpp"
#include "model/result.hpp"

namespace zel::intake {

inline constexpr std::chrono::seconds kWhisperxPollInterval{3};

struct PipelineServices {
  // Converts a recording to MP3 for the transcript and answers the MP3's path.
  std::function<Result<std::string>(const std::string& path, const std::string& transcript_id)> convert_to_mp3;
  cloud::ReplicateClient client;  // the user's stored tokens; its clock paces the polls
  std::string whisperx_version;
};

// Runs `input` through both steps, appending to `logs` and `steps`; answers the words as the
// recipe's data or the first failure's text.
Result<json::Value> run_transcription_pipeline(const PipelineServices& s, const json::Value& input,
                                               std::vector<StepLogEntry>& logs, std::vector<StepResult>& steps);

// The command: "Unknown recipe: {}" for an id that is not built in; a failing run is an answer
// with `success` false.
Result<RecipeExecutionResult> execute_recipe(const PipelineServices& s, const RecipeExecutionRequest& request);

// The words of a WhisperX output ({"segments": [{..., "words": [...]}]}), ordered by start.
std::vector<TranscriptWord> whisperx_words(const json::Value& output);

}  // namespace zel::intake
