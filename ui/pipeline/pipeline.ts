// What the shell's and the library's composite operations need of the processing pipelines:
// usage-ledger helpers, the usage trace and the speech-recognition step (loaded on first use).
// Tests swap them with setPipelineServices().
import type { AudioLocation, WordJson } from "../api/types";
import { createStepInput, type StepInput, type StepOutput } from "./records";
import { usageTraceLog, type TraceContext } from "./trace";
import {
  collectAiUsageFromStepResults,
  mergeUsageEvents,
  rollUpUsageFromEvents,
  type StepResultLike,
  type UsageContext,
  type UsageRollUp,
  type UsageRow,
} from "./usageEvents";

export type UsageEvent = UsageRow;
export type { StepInput, StepOutput, StepResultLike, TraceContext, UsageContext, UsageRollUp };

export interface TranscriptionStepModule {
  WhisperXTranscriptionStep: new () => { run(input: StepInput<AudioLocation>): Promise<StepOutput<WordJson[] | unknown>> };
  createStepInput<T>(data: T, options: { executionId: string }): StepInput<T>;
}

export interface PipelineServices {
  collectAiUsageFromStepResults(stepResults: StepResultLike[], ctx: UsageContext): UsageEvent[];
  mergeUsageEvents(stored: UsageEvent[], fresh: UsageEvent[]): UsageEvent[];
  rollUpUsageFromEvents(events: UsageEvent[]): UsageRollUp;
  usageTraceLog(stage: string, message: string, data: unknown, ctx: TraceContext): void;
  /** Loaded on first use, so the start-up bundle does not carry the recognition step. */
  loadTranscriptionStep(): Promise<TranscriptionStepModule>;
}

const defaults: PipelineServices = {
  collectAiUsageFromStepResults,
  mergeUsageEvents,
  rollUpUsageFromEvents,
  usageTraceLog,
  async loadTranscriptionStep() {
    const engine = await import("./engine");
    return { WhisperXTranscriptionStep: engine.WhisperXTranscriptionStep, createStepInput } as unknown as TranscriptionStepModule;
  },
};

let active: PipelineServices = { ...defaults };

export function pipeline(): PipelineServices {
  return active;
}

/** Replaces some of the services (tests); `reset` restores the pipelines' own. */
export function setPipelineServices(p: Partial<PipelineServices>): void {
  active = { ...active, ...p };
}

export function resetPipelineServices(): void {
  active = { ...defaults };
}
