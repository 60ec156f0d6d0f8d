// Text cleanup recipes: the record types, the built-in recipes, step checks and applying the steps.
// Kept free of page services so that the preview worker can load it.
import { jsonList } from "../lib/json";

export interface RegexRecipeStep {
  id: string;
  label?: string;
  pattern: string;
  flags?: string;
  replacement: string;
  enabled?: boolean;
}

export interface RegexRecipe {
  id: string;
  name: string;
  description?: string;
  builtIn?: boolean;
  createdAt: string;
  updatedAt: string;
  steps: RegexRecipeStep[];
}

export interface StepReport {
  stepId: string;
  matches: number;
  error?: string;
  /** The step ran past the slow limit: its count and text cannot be trusted (see applyRegexRecipe). */
  slow?: true;
}

/** A run the cleanup preview hands its worker, and the worker's answer, matched by id. */
export interface RegexJob {
  id: number;
  text: string;
  steps: RegexRecipeStep[];
}
export interface RegexAnswer {
  id: number;
  text: string;
  reports: StepReport[];
}

/**
 * A step's own timing. The page's script engine gives up on a pattern that backtracks too long
 * and answers as if it had found no (further) match: a step that ran this long may have been cut
 * short, and its "0 matches" or its partly replaced text would be wrong without a word.
 */
export interface StepTiming {
  now: () => number;
  slowMs: number;
}

// The preview's slow limit: a simple pattern scans a long hearing in a few milliseconds.
export const kSlowStepMs = 250;

export const kMaxPatternLength = 200;
export const kMaxSteps = 20;
const kBuiltInTime = "2026-01-01T00:00:00.000Z";

const builtIn = (id: string, name: string, description: string, steps: RegexRecipeStep[]): RegexRecipe => ({
  id,
  name,
  description,
  builtIn: true,
  createdAt: kBuiltInTime,
  updatedAt: kBuiltInTime,
  steps: steps.map((s) => ({ ...s, enabled: true })),
});

export const BUILTIN_REGEX_RECIPES: readonly RegexRecipe[] = [
  builtIn("builtin/double-spaces", "Tidy whitespace", "Collapse double spaces, trim trailing spaces, fix space before punctuation.", [
    { id: "collapse-spaces", label: "Collapse double spaces", pattern: " {2,}", flags: "g", replacement: " " },
    { id: "trim-trailing", label: "Trim trailing spaces", pattern: " +$", flags: "gm", replacement: "" },
    { id: "space-before-punct", label: "Space before punctuation", pattern: "\\s+([,.;:?!])", flags: "g", replacement: "$1" },
  ]),
  builtIn("builtin/smart-quotes", "Smart to straight quotes", "Replace curly quotes with straight ASCII quotes for diff-friendly transcripts.", [
    { id: "smart-double", label: "Curly double quotes", pattern: "[\u201C\u201D]", flags: "g", replacement: '"' },
    { id: "smart-single", label: "Curly single quotes", pattern: "[\u2018\u2019]", flags: "g", replacement: "'" },
  ]),
  builtIn("builtin/court-honorifics", "Court honorifics", "Normalise common Australian court titles (Your Honour, His/Her Honour).", [
    { id: "your-honour", label: "Your honor \u2192 Your Honour", pattern: "\\bYour [hH]onor\\b", flags: "g", replacement: "Your Honour" },
    { id: "his-honour", label: "His honor \u2192 His Honour", pattern: "\\bHis [hH]onor\\b", flags: "g", replacement: "His Honour" },
    { id: "her-honour", label: "Her honor \u2192 Her Honour", pattern: "\\bHer [hH]onor\\b", flags: "g", replacement: "Her Honour" },
  ]),
];

/** "g" first, then the step's own flags without any "g". */
export const stepFlags = (flags: string | undefined) => "g" + (flags ?? "").replace(/g/g, "");

export function validateRegexStep(step: Pick<RegexRecipeStep, "pattern" | "flags">): { ok: true } | { ok: false; error: string } {
  const pattern = step.pattern ?? "";
  if (pattern === "") return { ok: false, error: "Pattern is empty" };
  if (pattern.length > kMaxPatternLength) return { ok: false, error: `Pattern exceeds ${kMaxPatternLength} chars` };
  try {
    new RegExp(pattern, stepFlags(step.flags));
  } catch (e) {
    const message = e instanceof Error ? e.message : "";
    return { ok: false, error: message || "Invalid regex" };
  }
  return { ok: true };
}

export function applyRegexRecipe(
  text: string,
  steps: RegexRecipeStep[],
  timing?: StepTiming,
): { text: string; reports: StepReport[] } {
  let current = text;
  const reports: StepReport[] = [];
  for (const step of steps) {
    if (step.enabled === false) {
      reports.push({ stepId: step.id, matches: 0 });
      continue;
    }
    const check = validateRegexStep(step);
    if (!check.ok) {
      reports.push({ stepId: step.id, matches: 0, error: check.error });
      continue;
    }
    try {
      const re = new RegExp(step.pattern, stepFlags(step.flags));
      const started = timing?.now();
      const matches = current.match(re)?.length ?? 0;
      const next = current.replace(re, step.replacement ?? "");
      current = next;
      const slow = timing !== undefined && started !== undefined && timing.now() - started >= timing.slowMs;
      reports.push(slow ? { stepId: step.id, matches, slow: true } : { stepId: step.id, matches });
    } catch (e) {
      reports.push({ stepId: step.id, matches: 0, error: e instanceof Error ? e.message : String(e) });
    }
  }
  return { text: current, reports };
}

/** A recipe can be applied when at least one enabled step passes its check. */
export const hasApplicableStep = (recipe: RegexRecipe | null | undefined) =>
  !!recipe && recipe.steps.some((s) => s.enabled !== false && validateRegexStep(s).ok);

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** The user's recipes from their stored JSON text; malformed entries are dropped. */
export function parseStoredRecipes(json: unknown): RegexRecipe[] {
  return jsonList(json).filter(
    (r): r is RegexRecipe =>
      isObj(r) &&
      typeof r.id === "string" &&
      typeof r.name === "string" &&
      Array.isArray(r.steps) &&
      r.steps.every((s) => isObj(s) && typeof s.id === "string" && typeof s.pattern === "string" && typeof s.replacement === "string"),
  );
}

/** The list shown: the user's recipes in stored order, then each built-in recipe that none overrides. */
export function mergeWithBuiltIns(user: RegexRecipe[]): RegexRecipe[] {
  const ids = new Set(user.map((r) => r.id));
  return [...user, ...BUILTIN_REGEX_RECIPES.filter((r) => !ids.has(r.id))];
}
