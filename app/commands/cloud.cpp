// Prediction-service commands.
#include "app/commands/commands.hpp"
#include "cloud/replicate.hpp"

namespace zel::app {

// Enters the prediction-service commands, all asynchronous, as thin bodies that pass the page's
// arguments and the shared default client to the cloud functions. Results and errors go back as
// those functions give them.
void add_cloud_commands(CommandTable& t) {
  t.async(
      "upload_file_to_replicate",
      [](std::string path) -> Result<std::string> { return cloud::upload_file_to_replicate(cloud::default_client(), path); },
      arg::Text{"filePath"});
  t.async(
      "create_replicate_prediction",
      [](std::string audio_url, std::optional<std::string> webhook, std::string model_version, std::string api_token,
         std::string hf_token, std::string prompt, std::optional<std::string> case_metadata) -> Result<ReplicatePrediction> {
        // The braces fill the request by position. Five of the seven values are plain strings, so
        // swapping two of them, such as the neighbouring apiToken and hfToken, would still compile
        // and send each in the other's place.
        return cloud::create_replicate_prediction(
            cloud::default_client(), {std::move(audio_url), std::move(webhook), std::move(model_version),
                                      std::move(api_token), std::move(hf_token), std::move(prompt),
                                      std::move(case_metadata)});
      },
      arg::Text{"audioUrl"}, arg::OptText{"webhookUrl"}, arg::Text{"modelVersion"}, arg::Text{"apiToken"},
      arg::Text{"hfToken"}, arg::Text{"prompt"}, arg::OptText{"caseMetadata"});
  t.async(
      "get_replicate_prediction",
      [](std::string id) -> Result<ReplicatePrediction> { return cloud::get_replicate_prediction(cloud::default_client(), id); },
      arg::Text{"predictionId"});
  t.async(
      "run_replicate_llm",
      [](std::string system_prompt, std::string user_text, std::optional<std::string> model) -> Result<LlmRunResult> {
        // Also filled by position: system prompt, user text, model. An omitted modelVersion goes
        // on as an empty optional, leaving the choice of model to the callee.
        return cloud::run_replicate_llm(cloud::default_client(),
                                        {std::move(system_prompt), std::move(user_text), std::move(model)});
      },
      arg::Text{"systemPrompt"}, arg::Text{"userText"}, arg::OptText{"modelVersion"});
}

}  // namespace zel::app
