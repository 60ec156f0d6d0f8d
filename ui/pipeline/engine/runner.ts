// Runs a recipe on a transcript: the steps wave by wave, with the status, step results, timing events,
// words and usage ledger written as they happen, ending COMPLETED or with the error recorded.
import { errorText } from "../../api/bridge";
import { computeAndSaveAllChannelPeaks, computeWaveformPeaksForChannel, enqueueWaveformPeaksForTranscript, saveWaveformPeaks } from "../../api/peaks";
import { getUserSettings } from "../../api/settings";
import { appendTimingEvent, updateTranscriptData, updateTranscriptError, updateTranscriptStatus, updateTranscriptStepResults } from "../../api/transcripts";
import { builtInRecipe, checkRecipe, predecessorsOf, type Recipe, type RecipeRequest } from "../recipes";
import type { RecipeProvenance } from "../../api/records";
import { createStepInput, isJoinedManifest, type AudioLocation, type ChunkManifest, type StepResult } from "../records";
import { usageTraceLog } from "../trace";
import { appendUsageEventsToTranscript, persistTranscriptUsageFromRecipe } from "../usageLedger";
import { STEPS } from "./catalogue";
import { isObject } from "../../lib/json";
import type { RunContext, UserSettingsLike } from "./context";
import { joinedText } from "./wordSteps";

export interface RecipeRunResult {
  success: boolean;
  error: string | null;
  executionId: string;
  executionTime: number;
  stepResults: StepResult[];
}

const kProgressWriteFailed = "[zel:fe] pipeline progress write failed";

function logged(what: string, p: Promise<unknown>): Promise<void> {
  return p.then(
    () => undefined,
    (e) => console.warn(kProgressWriteFailed, what, errorText(e)),
  );
}

function resolveRecipe(request: RecipeRequest): { recipe: Recipe } | { error: string } {
  const custom = request.customRecipe;
  if (custom) {
    const problem = custom.invalid ?? checkRecipe(custom)[0];
    if (problem) return { error: `Saved recipe "${custom.name}" is invalid: ${problem}` };
    return { recipe: custom };
  }
  const builtIn = builtInRecipe(request.recipeId);
  return builtIn ? { recipe: builtIn } : { error: `Unknown recipe: ${request.recipeId}` };
}

/** Row indices grouped by dependency depth, each wave in recipe order. */
export function recipeWaves(recipe: Recipe): number[][] {
  const index = new Map(recipe.rows.map((r, i) => [r.id, i]));
  const depth: number[] = [];
  recipe.rows.forEach((_, i) => {
    const preds = predecessorsOf(recipe.rows, i).map((p) => index.get(p)!);
    depth[i] = preds.length ? 1 + Math.max(...preds.map((p) => depth[p])) : 0;
  });
  const waves: number[][] = [];
  depth.forEach((d, i) => (waves[d] ??= []).push(i));
  return waves.filter(Boolean);
}

function mixPathOf(data: unknown): string | null {
  if (!isObject(data)) return null;
  if (typeof data.allMixPath === "string" && data.allMixPath) return data.allMixPath;
  if (isObject(data.mix) && typeof data.mix.path === "string" && data.mix.path) return data.mix.path;
  if (typeof data.filePath === "string" && data.filePath && typeof data.fileName === "string") return data.filePath;
  return null;
}

function sourceFilesOf(input: unknown): AudioLocation[] {
  return Array.isArray(input) ? (input.filter((f) => isObject(f) && typeof f.filePath === "string") as AudioLocation[]) : [];
}

export async function executeTranscriptionRecipe(request: RecipeRequest): Promise<RecipeRunResult> {
  const id = request.executionId;
  const t0 = performance.now();
  const elapsed = () => Math.round(performance.now() - t0);
  const stepResults: StepResult[] = [];
  const trace = { transcriptId: id };

  let stepWrites: Promise<void> = Promise.resolve();
  const writeStepResults = () => {
    const text = JSON.stringify(stepResults);
    stepWrites = stepWrites.then(() => logged("step results", updateTranscriptStepResults(id, text)));
    return stepWrites;
  };
  const timing = (event: unknown) => logged("timing event", appendTimingEvent(id, event));
  const milestone = (name: string, extra: Record<string, unknown> = {}) =>
    timing({ kind: "timing.milestone", value: { name, at: Date.now(), executionId: id, recipeId: request.recipeId, ...extra } });

  const persist = async () => {
    try {
      await persistTranscriptUsageFromRecipe(id, stepResults, { recipeId: request.recipeId, executionId: id });
    } catch (e) {
      console.error("[zel:usage] recipe usage persist failed", errorText(e));
      usageTraceLog("persist_recipe", "persist failed", { error: errorText(e) }, trace);
    }
  };

  const finishFailed = async (error: string): Promise<RecipeRunResult> => {
    await stepWrites;
    // Billed work is booked even when the run fails.
    await persist();
    try {
      await updateTranscriptError(id, error);
    } catch (first) {
      try {
        await updateTranscriptStatus(id, "ERROR");
      } catch (second) {
        await milestone("recipe.end", { success: false });
        throw new Error(`${error} (recording the error failed: ${errorText(first)}; ${errorText(second)})`);
      }
    }
    await milestone("recipe.end", { success: false });
    return { success: false, error, executionId: id, executionTime: elapsed(), stepResults };
  };

  const resolved = resolveRecipe(request);
  if ("error" in resolved) return finishFailed(resolved.error);
  const recipe = resolved.recipe;

  let settings: UserSettingsLike;
  try {
    settings = ((await getUserSettings()) as UserSettingsLike) ?? {};
  } catch (e) {
    return finishFailed(errorText(e));
  }

  const sources = sourceFilesOf(request.input);
  await milestone("recipe.start");
  const provenance: RecipeProvenance = {
    startedAt: new Date().toISOString(),
    executedRecipeId: request.recipeId,
    executedRecipeName: recipe.name,
    customRecipe: recipe.custom,
    sourceFiles: sources.map((f) => ({ path: f.filePath, fileName: f.fileName })),
    trmFileCount: sources.filter((f) => f.format?.toLowerCase() === "trm" || /\.trm$/i.test(f.filePath)).length,
    totalSourceFiles: sources.length,
  };
  if (sources.length >= 2) provenance.joinHint = `Joined ${sources.length} files into one timeline`;
  await timing({ kind: "recipe.provenance", value: provenance });
  await writeStepResults();

  const rowOutputs = new Map<string, unknown>();
  const outputs: Record<string, unknown> = {};
  let mixPath: string | null = null;
  let joined: ChunkManifest | null = null;

  for (const wave of recipeWaves(recipe)) {
    const running = new Set(wave);
    let shownStatus = "";
    const showStatus = () => {
      const first = Math.min(...running);
      const status = recipe.rows[first]?.stepId;
      if (running.size === 0 || !status || status === shownStatus) return Promise.resolve();
      shownStatus = status;
      return logged("status", updateTranscriptStatus(id, status));
    };
    await showStatus();

    const failures: { row: number; error: string }[] = [];
    await Promise.all(
      wave.map(async (rowIndex) => {
        const row = recipe.rows[rowIndex];
        const def = STEPS.get(row.stepId)!;
        const preds = predecessorsOf(recipe.rows, rowIndex);
        const data = preds.length ? rowOutputs.get(preds[0]) : request.input;
        const input = createStepInput(data, { executionId: id });
        input.stepId = row.stepId;
        const startedAt = Date.now();
        const m0 = performance.now();
        let lastProgress = "";
        const provisional = (metadata: Record<string, unknown>): StepResult => ({
          stepId: row.stepId,
          stepName: def.name,
          success: false,
          executionTime: Math.round(performance.now() - m0),
          inputType: def.inputType,
          outputType: def.outputType,
          error: null,
          metadata: { ...metadata, inProgress: true },
        });
        let slot = -1;
        const put = (r: StepResult) => {
          if (slot < 0) slot = stepResults.push(r) - 1;
          else stepResults[slot] = r;
        };
        const ctx: RunContext = {
          transcriptId: id,
          executionId: id,
          recipeId: request.recipeId,
          stepId: row.stepId,
          stepOrder: rowIndex,
          settings,
          outputs,
          recordUsage(rows) {
            if (!rows.length) return;
            usageTraceLog("record_usage", `recording ${rows.length} usage row(s)`, { keys: rows.map((r) => r.idempotencyKey) }, {
              transcriptId: id,
              stepId: row.stepId,
            });
            appendUsageEventsToTranscript(id, rows).catch((e) => {
              console.error("[zel:usage] usage append failed", errorText(e));
              usageTraceLog("record_usage", "append failed", { error: errorText(e) }, { transcriptId: id, stepId: row.stepId });
            });
          },
          reportProgress(metadata) {
            const key = JSON.stringify(metadata);
            if (key === lastProgress) return;
            lastProgress = key;
            put(provisional(metadata));
            void writeStepResults();
          },
        };
        const out = await def.run(input, ctx);
        const durationMs = Math.round(performance.now() - m0);
        const success = out.error === undefined;
        put({
          stepId: row.stepId,
          stepName: def.name,
          success,
          executionTime: durationMs,
          inputType: def.inputType,
          outputType: def.outputType,
          error: out.error ?? null,
          metadata: out.metadata ?? {},
        });
        void writeStepResults();
        await timing({
          kind: "timing.step",
          value: { stepId: row.stepId, stepName: def.name, startedAt, endedAt: Date.now(), durationMs, success, executionId: id },
        });
        running.delete(rowIndex);
        if (!success) {
          failures.push({ row: rowIndex, error: out.error! });
          return;
        }
        rowOutputs.set(row.id, out.data);
        outputs[row.stepId] = out.data;
        mixPath = mixPathOf(out.data) ?? mixPath;
        if (isJoinedManifest(out.data)) joined = out.data;
        // Recognised words are paid for: keep them even if a later step fails (unchanged lists are kept already).
        if (def.outputType === "WordJsonArray" && row.stepId !== "save-transcript" && Array.isArray(out.data) && out.data !== data) {
          const text = joinedText(out.data);
          await logged("words", updateTranscriptData(id, text, JSON.stringify(out.data), text));
        }
        await showStatus();
      }),
    );
    if (failures.length) {
      failures.sort((a, b) => a.row - b.row);
      return finishFailed(failures[0].error);
    }
  }

  await stepWrites;
  await persist();
  const multi = joined as ChunkManifest | null;
  if (multi) {
    // The split's own peaks jobs saw only the first file; the joined timeline needs its own.
    await logged(
      "joined peaks",
      (async () => {
        const peaks = await computeWaveformPeaksForChannel(multi.mix.path, 0, 2000);
        await saveWaveformPeaks(id, peaks);
        await computeAndSaveAllChannelPeaks(id, multi.channels.map((c) => c.path));
      })(),
    );
  }
  await logged("status", updateTranscriptStatus(id, "COMPLETED"));
  await logged("peaks enqueue", enqueueWaveformPeaksForTranscript(id, mixPath));
  await milestone("recipe.end", { success: true });
  return { success: true, error: null, executionId: id, executionTime: elapsed(), stepResults };
}

