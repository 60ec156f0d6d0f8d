// The per-transcript usage ledger: rows collected from recipe steps merged into the stored list.
import { jsonList } from "../lib/json";
import { appendTimingEvent, getTranscript, updateTranscriptUsageLedger } from "../api/transcripts";
import { usageTraceLog } from "./trace";
import {
  collectAiUsageFromStepResults,
  mergeUsageEvents,
  rollUpUsageFromEvents,
  type StepResultLike,
  type UsageRollUp,
  type UsageRow as UsageEvent,
} from "./usageEvents";

// Ledger updates of one transcript run one after another: each reads, merges and writes the whole list,
// so two at once would lose the other's rows. Every writer of the ledger goes through this queue.
const ledgerQueues = new Map<string, Promise<unknown>>();

/** Runs `work` after every earlier ledger update of the transcript has ended (either way). */
export function withLedgerLock<T>(transcriptId: string, work: () => Promise<T>): Promise<T> {
  const before = ledgerQueues.get(transcriptId) ?? Promise.resolve();
  const run = before.then(work, work);
  const tail = run.catch(() => {});
  ledgerQueues.set(transcriptId, tail);
  void tail.then(() => {
    if (ledgerQueues.get(transcriptId) === tail) ledgerQueues.delete(transcriptId);
  });
  return run;
}

async function mergeIntoLedger(transcriptId: string, rows: UsageEvent[]) {
  const record = await getTranscript(transcriptId);
  const stored = jsonList(record?.usageEvents) as UsageEvent[];
  const merged = mergeUsageEvents(stored, rows);
  const totals = rollUpUsageFromEvents(merged);
  return { merged, totals };
}

async function writeLedger(transcriptId: string, merged: UsageEvent[], totals: UsageRollUp) {
  await updateTranscriptUsageLedger(transcriptId, {
    usageEvents: JSON.stringify(merged),
    totalAiCostUsd: totals.totalAiCostUsd,
    totalInputTokens: totals.totalInputTokens,
    totalOutputTokens: totals.totalOutputTokens,
    lastAiUsageAt: totals.lastAiUsageAt,
    totalAsrCostUsd: totals.totalAsrCostUsd,
    totalLlmCostUsd: totals.totalLlmCostUsd,
    costByStageJson: totals.costByStageJson ? JSON.stringify(totals.costByStageJson) : null,
  });
}

export function persistTranscriptUsageFromRecipe(
  transcriptId: string,
  stepResults: StepResultLike[],
  ids: { recipeId?: string | null; executionId?: string | null },
  trace: typeof usageTraceLog = usageTraceLog,
): Promise<void> {
  return withLedgerLock(transcriptId, async () => {
    const ctx = { transcriptId };
    const stage = "persist_recipe";
    trace(stage, `persistTranscriptUsageFromRecipe called (${stepResults.length} step results)`, {
      recipeId: ids.recipeId,
      executionId: ids.executionId,
    }, ctx);
    if (stepResults.length === 0) {
      trace(stage, "no step results — ledger unchanged", {}, ctx);
      return;
    }
    const rows = collectAiUsageFromStepResults(stepResults, {
      recipeId: ids.recipeId,
      transcriptId,
      executionId: ids.executionId,
    });
    if (rows.length === 0) {
      trace(stage, "no metadata.aiUsage in any step — ledger unchanged", {
        stepIds: stepResults.map((r) => r.stepId),
        stepsWithMetadata: stepResults.filter((r) => r.metadata != null).length,
      }, ctx);
      return;
    }
    trace(stage, `collected ${rows.length} usage event(s) from step metadata`, {
      rows: rows.map((r) => ({ kind: r.kind, costUsd: r.costUsd, idempotencyKey: r.idempotencyKey, stepIdSnapshot: r.stepIdSnapshot })),
    }, ctx);
    const { merged, totals } = await mergeIntoLedger(transcriptId, rows);
    trace(stage, "writing final recipe usage ledger", {
      mergedEventCount: merged.length,
      totalAiCostUsd: totals.totalAiCostUsd,
      totalAsrCostUsd: totals.totalAsrCostUsd,
      totalLlmCostUsd: totals.totalLlmCostUsd,
      costByStage: totals.costByStage,
    }, ctx);
    await writeLedger(transcriptId, merged, totals);
    try {
      await appendTimingEvent(transcriptId, {
        kind: "usage.trace",
        value: { phase: stage, totalAiCostUsd: totals.totalAiCostUsd, eventCount: merged.length, at: Date.now() },
      });
    } catch {
      // The timing event is informational.
    }
  });
}

export function appendUsageEventsToTranscript(transcriptId: string, events: UsageEvent[]): Promise<void> {
  if (events.length === 0) return Promise.resolve();
  return withLedgerLock(transcriptId, async () => {
    const { merged, totals } = await mergeIntoLedger(transcriptId, events);
    await writeLedger(transcriptId, merged, totals);
  });
}
