// Built-in recipe descriptors: fixed values, no table or file behind them.
#include "intake/recipes.hpp"

#include <spdlog/spdlog.h>

namespace zel::intake {
namespace {

// Builds the two recipe descriptors anew on each call, so callers get their own copies and no
// state is shared. Listing returns them in a fixed order, and lookup compares with the same id
// constants the builders use, so a listed id can be looked up again.
RecipeDescriptor default_recipe() {
  return RecipeDescriptor{std::string(kDefaultRecipeId),
                          "Default Transcription Pipeline",
                          "Convert audio files to MP3 and transcribe using WhisperX",
                          "AudioLocationArray",
                          "WordJsonArray",
                          0.01,
                          300000};
}

RecipeDescriptor standard_recipe() {
  return RecipeDescriptor{std::string(kStandardRecipeId),
                          "Standard Transcription Pipeline",
                          "Full pipeline with 4-channel split, activity scanning, and multi-channel controls",
                          "AudioLocationArray",
                          "WordJsonArray",
                          0.015,
                          360000};
}

}  // namespace

std::vector<RecipeDescriptor> list_recipes() {
  spdlog::info("Listing available recipes");
  return {default_recipe(), standard_recipe()};
}

// An id that equals neither constant, an empty one included, gives nullopt and not an error;
// nothing is trimmed or case-folded first.
std::optional<RecipeDescriptor> get_recipe(std::string_view id) {
  spdlog::info("Getting recipe: {}", id);
  if (id == kDefaultRecipeId) return default_recipe();
  if (id == kStandardRecipeId) return standard_recipe();
  return std::nullopt;
}

}  // namespace zel::intake
