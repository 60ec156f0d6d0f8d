// The two built-in recipes: their descriptors and the native run of their two-step pipeline.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "model/recipes.hpp"

namespace zel::intake {

inline constexpr std::string_view kDefaultRecipeId = "default-transcription";
inline constexpr std::string_view kStandardRecipeId = "standard-transcription";

// Both descriptors, default first.
std::vector<RecipeDescriptor> list_recipes();
// The descriptor whose id equals `id` byte for byte, or none.
std::optional<RecipeDescriptor> get_recipe(std::string_view id);

}  // namespace zel::intake
