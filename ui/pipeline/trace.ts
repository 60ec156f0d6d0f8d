// The usage trace: one "[zel:usage]" line per event, to the console and to the native trace sink.
import { appendUsageTraceLog } from "../api/transcripts";

export interface TraceContext {
  transcriptId?: string | null;
  stepId?: string | null;
  predictionId?: string | null;
}

const kMaxDataChars = 1200;
// The log console keeps this prefix for the native ledger writer's own lines.
const kReservedStage = "update_transcript_usage_ledger";

function dataText(data: unknown): string {
  let json: string;
  try {
    json = JSON.stringify(data ?? null) ?? "null";
  } catch {
    json = '"[unserializable]"';
  }
  return json.length > kMaxDataChars ? json.slice(0, kMaxDataChars) : json;
}

/** The trace line of one event. */
export function usageTraceLine(stage: string, message: string, data: unknown, ctx: TraceContext = {}): string {
  const shown = stage.startsWith(kReservedStage) ? `fe.${stage}` : stage;
  const ids = `transcriptId=${ctx.transcriptId ?? ""} stepId=${ctx.stepId ?? ""} predictionId=${ctx.predictionId ?? ""}`;
  return `[zel:usage] ${shown} | ${message} | ${ids} | ${dataText(data)}`;
}

/** Writes one trace line; never throws and never waits. */
export function usageTraceLog(stage: string, message: string, data: unknown, ctx: TraceContext = {}): void {
  try {
    const line = usageTraceLine(stage, message, data, ctx);
    console.info(line);
    appendUsageTraceLog(line, ctx.transcriptId).catch(() => {});
  } catch {
    // A trace never fails its caller.
  }
}
