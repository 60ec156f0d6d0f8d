// What a step receives besides its input, the step contract, and the small tools the steps share.
import { errorText } from "../../api/bridge";
export { baseName } from "../../lib/paths";
import type { DataType, StepInput, StepOutput } from "../records";
import type { UsageRow } from "../usageEvents";

export interface UserSettingsLike {
  replicateToken?: string | null;
  hfToken?: string | null;
  enableChunking?: boolean | null;
  segmentSeconds?: number | null;
  defaultRecipeId?: string | null;
  [key: string]: unknown;
}

export interface RunContext {
  transcriptId: string;
  executionId: string;
  recipeId: string;
  stepId: string;
  stepOrder: number;
  settings: UserSettingsLike;
  /** Output data of the steps that have finished, by step id. */
  outputs: Record<string, unknown>;
  recordUsage(rows: UsageRow[]): void;
  reportProgress(metadata: Record<string, unknown>): void;
}

export interface StepDefinition {
  id: string;
  name: string;
  inputType: DataType;
  outputType: DataType;
  run(input: StepInput<unknown>, ctx: RunContext): Promise<StepOutput<unknown>>;
}

export const fail = (error: string, metadata: Record<string, unknown> = {}): StepOutput<never> => ({ error, metadata });

/** Waits on the page's timers, so tests can drive it with fake ones. */
export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Runs `fn` over the items with at most `limit` in flight; the answers keep the items' order. */
export async function mapLimit<T, R>(items: readonly T[], limit: number, fn: (item: T, index: number) => Promise<R>): Promise<R[]> {
  const out = new Array<R>(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      out[i] = await fn(items[i], i);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return out;
}

/** A step body whose unexpected rejections become its error text. */
export async function guarded(body: () => Promise<StepOutput<unknown>>): Promise<StepOutput<unknown>> {
  try {
    return await body();
  } catch (e) {
    return fail(errorText(e));
  }
}

