// Judgement of one word's timing against its predecessor, and the texts that explain it.
import { LONG_SILENCE_REMARK, MIDDLE_DOT_SEPARATOR, OVERLAP_REMARK, TOOLTIP_FIXED_HINT } from "./constants";
import { isFiniteNumber, trimWhitespace, type WordJson } from "./words";

export type TimingFlag = "bad_span" | "short" | "long" | "overlap" | "low_conf";

export interface WordTimingInfo {
  durationSec: number;
  gapAfterPrevSec: number | undefined;
  confidence?: number;
  flags: TimingFlag[];
}

const SHORT_SEC = 0.04;
const LONG_SEC = 2.5;
const OVERLAP_SEC = -0.02;
const LONG_GAP_SEC = 0.35;
const LOW_CONFIDENCE = 0.4;
// Times are differences of stored doubles: 1 - 1.02 lies just below -0.02, yet
// reads as exactly the threshold; a nanosecond of slack keeps the edges as written.
const EPS = 1e-9;

const FLAG_TEXTS: Record<TimingFlag, { description: string; short: string }> = {
  bad_span: { description: "invalid start/end", short: "!!" },
  short: { description: "very short duration", short: "sh" },
  long: { description: "very long duration", short: "lg" },
  overlap: { description: "overlap with previous word (timings)", short: "ov" },
  low_conf: { description: "low ASR confidence", short: "lc" },
};

function flagText(flag: string, which: "description" | "short"): string {
  return Object.prototype.hasOwnProperty.call(FLAG_TEXTS, flag) ? FLAG_TEXTS[flag as TimingFlag][which] : flag;
}

export function wordTimingFlags(prev: WordJson | null | undefined, word: WordJson): WordTimingInfo {
  const { start, end } = word;
  const durationSec = isFiniteNumber(start) && isFiniteNumber(end) ? Math.max(0, end - start) : NaN;
  const gapAfterPrevSec =
    prev && isFiniteNumber(start) && isFiniteNumber(prev.end) ? start - prev.end : undefined;
  const info: WordTimingInfo = { durationSec, gapAfterPrevSec, flags: [] };
  if (isFiniteNumber(word.confidence)) info.confidence = word.confidence;
  if (Number.isNaN(durationSec) || !(end > start)) info.flags.push("bad_span");
  else if (durationSec < SHORT_SEC - EPS) info.flags.push("short");
  else if (durationSec > LONG_SEC + EPS) info.flags.push("long");
  if (gapAfterPrevSec !== undefined && gapAfterPrevSec < OVERLAP_SEC - EPS) info.flags.push("overlap");
  if (info.confidence !== undefined && info.confidence < LOW_CONFIDENCE) info.flags.push("low_conf");
  return info;
}

export function describeTimingFlags(flags: readonly string[]): string {
  if (flags.length === 0) return "none";
  return flags.map((f) => flagText(f, "description")).join("; ");
}

export function wordTimingSuffix(info: WordTimingInfo): string {
  const items: string[] = [];
  if (Number.isFinite(info.durationSec)) items.push(`d${info.durationSec.toFixed(2)}`);
  const gap = info.gapAfterPrevSec;
  if (gap !== undefined) items.push(gap >= 0 ? `g+${gap.toFixed(2)}` : `g${gap.toFixed(2)}`);
  if (info.confidence !== undefined) items.push(`c${Math.round(info.confidence * 100)}`);
  if (info.flags.length) items.push(info.flags.map((f) => flagText(f, "short")).join(","));
  return items.length ? MIDDLE_DOT_SEPARATOR + items.join(" ") : "";
}

export function wordTimingTooltip(prev: WordJson | null | undefined, word: WordJson): string {
  const info = wordTimingFlags(prev, word);
  const text = trimWhitespace(typeof word.word === "string" ? word.word : "");
  const lines = [`Word: ${text || "(token)"}`];
  lines.push(`Duration: ${Number.isFinite(info.durationSec) ? `${info.durationSec.toFixed(3)}s` : "?"}`);
  const gap = info.gapAfterPrevSec;
  if (gap === undefined) lines.push("Gap after previous word: (first in this segment)");
  else {
    const g = `${gap.toFixed(3)}s`;
    if (gap < OVERLAP_SEC - EPS) lines.push(`Gap after previous: ${g}${OVERLAP_REMARK}`);
    else if (gap > LONG_GAP_SEC + EPS) lines.push(`Gap after previous: ${g}${LONG_SILENCE_REMARK}`);
    else lines.push(`Gap after previous: ${g}`);
  }
  lines.push(
    info.confidence !== undefined
      ? `ASR confidence: ${Math.round(info.confidence * 100)}% (from JSON; low values often co-occur with shaky timings)`
      : "ASR confidence: not present in JSON",
  );
  lines.push(`Flags: ${describeTimingFlags(info.flags)}`);
  lines.push(TOOLTIP_FIXED_HINT);
  return lines.join("\n");
}
