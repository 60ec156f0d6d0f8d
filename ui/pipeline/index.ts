// The processing pipelines as the rest of the interface sees them; the runner and the steps load on
// first use, in their own part of the bundle.
import type { RecipeRequest } from "./recipes";

export * from "./records";
export * from "./levels";
export * from "./usageEvents";
export { usageTraceLog, usageTraceLine, type TraceContext } from "./trace";
export { withLedgerLock, appendUsageEventsToTranscript, persistTranscriptUsageFromRecipe } from "./usageLedger";
export { callLlm, formatAsQa, QA_PROMPT, type CallLlmArgs } from "./llm";
export * from "./recipes";
export { resolveWhisperxModelVersion, DEFAULT_WHISPERX_MODEL_VERSION, WHISPERX_MODEL_VERSION_SETTING } from "./modelVersion";

const loadPipelineEngine = () => import("./engine");

export type { RecipeRunResult } from "./engine/runner";

export async function executeTranscriptionRecipe(request: RecipeRequest) {
  const engine = await loadPipelineEngine();
  return engine.executeTranscriptionRecipe(request);
}
