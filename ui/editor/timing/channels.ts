// Recorder channel colours, a word list's channel, the paragraph seek lead-in and the preview range.
import { SEEK_LEAD_IN_SEC, SMALLEST_SHARE_SEC } from "./constants";
import type { WordJson } from "./words";

export const CHANNEL_COLORS = ["#3b82f6", "#10b981", "#f59e0b", "#ef4444"] as const;
const CHANNEL_FALLBACK_COLOR = "rgb(147, 197, 253)";

export function channelColor(channel: number): string {
  const i = Number.isFinite(channel) ? Math.floor(channel) : 0;
  return CHANNEL_COLORS[Math.min(CHANNEL_COLORS.length - 1, Math.max(0, i))];
}

export function channelColorOrDefault(value: unknown): string {
  if (typeof value === "number" && Number.isInteger(value) && value >= 0 && value < CHANNEL_COLORS.length) {
    return CHANNEL_COLORS[value];
  }
  return CHANNEL_FALLBACK_COLOR;
}

function channelOf(word: WordJson): number | undefined {
  const c = word.channel;
  return typeof c === "number" && Number.isFinite(c) ? c : undefined;
}

export function singleChannelOf(words: readonly WordJson[]): number | undefined {
  if (words.length === 0) return undefined;
  const first = channelOf(words[0]);
  if (first === undefined) return undefined;
  for (const w of words) if (channelOf(w) !== first) return undefined;
  return first;
}

export function dominantChannelOf(words: readonly WordJson[]): number | undefined {
  const counts = new Map<number, number>();
  for (const w of words) {
    const c = channelOf(w);
    if (c !== undefined) counts.set(c, (counts.get(c) ?? 0) + 1);
  }
  let best: number | undefined;
  let bestCount = 0;
  for (const [c, n] of counts) {
    if (n > bestCount) {
      best = c;
      bestCount = n;
    }
  }
  return best;
}

/** The channel a paragraph is shown with: its single channel, else its dominant one. */
export function paragraphChannelOf(words: readonly WordJson[]): number | undefined {
  return singleChannelOf(words) ?? dominantChannelOf(words);
}

/** Where a seek to the start of a paragraph lands. */
export function seekTargetForStart(start: number): number {
  return Math.max(0, (Number.isFinite(start) ? start : 0) - SEEK_LEAD_IN_SEC);
}

export interface PreviewRange {
  start: number;
  end: number;
}

export function normalizePreviewRange(a: unknown, b: unknown): PreviewRange {
  const fa = typeof a === "number" && Number.isFinite(a) ? a : undefined;
  const fb = typeof b === "number" && Number.isFinite(b) ? b : undefined;
  const start = Math.max(0, Math.min(fa ?? 0, fb ?? 0));
  const hi = Math.max(fa ?? start, fb ?? start);
  return { start, end: Math.max(start + SMALLEST_SHARE_SEC, hi) };
}
