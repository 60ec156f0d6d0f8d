// The transport bar's rules as plain functions: lengths, speeds, skips, chunk offsets and the composite's window.
import type { TimeSelection } from "./AudioSyncProvider";
import { channelColor } from "./channelColors";
import { ELLIPSIS } from "./texts";
import type { CompositeLayer, PeaksData } from "./waveformGeometry";

export const PLAYBACK_SPEEDS = [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.5, 3, 4] as const;

export function nextPlaybackSpeed(rate: number): number {
  const i = PLAYBACK_SPEEDS.findIndex((s) => Math.abs(s - rate) < 0.0001);
  if (i < 0) return PLAYBACK_SPEEDS[0];
  return PLAYBACK_SPEEDS[(i + 1) % PLAYBACK_SPEEDS.length];
}

export function transportTotal(a: {
  totalDurationSec?: number;
  sharedDuration?: number;
  duration?: number;
  peaks?: PeaksData | null;
  layers?: CompositeLayer[];
}): number {
  if (a.totalDurationSec && a.totalDurationSec > 0) return a.totalDurationSec;
  if (a.sharedDuration && a.sharedDuration > 0) return a.sharedDuration;
  if (a.duration && a.duration > 0) return a.duration;
  if (a.peaks && Number.isFinite(a.peaks.duration) && a.peaks.duration > 0) return a.peaks.duration;
  let longest = 0;
  for (const l of a.layers ?? []) if (l.duration > longest) longest = l.duration;
  return longest;
}

export function isChunked(timeOffset: unknown, hasOnEndedChunk: boolean, totalDurationSec: number | undefined): boolean {
  return typeof timeOffset === "number" && timeOffset >= 0 && (hasOnEndedChunk || totalDurationSec !== undefined);
}

export function skipTarget(t: number, delta: number, total: number): number {
  return Math.min(Math.max(t + delta, 0), Math.max(0, total));
}

/** The shared time an element time stands for, and back. */
export function elementToShared(elementTime: number, offset: number, chunked: boolean): number {
  return chunked ? offset + elementTime : elementTime;
}
function sharedToElement(sharedTime: number, offset: number, chunked: boolean): number {
  return chunked ? sharedTime - offset : sharedTime;
}
/** The element is re-seeked only when it is further than this from the shared time. */
const ELEMENT_RESEEK_SEC = 0.1;
export function elementSeekTarget(elementTime: number, sharedTime: number, offset: number, chunked: boolean): number | null {
  const target = sharedToElement(sharedTime, offset, chunked);
  return Math.abs(elementTime - target) > ELEMENT_RESEEK_SEC ? Math.max(0, target) : null;
}

const FLAT_BINS = 400;
export function transportLayers(
  channelPeakLayers: CompositeLayer[] | undefined,
  peaks: PeaksData | null | undefined,
  total: number,
): CompositeLayer[] {
  if (channelPeakLayers && channelPeakLayers.length > 0) return channelPeakLayers;
  if (peaks && peaks.min.length > 0) {
    const d = peaks.duration > 0 ? peaks.duration : total > 0 ? total : 1;
    return [{ ...peaks, duration: d, color: channelColor(0), enabled: true, label: "Mix", showOnComposite: true, volume: 1 }];
  }
  return [
    {
      min: new Float32Array(FLAT_BINS).fill(-0.04),
      max: new Float32Array(FLAT_BINS).fill(0.04),
      duration: total > 0 ? total : 1,
      color: channelColor(0),
      enabled: true,
      label: "Waveform",
      showOnComposite: true,
      volume: 1,
    },
  ];
}

export function isValidSelection(s: TimeSelection | null | undefined): s is TimeSelection {
  return !!s && Number.isFinite(s.start) && Number.isFinite(s.end) && s.end - s.start > 0.05;
}

function clipSelection(s: TimeSelection | null | undefined, shift: number, L: number): TimeSelection | null {
  if (!s || !(s.end - s.start > 0.05)) return null;
  const a = s.start - shift;
  const b = s.end - shift;
  if (b < 0.001 || a > L) return null;
  return { start: Math.max(0, a), end: Math.min(L, b) };
}

export interface CompositeMapping {
  duration: number;
  currentTime: number;
  windowStartSec: number;
  windowDurationSec: number;
  offset: number;
  selection: TimeSelection | null;
}

/** Where the composite shows a chunk or the full recording, in its own seconds. */
export function compositeMapping(a: {
  layers: CompositeLayer[];
  total: number;
  time: number;
  selection: TimeSelection | null;
  chunked: boolean;
  timeOffset: number;
}): CompositeMapping {
  let L = 0;
  for (const l of a.layers) if (l.duration > L) L = l.duration;
  const full = (d: number): CompositeMapping => ({
    duration: d,
    currentTime: a.time,
    windowStartSec: 0,
    windowDurationSec: d,
    offset: 0,
    selection: a.selection,
  });
  if (L <= 0) return full(a.total > 0 ? a.total : 1);
  if (!a.chunked) {
    if (a.total <= L * 1.02) return full(a.total > 0 ? a.total : L);
    return {
      duration: L,
      currentTime: Math.min(Math.max(a.time, 0), L),
      windowStartSec: 0,
      windowDurationSec: Math.max(0.01, Math.min(a.total, L)),
      offset: 0,
      selection: clipSelection(a.selection, 0, L),
    };
  }
  const offset = a.timeOffset;
  const start = Math.min(Math.max(-offset, 0), L - 0.000001);
  return {
    duration: L,
    currentTime: Math.min(Math.max(a.time - offset, 0), L),
    windowStartSec: start,
    windowDurationSec: Math.max(0.01, Math.min(a.total, L - start)),
    offset,
    selection: clipSelection(a.selection, offset, L),
  };
}

export function menuPlacement(x: number, y: number, win?: { innerWidth: number; innerHeight: number }) {
  const w = win?.innerWidth ?? 1200;
  const h = win?.innerHeight ?? 800;
  return { left: Math.min(Math.max(x, 8), w - 308), top: Math.min(Math.max(y + 4, 8), h - 8) };
}

/** The answer to the start-time prompt: undefined changes nothing, null clears, "invalid" alerts. */
export function parseStartAnswer(answer: string | null): string | null | undefined | "invalid" {
  if (answer === null) return undefined;
  const t = answer.trim();
  if (t === "") return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?$/.exec(t);
  let d: Date;
  if (m) {
    const [y, mo, da, hh, mi, ss] = m.slice(1).map((v) => Number(v ?? 0));
    d = new Date(y, mo - 1, da, hh, mi, ss || 0);
    // A calendar overflow such as 31 February is not a date the user meant.
    if (d.getFullYear() !== y || d.getMonth() !== mo - 1 || d.getDate() !== da || d.getHours() !== hh || d.getMinutes() !== mi) {
      return "invalid";
    }
  } else d = new Date(t);
  return Number.isFinite(d.getTime()) ? d.toISOString() : "invalid";
}

export function levelMeterStep(shown: number, rms: number): number {
  const level = Math.min(Math.max(rms * 7.5, 0), 1);
  return level > shown ? level : shown * 0.82 + level * 0.18;
}

/** The meter bar's width for a shown level (never quite empty). */
export function levelMeterWidth(level: number): string {
  return `${Math.min(100, Math.max(4, level * 100))}%`;
}

export function chipLabel(label: string): string {
  return label.length > 10 ? `${label.slice(0, 9)}${ELLIPSIS}` : label;
}
