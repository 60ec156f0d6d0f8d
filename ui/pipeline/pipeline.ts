// What the shell's composite operations need of the processing pipelines: usage-ledger helpers, the
// usage trace and the speech-recognition step. The pipelines install their own implementations with
// setPipelineServices(); the defaults here are the plain forms that keep the ledger correct meanwhile.
import { appendUsageTraceLog } from "../api/transcripts";
import type { AudioLocation, WordJson } from "../api/types";

export interface UsageEvent {
  kind?: string;
  stage?: string;
  costUsd?: number | null;
  inputTokens?: number | null;
  outputTokens?: number | null;
  idempotencyKey?: string | null;
  stepIdSnapshot?: string | null;
  createdAt?: string | null;
  [key: string]: unknown;
}

export interface UsageRollUp {
  totalAiCostUsd: number | null;
  totalInputTokens: number | null;
  totalOutputTokens: number | null;
  lastAiUsageAt: string | null;
  totalAsrCostUsd: number | null;
  totalLlmCostUsd: number | null;
  costByStage: Record<string, number>;
  costByStageJson: Record<string, number> | null;
  tokensByStage: Record<string, { input: number; output: number }>;
}

export interface StepResultLike {
  stepId?: string;
  metadata?: { aiUsage?: unknown } & Record<string, unknown>;
  [key: string]: unknown;
}

export interface UsageContext {
  recipeId?: string | null;
  transcriptId?: string | null;
  executionId?: string | null;
}

export interface TraceContext {
  transcriptId?: string | null;
  stepId?: string | null;
  predictionId?: string | null;
}

export interface StepInput<T = unknown> {
  data: T;
  metadata: Record<string, unknown>;
  stepId?: string;
  executionId: string;
  timestamp: number | string;
}

export interface StepOutput<T = unknown> {
  data?: T;
  error?: string | null;
  [key: string]: unknown;
}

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

function num(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

const defaults: PipelineServices = {
  collectAiUsageFromStepResults(stepResults, ctx) {
    const rows: UsageEvent[] = [];
    for (const r of stepResults) {
      const usage = r?.metadata?.aiUsage;
      if (!Array.isArray(usage)) continue;
      for (const u of usage) {
        if (!u || typeof u !== "object") continue;
        rows.push({
          recipeId: ctx.recipeId ?? null,
          transcriptId: ctx.transcriptId ?? null,
          executionId: ctx.executionId ?? null,
          stepIdSnapshot: r.stepId ?? null,
          ...(u as UsageEvent),
        });
      }
    }
    return rows;
  },
  mergeUsageEvents(stored, fresh) {
    const byKey = new Map<string, UsageEvent>();
    for (const e of [...stored, ...fresh]) {
      if (e && typeof e.idempotencyKey === "string" && e.idempotencyKey) byKey.set(e.idempotencyKey, e);
    }
    return [...byKey.values()].sort((a, b) => String(a.createdAt ?? "").localeCompare(String(b.createdAt ?? "")));
  },
  rollUpUsageFromEvents(events) {
    let cost = 0, input = 0, output = 0, asr = 0, llm = 0;
    let last: string | null = null;
    const costByStage: Record<string, number> = {};
    const tokensByStage: Record<string, { input: number; output: number }> = {};
    for (const e of events) {
      const c = num(e.costUsd);
      cost += c;
      input += num(e.inputTokens);
      output += num(e.outputTokens);
      if (String(e.kind ?? "").toLowerCase().includes("asr")) asr += c;
      else llm += c;
      const stage = typeof e.stage === "string" && e.stage ? e.stage : "unknown";
      costByStage[stage] = (costByStage[stage] ?? 0) + c;
      const t = (tokensByStage[stage] ??= { input: 0, output: 0 });
      t.input += num(e.inputTokens);
      t.output += num(e.outputTokens);
      if (typeof e.createdAt === "string" && (last === null || e.createdAt > last)) last = e.createdAt;
    }
    const orNull = (v: number) => (v === 0 ? null : v);
    return {
      totalAiCostUsd: orNull(cost),
      totalInputTokens: orNull(input),
      totalOutputTokens: orNull(output),
      lastAiUsageAt: last,
      totalAsrCostUsd: orNull(asr),
      totalLlmCostUsd: orNull(llm),
      costByStage,
      costByStageJson: Object.keys(costByStage).length ? costByStage : null,
      tokensByStage,
    };
  },
  usageTraceLog(stage, message, data, ctx) {
    try {
      let json = "";
      try {
        json = JSON.stringify(data ?? null) ?? "";
      } catch {
        json = "[unserializable]";
      }
      if (json.length > 1200) json = json.slice(0, 1200);
      const parts = [`[zel:usage] stage=${stage}`];
      if (ctx.transcriptId) parts.push(`transcriptId=${ctx.transcriptId}`);
      if (ctx.stepId) parts.push(`stepId=${ctx.stepId}`);
      if (ctx.predictionId) parts.push(`predictionId=${ctx.predictionId}`);
      const line = `${parts.join(" ")} ${message} ${json}`;
      console.info(line);
      appendUsageTraceLog(line, ctx.transcriptId).catch(() => {});
    } catch {
      // A trace never fails its caller.
    }
  },
  loadTranscriptionStep() {
    return Promise.reject(new Error("Speech recognition step is not available in this build"));
  },
};

let active: PipelineServices = { ...defaults };

export function pipeline(): PipelineServices {
  return active;
}

/** Installs the pipelines' own implementations (any subset); `reset` restores the defaults. */
export function setPipelineServices(p: Partial<PipelineServices>): void {
  active = { ...active, ...p };
}

export function resetPipelineServices(): void {
  active = { ...defaults };
}
