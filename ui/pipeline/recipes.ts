// The recipe model: the steps a recipe may use, the built-in recipes, the check of a recipe's rows and
// the request that hands a recipe to the runner.
import { parseJson } from "../lib/json";
import { FULL_CONTEXT_STEP_ORDER, SHORT_STEP_ORDER, STANDARD_STEP_ORDER } from "./builtInSteps";
import { getSavedRecipe, parseSavedRecipeRef, savedRecipeRef } from "../api/intake";
import type { DataType } from "./records";

export interface StepInfo {
  id: string;
  name: string;
  inputType: DataType;
  outputType: DataType;
}

const step = (id: string, name: string, inputType: DataType, outputType: DataType): StepInfo => ({
  id,
  name,
  inputType,
  outputType,
});

/** Every step a recipe may use, in the order the builder offers them. */
export const STEP_CATALOGUE: readonly StepInfo[] = [
  step("multi-trm-channel-chunker", "Splitting TRM / sources into channels and timed segments", "AudioLocationArray", "ChunkManifest"),
  step("chunk-manifest-to-channel-split-adapter", "Building per-channel audio from chunk manifest", "ChunkManifest", "ChannelSplit"),
  step("channel-volume-analysis", "Analyzing per-channel volume & overtalk", "ChannelSplit", "ChannelSplit"),
  step("channel-split-to-audio-location-adapter", "Preparing combined mix for transcription", "ChannelSplit", "AudioLocation"),
  step("channel-split-to-audio-location-full", "Preparing combined mix (full context)", "ChannelSplit", "AudioLocation"),
  step("audio-activity-scanner", "Scanning recording activity & silence", "AudioLocation", "ActivityScan"),
  step("activity-to-audio-location-adapter", "Routing audio after activity scan", "ActivityScan", "AudioLocation"),
  step("activity-to-audio-location-full", "Routing audio after activity scan", "ActivityScan", "AudioLocation"),
  step("whisperx-transcription-chunked", "Transcribing with WhisperX (chunked)", "AudioLocation", "WordJsonArray"),
  step("whisperx-transcription", "Transcribing with WhisperX", "AudioLocation", "WordJsonArray"),
  step("speaker-summary", "Summarizing speakers", "WordJsonArray", "WordJsonArray"),
  step("channel-based-speaker-assignment", "Assigning speakers from channel activity", "WordJsonArray", "WordJsonArray"),
  step("save-transcript", "Saving transcript", "WordJsonArray", "WordJsonArray"),
  step("audio-to-mp3", "Converting audio to MP3", "AudioLocationArray", "AudioLocation"),
];

const catalogue = new Map(STEP_CATALOGUE.map((s) => [s.id, s]));

export function stepInfo(stepId: string): StepInfo | undefined {
  return catalogue.get(stepId);
}

/** One step of a recipe; `after` names earlier rows (absent: the previous row), its first entry the main input. */
export interface RecipeRow {
  id: string;
  stepId: string;
  after?: string[];
}

export interface Recipe {
  id: string;
  name: string;
  description?: string | null;
  custom: boolean;
  rows: RecipeRow[];
  /** Why a saved recipe's rows could not be read; the runner records it on the transcript. */
  invalid?: string;
}

export const STANDARD_RECIPE_ID = "standard-transcription";
const DEFAULT_RECIPE_ID = "default-transcription";
const FULL_CONTEXT_RECIPE_ID = "full-context-transcription";

const linear = (stepIds: readonly string[]): RecipeRow[] => stepIds.map((stepId, i) => ({ id: `s${i + 1}`, stepId }));

export const BUILT_IN_RECIPES: readonly Recipe[] = [
  {
    id: STANDARD_RECIPE_ID,
    name: "Standard transcription",
    custom: false,
    rows: linear(STANDARD_STEP_ORDER),
  },
  {
    id: DEFAULT_RECIPE_ID,
    name: "Default transcription",
    custom: false,
    rows: linear(SHORT_STEP_ORDER),
  },
  {
    id: FULL_CONTEXT_RECIPE_ID,
    name: "Full context transcription",
    custom: false,
    rows: linear(FULL_CONTEXT_STEP_ORDER),
  },
];

export function builtInRecipe(id: string): Recipe | undefined {
  return BUILT_IN_RECIPES.find((r) => r.id === id);
}

/** The rows each row waits for: its `after`, else the previous row. */
export function predecessorsOf(rows: RecipeRow[], index: number): string[] {
  const row = rows[index];
  if (Array.isArray(row.after)) return row.after;
  return index === 0 ? [] : [rows[index - 1].id];
}

/** What is wrong with a recipe, one message each; an empty list means it can run. */
export function checkRecipe(recipe: Pick<Recipe, "rows">): string[] {
  const rows = recipe.rows;
  if (rows.length === 0) return ["Add at least one step"];
  const messages: string[] = [];
  const position = new Map<string, number>();
  rows.forEach((r, i) => {
    if (!position.has(r.id)) position.set(r.id, i);
  });
  rows.forEach((row, i) => {
    const info = stepInfo(row.stepId);
    if (!info) {
      messages.push(`Unknown step: ${row.stepId}`);
      return;
    }
    const label = `Step ${i + 1} (${info.name})`;
    const preds = predecessorsOf(rows, i);
    if (preds.some((p) => !((position.get(p) ?? Infinity) < i))) {
      messages.push(`${label} depends on an unknown or later step`);
      return;
    }
    const receives = preds.length === 0 ? "AudioLocationArray" : stepInfo(rows[position.get(preds[0])!].stepId)?.outputType;
    if (receives && receives !== info.inputType) messages.push(`${label} needs ${info.inputType} but receives ${receives}`);
  });
  if (rows[rows.length - 1].stepId !== "save-transcript") {
    messages.push("The last step must be Saving transcript (save-transcript)");
  }
  return messages;
}

/** Reads a saved recipe's rows text; the reason when it is not a list of steps. */
export function parseRecipeRows(rowsJson: string): { rows: RecipeRow[] } | { invalid: string } {
  const parsed = parseJson(rowsJson, undefined);
  if (parsed === undefined) return { invalid: "its steps are not valid JSON" };
  if (!Array.isArray(parsed)) return { invalid: "its steps are not a list" };
  const rows: RecipeRow[] = [];
  for (let i = 0; i < parsed.length; i++) {
    const r = parsed[i] as Record<string, unknown> | null;
    if (!r || typeof r !== "object" || Array.isArray(r) || typeof r.stepId !== "string") {
      return { invalid: `step ${i + 1} has no step id` };
    }
    const row: RecipeRow = { id: typeof r.id === "string" && r.id ? r.id : `row-${i + 1}`, stepId: r.stepId };
    if (Array.isArray(r.after) && r.after.every((a) => typeof a === "string")) row.after = r.after as string[];
    rows.push(row);
  }
  return { rows };
}

export interface SavedRecipeRecord {
  id: string;
  name: string;
  description?: string | null;
  rowsJson: string;
  createdAt?: string;
  updatedAt?: string;
}

export interface RecipeRequest<I = unknown> {
  input: I;
  executionId: string;
  recipeId: string;
  customRecipe?: Recipe;
}

export async function buildRecipeRequest<I>(
  recipeId: string | null | undefined,
  input: I,
  executionId: string,
): Promise<RecipeRequest<I>> {
  const id = typeof recipeId === "string" && recipeId.trim() !== "" ? recipeId.trim() : STANDARD_RECIPE_ID;
  const savedId = parseSavedRecipeRef(id);
  if (savedId === null) return { input, executionId, recipeId: id };
  const saved = (await getSavedRecipe(savedId)) as SavedRecipeRecord | null;
  if (!saved) throw new Error(`Saved recipe not found: ${savedId}`);
  const parsed = parseRecipeRows(saved.rowsJson);
  const customRecipe: Recipe = {
    id: savedRecipeRef(savedId),
    name: saved.name,
    description: saved.description ?? null,
    custom: true,
    rows: "rows" in parsed ? parsed.rows : [],
  };
  if ("invalid" in parsed) customRecipe.invalid = parsed.invalid;
  return { input, executionId, recipeId: id, customRecipe };
}
