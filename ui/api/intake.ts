// Service functions of intake and recipes: creating transcripts from audio, the built-in and saved recipes.
import { invoke, invokeParsed } from "./bridge";
import { text } from "./schemas";

export const processAudioFiles = (request: unknown) => invokeParsed("process_audio_files", { request }, text);

export const listRecipes = () => invoke<unknown[]>("list_recipes");
export const listSavedRecipes = () => invoke<unknown[]>("list_saved_recipes");
export const getSavedRecipe = (id: string) => invoke<unknown | null>("get_saved_recipe", { id });
export const saveSavedRecipe = (input: unknown) => invoke<unknown>("save_saved_recipe", { input });
export const deleteSavedRecipe = (id: string) => invoke<void>("delete_saved_recipe", { id });

// A saved recipe stands where a recipe id is expected under this prefix.
const SAVED_PREFIX = "saved:";
export const savedRecipeRef = (id: string) => SAVED_PREFIX + id;
export function parseSavedRecipeRef(ref: string | null | undefined): string | null {
  if (typeof ref !== "string" || !ref.startsWith(SAVED_PREFIX)) return null;
  return ref.slice(SAVED_PREFIX.length);
}
