// What the pipeline left on a transcript, read leniently for the telemetry panel.
import { RecipeProvenanceSchema, type RecipeProvenance } from "../api/records";
import { isObject, jsonList } from "../lib/json";
import type { TranscriptRecord } from "../api/types";
import { rollUpUsageFromEvents } from "../pipeline/usageEvents";

export interface TimingEvent {
  kind?: string;
  value?: unknown;
  [key: string]: unknown;
}

export interface StepTiming {
  stepId: string;
  stepName?: string;
  executionTime: number;
  success: boolean;
}

const listOf = (v: unknown): unknown[] => (Array.isArray(v) ? v : jsonList(v));

export function timingEvents(t: TranscriptRecord): TimingEvent[] {
  return listOf(t.timingEventsJson ?? t.timing_events_json).filter(isObject) as TimingEvent[];
}

export function lastProvenance(events: TimingEvent[]): RecipeProvenance | null {
  for (let i = events.length - 1; i >= 0; i--) {
    if (events[i].kind !== "recipe.provenance") continue;
    const p = RecipeProvenanceSchema.safeParse(events[i].value);
    if (p.success) return p.data;
  }
  return null;
}

export function stepTimings(t: TranscriptRecord): StepTiming[] {
  return listOf(t.stepResults)
    .filter(isObject)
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
  const r = rollUpUsageFromEvents(listOf(t.usageEvents ?? t.usage_events));
  return { total: r.totalAiCostUsd, byStage: (r.costByStage ?? {}) as Record<string, number> };
}
