// Usage events of billed cloud work: the records built from predictions and language-model runs, the
// ledger merge by idempotency key, and the roll-up into the totals stored on a transcript.
import { finite, isObject } from "../lib/json";
import type { AiUsageEventRecord } from "./records";

/** A ledger entry as stored: an `AiUsageEventRecord`, or an older or partial one. */
export interface UsageRow {
  idempotencyKey?: string | null;
  kind?: string | null;
  usageStage?: string | null;
  stepIdSnapshot?: string | null;
  costUsd?: number | null;
  inputTokens?: number | null;
  outputTokens?: number | null;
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
  tokensByStage: Record<string, { inputTokens: number; outputTokens: number }>;
}

// The dispatcher stores token totals as 32-bit integers.
export const kMaxTokenTotal = 2147483647;

const text = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

function firstFinite(...values: unknown[]): number | null {
  for (const v of values) if (finite(v)) return v;
  return null;
}

/** Cost and tokens as the service reports them; no prices are invented. */
function costAndTokens(usage: unknown, metrics: unknown) {
  const u = isObject(usage) ? usage : {};
  const m = isObject(metrics) ? metrics : {};
  const costUsd = firstFinite(u.cost_usd, u.costUsd, u.total_cost_usd, u.cost);
  const inputTokens = firstFinite(u.input_tokens, m.input_token_count);
  const outputTokens = firstFinite(u.output_tokens, m.output_token_count);
  const totalTokens = inputTokens === null && outputTokens === null ? null : (inputTokens ?? 0) + (outputTokens ?? 0);
  return { costUsd, inputTokens, outputTokens, totalTokens };
}

export interface UsageOwner {
  transcriptId?: string | null;
  executionId?: string | null;
  recipeId?: string | null;
  stepId?: string | null;
  stepOrder?: number | null;
}

/** The prediction fields a usage record copies (a speech-recognition prediction's reply). */
export interface PredictionLike {
  id?: unknown;
  status?: unknown;
  error?: unknown;
  metrics?: unknown;
  usage?: unknown;
  createdAt?: unknown;
  startedAt?: unknown;
  completedAt?: unknown;
  requestId?: unknown;
}

function baseRecord(kind: "asr" | "llm", predictionId: string, owner: UsageOwner): AiUsageEventRecord {
  const key = `${kind}:${predictionId}`;
  const step = owner.stepId ?? null;
  return {
    id: key,
    idempotencyKey: key,
    kind,
    provider: "replicate",
    model: null,
    usageStage: step ?? kind,
    stepIdSnapshot: step,
    recipeIdSnapshot: owner.recipeId ?? null,
    executionId: owner.executionId ?? null,
    transcriptId: owner.transcriptId ?? null,
    stepOrder: owner.stepOrder ?? null,
    createdAt: new Date().toISOString(),
    costUsd: null,
    inputTokens: null,
    outputTokens: null,
    totalTokens: null,
    audioSecondsBilled: null,
    externalRequestId: null,
    providerStatus: null,
    providerCreatedAt: null,
    providerStartedAt: null,
    providerCompletedAt: null,
    metadata: {},
  };
}

/** The record of one speech-recognition prediction. */
export function asrUsageRecord(
  prediction: PredictionLike,
  owner: UsageOwner,
  extra: { model?: string | null; audioSeconds?: number | null; chunkIndex?: number | null } = {},
): AiUsageEventRecord {
  const pid = text(prediction.id) ?? "";
  const r = baseRecord("asr", pid, owner);
  return {
    ...r,
    ...costAndTokens(prediction.usage, prediction.metrics),
    model: extra.model ?? null,
    audioSecondsBilled: finite(extra.audioSeconds) ? extra.audioSeconds : null,
    externalRequestId: text(prediction.requestId),
    providerStatus: text(prediction.status),
    providerCreatedAt: text(prediction.createdAt),
    providerStartedAt: text(prediction.startedAt),
    providerCompletedAt: text(prediction.completedAt),
    metadata: {
      predictionId: pid,
      metrics: prediction.metrics ?? null,
      usage: prediction.usage ?? null,
      predictionError: prediction.error ?? null,
      chunkIndex: extra.chunkIndex ?? null,
    },
  };
}

/** The native `LlmRunResult` as it crosses the bridge. */
export interface LlmRunResult {
  text: string;
  predictionId: string;
  metrics?: unknown;
  usage?: unknown;
  predictionStatus?: string | null;
  predictionCreatedAt?: string | null;
  predictionStartedAt?: string | null;
  predictionCompletedAt?: string | null;
  predictionError?: string | null;
  requestId?: string | null;
  model: string;
}

/** The record of one language-model completion. */
export function llmUsageRecord(result: LlmRunResult, owner: UsageOwner): AiUsageEventRecord {
  const r = baseRecord("llm", result.predictionId, owner);
  return {
    ...r,
    ...costAndTokens(result.usage, result.metrics),
    model: text(result.model),
    externalRequestId: text(result.requestId),
    providerStatus: text(result.predictionStatus),
    providerCreatedAt: text(result.predictionCreatedAt),
    providerStartedAt: text(result.predictionStartedAt),
    providerCompletedAt: text(result.predictionCompletedAt),
    metadata: {
      predictionId: result.predictionId,
      metrics: result.metrics ?? null,
      usage: result.usage ?? null,
      predictionError: result.predictionError ?? null,
    },
  };
}

export interface StepResultLike {
  stepId?: string;
  metadata?: ({ aiUsage?: unknown } & Record<string, unknown>) | null;
  [key: string]: unknown;
}

export interface UsageContext {
  recipeId?: string | null;
  transcriptId?: string | null;
  executionId?: string | null;
}

/** The usage records carried in the steps' `metadata.aiUsage`; rows without any key are dropped. */
export function collectAiUsageFromStepResults(stepResults: StepResultLike[], ctx: UsageContext): UsageRow[] {
  const out: UsageRow[] = [];
  stepResults.forEach((result, stepOrder) => {
    const rows = result?.metadata?.aiUsage;
    if (!Array.isArray(rows)) return;
    for (const row of rows) {
      if (!isObject(row)) continue;
      const meta = isObject(row.metadata) ? row.metadata : {};
      const kind = text(row.kind);
      const predictionId = text(meta.predictionId);
      const key = text(row.idempotencyKey) ?? (kind && predictionId ? `${kind}:${predictionId}` : null);
      if (!key) continue;
      const stepIdSnapshot = text(row.stepIdSnapshot) ?? text(result.stepId);
      out.push({
        ...row,
        id: text(row.id) ?? key,
        idempotencyKey: key,
        provider: text(row.provider) ?? "replicate",
        stepIdSnapshot,
        usageStage: text(row.usageStage) ?? stepIdSnapshot ?? kind ?? "unknown",
        recipeIdSnapshot: ctx.recipeId ?? null,
        transcriptId: ctx.transcriptId ?? null,
        executionId: ctx.executionId ?? null,
        stepOrder,
        createdAt: text(row.createdAt) ?? new Date().toISOString(),
        metadata: meta,
      } as UsageRow);
    }
  });
  return out;
}

function parsedTime(v: unknown): number {
  const t = typeof v === "string" ? Date.parse(v) : NaN;
  return Number.isNaN(t) ? -Infinity : t;
}

/** The union of both lists by idempotency key (the later record wins), ordered by creation time. */
export function mergeUsageEvents(stored: UsageRow[], fresh: UsageRow[]): UsageRow[] {
  const byKey = new Map<string, UsageRow>();
  for (const e of [...stored, ...fresh]) {
    const key = isObject(e) ? text(e.idempotencyKey) : null;
    if (key) byKey.set(key, e);
  }
  return [...byKey.values()].sort((a, b) => {
    const ta = parsedTime(a.createdAt);
    const tb = parsedTime(b.createdAt);
    return ta === tb ? 0 : ta < tb ? -1 : 1;
  });
}

function usageStageOf(e: Record<string, unknown>): string {
  return text(e.usageStage) ?? text(e.stepIdSnapshot) ?? text(e.kind) ?? "unknown";
}

function kindOf(e: Record<string, unknown>): "asr" | "llm" | null {
  const k = text(e.kind)?.toLowerCase();
  if (k === "asr" || k === "llm") return k;
  const key = text(e.idempotencyKey) ?? "";
  if (key.startsWith("asr:")) return "asr";
  if (key.startsWith("llm:")) return "llm";
  return null;
}

const round9 = (v: number) => Math.round(v * 1e9) / 1e9;
const clampTokens = (v: number) => Math.min(kMaxTokenTotal, v);
const orNull = (v: number) => (v === 0 ? null : v);

/**
 * The totals of a ledger; a total of zero is null, token sums never pass the 32-bit limit. Stored
 * ledgers are read as they are: an entry that is not a record, or a field of another type, counts nothing.
 */
export function rollUpUsageFromEvents(events: readonly unknown[]): UsageRollUp {
  let cost = 0;
  let asr = 0;
  let llm = 0;
  let input = 0;
  let output = 0;
  let last: string | null = null;
  let lastTime = -Infinity;
  const costByStage: Record<string, number> = {};
  const tokensByStage: Record<string, { inputTokens: number; outputTokens: number }> = {};
  for (const e of events) {
    if (!isObject(e)) continue;
    const stage = usageStageOf(e);
    if (finite(e.costUsd)) {
      cost += e.costUsd;
      const kind = kindOf(e);
      if (kind === "asr") asr += e.costUsd;
      else if (kind === "llm") llm += e.costUsd;
      costByStage[stage] = (costByStage[stage] ?? 0) + e.costUsd;
    }
    const inT = finite(e.inputTokens) ? e.inputTokens : 0;
    const outT = finite(e.outputTokens) ? e.outputTokens : 0;
    if (finite(e.inputTokens) || finite(e.outputTokens)) {
      const t = (tokensByStage[stage] ??= { inputTokens: 0, outputTokens: 0 });
      t.inputTokens = clampTokens(t.inputTokens + inT);
      t.outputTokens = clampTokens(t.outputTokens + outT);
    }
    input += inT;
    output += outT;
    const at = parsedTime(e.createdAt);
    if (at !== -Infinity && at > lastTime) {
      lastTime = at;
      last = e.createdAt as string;
    }
  }
  for (const k of Object.keys(costByStage)) costByStage[k] = round9(costByStage[k]);
  const hasStages = Object.keys(costByStage).length > 0;
  return {
    totalAiCostUsd: orNull(round9(cost)),
    totalInputTokens: orNull(clampTokens(input)),
    totalOutputTokens: orNull(clampTokens(output)),
    lastAiUsageAt: last,
    totalAsrCostUsd: orNull(round9(asr)),
    totalLlmCostUsd: orNull(round9(llm)),
    costByStage,
    costByStageJson: hasStages ? { ...costByStage } : null,
    tokensByStage,
  };
}
