// The proofreader page's own records: words as the page holds them, checkpoints, channel rows, peaks.
import type { AudioChunkRecord, TranscriptRecord, WordJson } from "../../api/types";

export type TokenOrigin = "whisperx" | "llm" | "user";
export type ConfirmedAs = "auto" | "manual" | "edited";

/** One word as the page holds it; unknown fields of stored words ride along untouched. */
export type PageWord = WordJson;

export interface Checkpoint {
  id: string;
  time: number;
  note?: string;
}

export interface AlternativeTranscription {
  id: string;
  kind: "alt-transcription";
  start?: number;
  end?: number;
  [key: string]: unknown;
}

export type { ChannelConfigRow } from "../../api/records";

export interface SpeakerParagraph {
  speaker: string;
  words: PageWord[];
  start: number;
  end: number;
}

export interface ChannelFilesView {
  allMixPath: string;
  channelPaths: string[];
}

/** Mix peaks as the page draws them. */
export interface PagePeaks {
  duration: number;
  min: number[];
  max: number[];
}

export interface TimeRange {
  start: number;
  end: number;
}

export type SaveStatus = "idle" | "saving" | "saved" | "error";

export interface VolumeReport {
  channelIndex: number;
  fromVolume: number;
  toVolume: number;
  deltaPercent: number;
}

export type { AudioChunkRecord, TranscriptRecord };
