// Whether a transcript can open in the proofreader (text, mix peaks, recorder channel peaks), and the
// helpers the audio views share: a decodable audio path and usable peaks.
import { isObject, jsonObject } from "../lib/json";
import { getWaveformPeaks } from "../api/peaks";
import type { TranscriptRecord, WaveformPeaks } from "../api/types";
import { isTrmPath } from "./fileKinds";

export interface ProofreaderReadiness {
  transcript: TranscriptRecord;
  hasText: boolean;
  hasWaveformPeaks: boolean;
  hasChannelData: boolean;
  isTRM: boolean;
  ready: boolean;
  allowOpenDespiteError: boolean;
}

const nonEmptyText = (v: unknown): v is string => typeof v === "string" && v !== "";

function parseObject(v: unknown): Record<string, unknown> | null {
  if (isObject(v)) return v;
  return jsonObject(v);
}

export function isTrmTranscript(t: Pick<TranscriptRecord, "filename" | "fileUrl" | "sourceFilePath"> & Record<string, unknown>): boolean {
  if ([t.filename, t.fileUrl, t.sourceFilePath].some((p) => typeof p === "string" && isTrmPath(p))) return true;
  const files = nonEmptyText(t.channelFiles) ? parseObject(t.channelFiles) : null;
  if (!files) return false;
  const marked = (p: unknown) => nonEmptyText(p) && (p.includes("/trm_split/") || p.includes("\\trm_split\\"));
  if (marked(files.allMixPath)) return true;
  return Array.isArray(files.channelPaths) && files.channelPaths.some(marked);
}

/** The channel paths of a channel-files JSON text; throws on a text that is not JSON. */
export function channelPathsOf(channelFiles: unknown): string[] {
  if (!nonEmptyText(channelFiles)) return [];
  const v: unknown = JSON.parse(channelFiles);
  if (!isObject(v) || !Array.isArray(v.channelPaths)) return [];
  return v.channelPaths.filter(nonEmptyText);
}

function hasChannelDataOf(t: TranscriptRecord): boolean {
  try {
    const paths = channelPathsOf(t.channelFiles);
    if (paths.length === 0) return false;
    const peaks = parseObject(t.channelPeaksJson);
    return peaks !== null && Object.keys(peaks).length >= paths.length;
  } catch {
    return false;
  }
}

export async function checkProofreaderReadiness(transcript: TranscriptRecord): Promise<ProofreaderReadiness> {
  const hasText = [transcript.rawJson, transcript.fullText, transcript.renderedText].some(nonEmptyText);
  const isTRM = isTrmTranscript(transcript);
  const hasChannelData = isTRM ? hasChannelDataOf(transcript) : true;
  let hasWaveformPeaks = false;
  try {
    const peaks = await getWaveformPeaks(transcript.id);
    hasWaveformPeaks = Array.isArray(peaks?.min) && peaks.min.length > 0;
  } catch {
    hasWaveformPeaks = false;
  }
  const isError = transcript.status === "ERROR";
  return {
    transcript,
    hasText,
    hasWaveformPeaks,
    hasChannelData,
    isTRM,
    ready: hasText && hasWaveformPeaks && (!isTRM || hasChannelData) && !isError,
    allowOpenDespiteError: isError && hasText,
  };
}

const DECODABLE = /\.(mp3|m4a|wav|aac|flac|ogg|opus)$/i;

export function pickDecodableAudioPath(transcript: Record<string, unknown>): string | null {
  const candidates: unknown[] = [];
  const files = parseObject(transcript.channelFiles);
  if (files) {
    candidates.push(files.allMixPath, files.all_mix_path, files.all);
    for (const key of ["channelPaths", "channel_paths", "channels"]) {
      const list = files[key];
      if (Array.isArray(list)) candidates.push(...list);
    }
  }
  candidates.push(transcript.fileUrl, transcript.sourceFilePath);
  for (const c of candidates) {
    if (typeof c !== "string" || c.trim() === "") continue;
    let path = c.trim();
    if (path.startsWith("file://")) path = path.slice("file://".length);
    const lower = path.toLowerCase();
    if (lower.endsWith(".avi") || lower.endsWith(".divx")) continue;
    if (DECODABLE.test(path)) return path;
  }
  return null;
}

export interface PeaksLike {
  bins?: unknown;
  duration?: unknown;
  min?: unknown;
  max?: unknown;
}

export function hasUsablePeaks(peaks: PeaksLike | null | undefined): peaks is WaveformPeaks {
  if (!peaks) return false;
  const { duration, min, max, bins } = peaks;
  if (typeof duration !== "number" || !Number.isFinite(duration) || duration <= 0) return false;
  if (!Array.isArray(min) || !Array.isArray(max) || min.length !== max.length || min.length < 2) return false;
  if (typeof bins === "number" && bins > 0 && min.length !== bins) return false;
  return true;
}

export function toFloatPeaks(peaks: WaveformPeaks): { duration: number; min: Float32Array; max: Float32Array } {
  return { duration: peaks.duration, min: Float32Array.from(peaks.min), max: Float32Array.from(peaks.max) };
}
