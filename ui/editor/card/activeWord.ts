// The word under the playhead and its neighbours in the whole transcript list.
import { isFiniteNumber, type WordJson } from "../timing/words";

export interface ActiveWordView {
  index: number;
  word: WordJson;
  prev: WordJson | undefined;
  next: WordJson | undefined;
  prevStart: number | undefined;
  nextStart: number | undefined;
}

/** None between words, before the first, after the last, or for a time that is not a number. */
export function findActiveWord(words: readonly WordJson[], time: number): ActiveWordView | undefined {
  if (!Number.isFinite(time)) return undefined;
  for (let i = 0; i < words.length; i++) {
    const w = words[i];
    if (isFiniteNumber(w.start) && isFiniteNumber(w.end) && w.start <= time && time < w.end) {
      const prev = i > 0 ? words[i - 1] : undefined;
      const next = i + 1 < words.length ? words[i + 1] : undefined;
      return {
        index: i,
        word: w,
        prev,
        next,
        prevStart: prev && isFiniteNumber(prev.start) ? prev.start : undefined,
        nextStart: next && isFiniteNumber(next.start) ? next.start : undefined,
      };
    }
  }
  return undefined;
}
