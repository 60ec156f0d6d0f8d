// Records that cross the bridge, as far as the interface reads them.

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

export interface WaveformPeaks {
  bins: number;
  duration: number;
  min: number[];
  max: number[];
}

export interface AudioChunkRecord {
  id?: number | string;
  transcriptId: string;
  channelIndex: number;
  chunkIndex: number;
  filePath: string;
  globalStartSec: number;
  globalEndSec: number;
  durationSec: number;
  sourceFile?: string | null;
  createdAt?: string;
  [key: string]: unknown;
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

export interface WordJson {
  word: string;
  start: number;
  end: number;
  speaker?: string;
  confidence?: number;
  isFiller?: boolean;
  isCorrected?: boolean;
  tokenOrigin?: "whisperx" | "llm" | "user";
  [key: string]: unknown;
}

export interface AudioLocation {
  filePath: string;
  fileName: string;
  fileSize: number;
  format: "mp3" | "m4a" | "trm" | "wav";
  createdAt: string;
  duration?: number;
  metadata?: Record<string, unknown>;
}

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
