// The user's text cleanup recipes, kept as one JSON text in the user settings.
import { getUserSettings, updateUserSettings } from "../api/settings";
import { kMaxSteps, mergeWithBuiltIns, parseStoredRecipes, type RegexRecipe } from "./regexEngine";

export async function loadRegexRecipes(): Promise<{ all: RegexRecipe[]; user: RegexRecipe[] }> {
  const settings = (await getUserSettings<Record<string, unknown> | null>()) ?? {};
  const user = parseStoredRecipes(settings.regexRecipesJson);
  return { all: mergeWithBuiltIns(user), user };
}

async function storeUserRecipes(list: RegexRecipe[]): Promise<void> {
  const settings = (await getUserSettings<Record<string, unknown> | null>()) ?? {};
  const kept = list
    .filter((r) => typeof r.id === "string" && r.id !== "" && typeof r.name === "string" && r.name !== "")
    .map((r) => ({ ...r, steps: r.steps.slice(0, kMaxSteps) }));
  await updateUserSettings({ ...settings, regexRecipesJson: kept.length > 0 ? JSON.stringify(kept) : null });
}

export async function upsertRegexRecipe(recipe: RegexRecipe): Promise<void> {
  const { user } = await loadRegexRecipes();
  const i = user.findIndex((r) => r.id === recipe.id);
  const next = i >= 0 ? user.map((r, j) => (j === i ? recipe : r)) : [...user, recipe];
  await storeUserRecipes(next);
}

export async function deleteRegexRecipe(id: string): Promise<void> {
  const { user } = await loadRegexRecipes();
  if (!user.some((r) => r.id === id)) return;
  await storeUserRecipes(user.filter((r) => r.id !== id));
}
