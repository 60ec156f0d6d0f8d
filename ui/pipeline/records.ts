// The records the processing pipelines pass between steps and store on transcripts, with runtime schemas.
import { z } from "zod";
import { isObject } from "../lib/json";

import { AudioLocationSchema, WordJsonSchema, type AudioLocation } from "../api/records";

export { AudioLocationSchema, WordJsonSchema };
export type { AudioLocation, WordJson } from "../api/records";

export type DataType =
  | "AudioLocationArray"
  | "AudioLocation"
  | "WordJsonArray"
  | "ChunkManifest"
  | "ChannelSplit"
  | "ActivityScan";

export interface StepInput<T = unknown> {
  data: T;
  metadata: Record<string, unknown>;
  stepId: string;
  executionId: string;
  timestamp: string;
}

export interface StepOutput<T = unknown> {
  data?: T;
  error?: string;
  metadata: Record<string, unknown>;
}

const StepResultSchema = z.object({
  stepId: z.string(),
  stepName: z.string(),
  success: z.boolean(),
  executionTime: z.number().int().min(0),
  inputType: z.string(),
  outputType: z.string(),
  error: z.string().nullable(),
  metadata: z.record(z.string(), z.unknown()).nullable(),
});
export type StepResult = z.infer<typeof StepResultSchema>;

export type ChunkStatus = "PENDING" | "RUNNING" | "COMPLETED" | "FAILED";

export const ChunkProgressEntrySchema = z.object({
  index: z.number().int().min(0),
  status: z.enum(["PENDING", "RUNNING", "COMPLETED", "FAILED"]),
  startSec: z.number(),
  endSec: z.number(),
  filePath: z.string(),
  attempts: z.number().int().min(0),
  predictionId: z.string().nullable(),
  wordCount: z.number().int().min(0).nullable(),
  error: z.string().nullable(),
});
export type ChunkProgressEntry = z.infer<typeof ChunkProgressEntrySchema>;

const ChannelVolumeSeriesSchema = z.object({
  ch: z.number().int().min(0),
  rms: z.array(z.number()),
  binSec: z.number(),
  durationSec: z.number(),
});
export type ChannelVolumeSeries = z.infer<typeof ChannelVolumeSeriesSchema>;

const OvertalkRegionSchema = z.object({
  start: z.number().min(0),
  end: z.number().min(0),
  channels: z.array(z.number().int().min(0)),
});
export type OvertalkRegion = z.infer<typeof OvertalkRegionSchema>;

export const AiUsageEventRecordSchema = z
  .object({
    id: z.string(),
    idempotencyKey: z.string(),
    kind: z.enum(["asr", "llm"]),
    provider: z.string(),
    model: z.string().nullable(),
    usageStage: z.string(),
    stepIdSnapshot: z.string().nullable(),
    recipeIdSnapshot: z.string().nullable(),
    executionId: z.string().nullable(),
    transcriptId: z.string().nullable(),
    stepOrder: z.number().int().nullable(),
    createdAt: z.string(),
    costUsd: z.number().nullable(),
    inputTokens: z.number().nullable(),
    outputTokens: z.number().nullable(),
    totalTokens: z.number().nullable(),
    audioSecondsBilled: z.number().nullable(),
    externalRequestId: z.string().nullable(),
    providerStatus: z.string().nullable(),
    providerCreatedAt: z.string().nullable(),
    providerStartedAt: z.string().nullable(),
    providerCompletedAt: z.string().nullable(),
    metadata: z.record(z.string(), z.unknown()),
  })
  .loose();
export type AiUsageEventRecord = z.infer<typeof AiUsageEventRecordSchema>;

/** One row of the native `save_audio_chunks` list; every key is sent. */
export interface AudioChunkInsert {
  channelIndex: number;
  chunkIndex: number;
  filePath: string;
  globalStartSec: number;
  globalEndSec: number;
  durationSec: number;
  sourceFile: string | null;
}

export interface ChunkManifestSplit {
  dir: string | null;
  channelCount: number;
  primaryChannel: unknown;
  channelAnalysis: unknown;
}

export interface ChunkManifest {
  mix: { path: string; chunks: AudioChunkInsert[] };
  channels: { index: number; path: string; chunks: AudioChunkInsert[] }[];
  totalDurationSec: number;
  sourceFiles: { path: string; fileName: string }[];
  trmFileCount: number;
  splits: ChunkManifestSplit[];
  joinHint?: string;
}

/** Whether a step's output is the chunker's manifest of several sources joined into one timeline. */
export function isJoinedManifest(v: unknown): v is ChunkManifest & { joinHint: string } {
  return (
    isObject(v) &&
    typeof v.joinHint === "string" &&
    isObject(v.mix) &&
    typeof v.mix.path === "string" &&
    Array.isArray(v.channels) &&
    v.channels.every((c) => isObject(c) && typeof c.path === "string")
  );
}

export interface ChannelSplit {
  allMixPath: string;
  channelPaths: string[];
  channelCount: number;
  durationSec: number;
  channelAnalysis?: unknown;
  primaryChannel?: unknown;
  volume?: { series: ChannelVolumeSeries[]; overtalk: OvertalkRegion[] };
}

export interface ActivityRegion {
  start: number;
  end: number;
}

export interface ActivityAnalysis {
  version: 1;
  source: string;
  durationSec: number;
  binSec: number;
  threshold: number;
  activeSeconds: number;
  speechRatio: number;
  regions: ActivityRegion[];
}

export interface ActivityScan {
  location: AudioLocation;
  analysis: ActivityAnalysis;
}

/** A step's input: `stepId` stays empty until the runner fills it. */
export function createStepInput<T>(data: T, options: { executionId: string }): StepInput<T> {
  return { data, metadata: {}, stepId: "", executionId: options.executionId, timestamp: new Date().toISOString() };
}
