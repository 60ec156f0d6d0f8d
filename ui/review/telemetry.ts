// What the pipeline left on a transcript, read leniently for the telemetry panel.
import { jsonList } from "../lib/json";
import type { TranscriptRecord } from "../api/types";
import { rollUpUsageFromEvents, type UsageRow } from "../pipeline/usageEvents";

export interface TimingEvent {
  kind?: string;
  value?: unknown;
  [key: string]: unknown;
}

export interface RecipeProvenance {
  startedAt: string;
  executedRecipeId: string;
  executedRecipeName: string;
  customRecipe: boolean;
  sourceFiles: { path?: string; fileName?: string }[];
  trmFileCount: number;
  totalSourceFiles: number;
  requestedRecipeId?: string;
  joinHint?: string;
}

export interface StepTiming {
  stepId: string;
  stepName?: string;
  executionTime: number;
  success: boolean;
}

const listOf = (v: unknown): unknown[] => (Array.isArray(v) ? v : jsonList(v));

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function timingEvents(t: TranscriptRecord): TimingEvent[] {
  return listOf(t.timingEventsJson ?? t.timing_events_json).filter(isObj) as TimingEvent[];
}

function asProvenance(v: unknown): RecipeProvenance | null {
  if (!isObj(v)) return null;
  const ok =
    typeof v.startedAt === "string" &&
    typeof v.executedRecipeId === "string" &&
    typeof v.executedRecipeName === "string" &&
    typeof v.customRecipe === "boolean" &&
    Array.isArray(v.sourceFiles) &&
    typeof v.trmFileCount === "number" &&
    typeof v.totalSourceFiles === "number";
  return ok ? (v as unknown as RecipeProvenance) : null;
}

export function lastProvenance(events: TimingEvent[]): RecipeProvenance | null {
  for (let i = events.length - 1; i >= 0; i--) {
    if (events[i].kind !== "recipe.provenance") continue;
    const p = asProvenance(events[i].value);
    if (p) return p;
  }
  return null;
}

export function stepTimings(t: TranscriptRecord): StepTiming[] {
  return listOf(t.stepResults)
    .filter(isObj)
    .map((r) => ({
      stepId: String(r.stepId ?? ""),
      stepName: typeof r.stepName === "string" ? r.stepName : undefined,
      executionTime: typeof r.executionTime === "number" && Number.isFinite(r.executionTime) ? r.executionTime : 0,
      success: r.success !== false,
    }));
}

/** Each step's bar width in whole percent of the longest step (at least 1 ms). */
export function stepBarPercents(steps: StepTiming[]): number[] {
  const longest = Math.max(1, ...steps.map((s) => s.executionTime));
  return steps.map((s) => Math.round((s.executionTime / longest) * 100));
}

export function usageRollUp(t: TranscriptRecord) {
  const events = listOf(t.usageEvents ?? t.usage_events).filter(isObj) as unknown as UsageRow[];
  const r = rollUpUsageFromEvents(events);
  return { total: r.totalAiCostUsd, byStage: (r.costByStage ?? {}) as Record<string, number> };
}
