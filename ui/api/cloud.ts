// Service functions of the prediction service.
import { invoke } from "./bridge";

export const runReplicateLlm = (systemPrompt: string, userText: string, modelVersion?: string | null) =>
  invoke<unknown>("run_replicate_llm", { systemPrompt, userText, modelVersion: modelVersion ?? null });

export interface CreatePredictionArgs {
  audioUrl: string;
  webhookUrl: string | null;
  modelVersion: string;
  apiToken: string;
  hfToken: string;
  prompt: string;
  caseMetadata: unknown;
}

/** Uploads a file to the prediction service; the answer is the address the service reads it from. */
export const uploadFileToReplicate = (filePath: string) => invoke<string>("upload_file_to_replicate", { filePath });
export const createReplicatePrediction = <T>(args: CreatePredictionArgs) =>
  invoke<T>("create_replicate_prediction", { ...args });
export const getReplicatePrediction = <T>(predictionId: string) => invoke<T>("get_replicate_prediction", { predictionId });
