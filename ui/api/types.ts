// Records that cross the bridge, as far as the interface reads them.
export type { AudioChunkRecord, AudioLocation, WordJson } from "./records";

export interface TranscriptRecord {
  id: string;
  filename: string;
  status: string;
  createdAt: string;
  duration?: number | null;
  fileUrl?: string | null;
  sourceFilePath?: string | null;
  rawJson?: string | null;
  fullText?: string | null;
  renderedText?: string | null;
  usageEvents?: string | null;
  [key: string]: unknown;
}

// One row of the library's list: the record's fields that the list shows, without the words,
// the texts and the long documents.
export interface TranscriptListItem {
  id: string;
  filename: string;
  status: string;
  createdAt: string;
  completedAt?: string | null;
  errorMessage?: string | null;
  duration?: number | null;
  fileUrl?: string | null;
  sourceFilePath?: string | null;
  wordCountInitial?: number | null;
  wordCountFinal?: number | null;
  stepResults?: string | null;
  channelFiles?: string | null;
  caseTitle?: string | null;
  scheduledStartAt?: string | null;
  reviewerStatus?: string | null;
  progressPercent?: number | null;
  chunkProgress?: string | null;
  totalAiCostUsd?: number | null;
  totalInputTokens?: number | null;
  totalOutputTokens?: number | null;
  lastAiUsageAt?: string | null;
  totalAsrCostUsd?: number | null;
  totalLlmCostUsd?: number | null;
  [key: string]: unknown;
}

export interface WaveformPeaks {
  bins: number;
  duration: number;
  min: number[];
  max: number[];
}

export interface JobRecord {
  id: string;
  transcriptId: string | null;
  kind: string;
  status: "pending" | "running" | "done" | "failed" | "cancelled";
  pct: number;
  payload?: unknown;
  queuedAt: number;
  startedAt?: number | null;
  endedAt?: number | null;
}

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
