// Intake, recipe, log-note and transcript-text commands.
#include "app/commands/commands.hpp"
#include "intake/fls.hpp"
#include "intake/recipes.hpp"

namespace zel::app {

void add_intake_commands(CommandTable& t) {
  t.async("list_recipes", []() -> Result<std::vector<RecipeDescriptor>> { return intake::list_recipes(); });
  t.async(
      "get_recipe",
      [](std::string id) -> Result<std::optional<RecipeDescriptor>> { return intake::get_recipe(id); },
      arg::Text{"recipeId"});
  t.async(
      "parse_fls_metadata",
      [](std::string path) -> Result<json::Value> {
        ZEL_TRY(meta, intake::parse_fls_file(path));
        return intake::fls_metadata_to_json(meta);
      },
      arg::Text{"flsPath"});
}

}  // namespace zel::app
