// Word-range helpers the tools share: overlap with a time range, ordering and text joins.
import type { WordJson } from "../../api/types";
import type { TimeRange } from "./playhead";

export const wordStart = (w: Partial<WordJson>): number => (Number.isFinite(w.start) ? (w.start as number) : 0);
export const wordEnd = (w: Partial<WordJson>): number => (Number.isFinite(w.end) ? (w.end as number) : wordStart(w));

/** A word overlaps a range when it ends after the range starts and starts before the range ends. */
export const overlapsRange = (w: Partial<WordJson>, r: TimeRange): boolean => wordEnd(w) > r.start && wordStart(w) < r.end;

export const wordsInRange = <T extends Partial<WordJson>>(words: T[], r: TimeRange): T[] =>
  words.filter((w) => overlapsRange(w, r));

/** Stable order by start time; equal starts keep their order. */
export const sortByStart = <T extends Partial<WordJson>>(words: T[]): T[] =>
  words
    .map((w, i) => ({ w, i }))
    .sort((a, b) => wordStart(a.w) - wordStart(b.w) || a.i - b.i)
    .map((x) => x.w);

export const joinWords = (words: Partial<WordJson>[]): string =>
  words.map((w) => (typeof w.word === "string" ? w.word : "")).join(" ");

