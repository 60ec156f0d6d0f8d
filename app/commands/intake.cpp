// Intake, recipe, log-note and transcript-text commands.
#include "app/commands/commands.hpp"
#include "app/media_services.hpp"
#include "db/transcripts.hpp"
#include "intake/fls.hpp"
#include "intake/recipes.hpp"
#include "intake/services.hpp"

namespace zel::app {

// Enters the commands for taking in audio, for recipes, for FLS metadata and for storing a
// transcript's text, all asynchronous. Where a body needs services, it asks for the default set on
// each call and keeps nothing between calls.
void add_intake_commands(CommandTable& t) {
  t.async(
      "process_audio_files",
      [](AppState* app, AudioProcessingRequest request) -> Result<std::string> {
        // A reference, not a copy: the scheduler and the repair service are the ones that belong
        // to the app, shared with the other media commands.
        const MediaServices& media = media_of(app);
        return intake::process_audio_files(intake::default_intake_services(app->jobs, media.scheduler, media.repair),
                                           request);
      },
      arg::App{}, arg::Record<AudioProcessingRequest>{"request"});
  t.async("list_recipes", []() -> Result<std::vector<RecipeDescriptor>> { return intake::list_recipes(); });
  t.async(
      "get_recipe",
      [](std::string id) -> Result<std::optional<RecipeDescriptor>> { return intake::get_recipe(id); },
      arg::Text{"recipeId"});
  t.async(
      "execute_recipe",
      [](RecipeExecutionRequest request) -> Result<RecipeExecutionResult> {
        return intake::execute_recipe(intake::default_pipeline_services(), request);
      },
      arg::Record<RecipeExecutionRequest>{"request"});
  t.async(
      "parse_fls_metadata",
      [](std::string path) -> Result<json::Value> {
        // Parsing comes first and can fail. In that case its error is the reply, and the
        // conversion to JSON is not reached.
        ZEL_TRY(meta, intake::parse_fls_file(path));
        return intake::fls_metadata_to_json(meta);
      },
      arg::Text{"flsPath"});
  // Calls the database directly, yet is registered as asynchronous, unlike the other transcript
  // updates. The command table test pins that mode.
  t.async(
      "update_transcript_data",
      [](std::string id, std::string full_text, std::string raw_json, std::optional<std::string> rendered) -> Status {
        return db::update_transcript_data(id, full_text, raw_json, rendered);
      },
      arg::Text{"id"}, arg::Text{"fullText"}, arg::Text{"rawJson"}, arg::OptText{"renderedText"});
}

}  // namespace zel::app
