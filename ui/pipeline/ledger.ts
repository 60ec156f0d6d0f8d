// One queue per transcript for every ledger writer: each reads, merges and writes the whole list, so
// two at once would lose the other's rows.
import { appendUsageEventsToTranscript, persistTranscriptUsageFromRecipe } from "../shell/services";
import type { StepResultLike, UsageRow } from "./usageEvents";

const queues = new Map<string, Promise<unknown>>();

/** Runs `fn` after every earlier ledger update of the transcript has ended (either way). */
export function withLedgerLock<T>(transcriptId: string, fn: () => Promise<T>): Promise<T> {
  const before = queues.get(transcriptId) ?? Promise.resolve();
  const run = before.then(fn, fn);
  const tail = run.catch(() => {});
  queues.set(transcriptId, tail);
  void tail.then(() => {
    if (queues.get(transcriptId) === tail) queues.delete(transcriptId);
  });
  return run;
}

export function appendUsage(transcriptId: string, rows: UsageRow[]): Promise<void> {
  return withLedgerLock(transcriptId, () => appendUsageEventsToTranscript(transcriptId, rows));
}

export function persistUsage(
  transcriptId: string,
  stepResults: StepResultLike[],
  ids: { recipeId?: string | null; executionId?: string | null },
): Promise<void> {
  return withLedgerLock(transcriptId, () => persistTranscriptUsageFromRecipe(transcriptId, stepResults, ids));
}
