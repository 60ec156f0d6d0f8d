// The saved recipe table `saved_recipes`: recipes the user builds, stored as opaque row JSON.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "model/result.hpp"
#include "model/settings.hpp"

namespace zel::db {

DbStatus ensure_saved_recipes_schema(const Connection& c);

Result<std::optional<SavedRecipe>> get_saved_recipe(const std::string& id);
// Newest updatedAt first.
Result<std::vector<SavedRecipeSummary>> list_saved_recipes();
// Inserts or updates the recipe and answers it as stored.
Result<SavedRecipe> save_saved_recipe(const SaveSavedRecipeInput& input);
Status delete_saved_recipe(const std::string& id);

// The current UTC time in RFC 3339 with "+00:00" and the fewest of 0, 3, 6 or 9 fraction digits
// that hold it exactly.
std::string rfc3339_now();
std::string rfc3339_utc(int64_t seconds, int64_t nanoseconds);

}  // namespace zel::db
