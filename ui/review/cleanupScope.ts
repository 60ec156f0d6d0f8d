// Which words a text cleanup works on, and the word list after it.
import type { WordJson } from "../api/types";
import { distributeTokenTimes } from "../editor/timing/retime";
import type { WordJson as TimedWord } from "../editor/timing/words";

export interface TimeRange {
  start: number;
  end: number;
}

/** Indices [from, to] of the words in scope, or null when nothing is in it. */
export function scopeRange(words: WordJson[], range: TimeRange | null): { from: number; to: number } | null {
  if (words.length === 0) return null;
  if (!range) return { from: 0, to: words.length - 1 };
  let from = -1;
  let to = -1;
  words.forEach((w, i) => {
    const s = Number.isFinite(w.start) ? w.start : 0;
    const e = Number.isFinite(w.end) ? w.end : s;
    if (e > range.start && s < range.end) {
      if (from < 0) from = i;
      to = i;
    }
  });
  return from < 0 ? null : { from, to };
}

export const scopeText = (words: WordJson[], r: { from: number; to: number } | null) =>
  r ? words.slice(r.from, r.to + 1).map((w) => w.word).join(" ") : "";

/** The whole list with the scope's words replaced by the tokens of `after`, timed over their span. */
export function applyTextToScope(words: WordJson[], r: { from: number; to: number }, after: string): WordJson[] {
  const scoped = words.slice(r.from, r.to + 1);
  const tokens = after.split(/\s+/).filter(Boolean);
  const fresh = tokens.length === 0 ? [] : (distributeTokenTimes(scoped as TimedWord[], tokens) as WordJson[]);
  return [...words.slice(0, r.from), ...fresh, ...words.slice(r.to + 1)];
}
