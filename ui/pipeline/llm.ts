// Language-model calls with their usage booked on the transcript, and the question-and-answer layout.
import { errorText } from "../api/bridge";
import { runReplicateLlm } from "../api/cloud";
import { usageTraceLog } from "./trace";
import { appendUsageEventsToTranscript } from "./usageLedger";
import { llmUsageRecord, type LlmRunResult } from "./usageEvents";

export const QA_PROMPT =
  'You format court transcript excerpts as question-and-answer text. Rewrite the user\'s text as alternating lines that begin with "Q: " for a question and "A: " for an answer, one utterance per line. Keep the speakers\' own words; change only punctuation, capitalisation and line breaks. Do not add, summarise or omit content. Return plain text only.';

export interface CallLlmArgs {
  systemPrompt: string;
  userText: string;
  stepId: string;
  transcriptId?: string | null;
  modelVersion?: string | null;
}

export async function callLlm(args: CallLlmArgs): Promise<{ text: string; result: LlmRunResult }> {
  let result: LlmRunResult;
  try {
    result = (await runReplicateLlm(args.systemPrompt, args.userText, args.modelVersion ?? null)) as LlmRunResult;
  } catch (e) {
    throw new Error(errorText(e));
  }
  const transcriptId = args.transcriptId;
  if (transcriptId) {
    const record = llmUsageRecord(result, { transcriptId, stepId: args.stepId });
    try {
      await appendUsageEventsToTranscript(transcriptId, [record]);
    } catch (e) {
      // The answer is already paid for and in hand; a ledger failure must not discard it.
      console.error("[zel:usage] callLlm ledger append failed", errorText(e));
      usageTraceLog("call_llm", "ledger append failed", { error: errorText(e), idempotencyKey: record.idempotencyKey }, {
        transcriptId,
        stepId: args.stepId,
        predictionId: result.predictionId,
      });
    }
  }
  return { text: (result.text ?? "").trim(), result };
}

export async function formatAsQa(text: string, options: { transcriptId?: string | null } = {}): Promise<string> {
  const { text: answer } = await callLlm({
    systemPrompt: QA_PROMPT,
    userText: text,
    stepId: "qa-llm-format",
    transcriptId: options.transcriptId,
  });
  return answer;
}
