// Service functions of the prediction service.
import { invoke } from "./bridge";

export const runReplicateLlm = (systemPrompt: string, userText: string, modelVersion?: string | null) =>
  invoke<unknown>("run_replicate_llm", { systemPrompt, userText, modelVersion: modelVersion ?? null });
