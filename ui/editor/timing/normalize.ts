// Repair of word times on load and before a save, leaving words untouched since the last save as they were.
import { runSteps, type Steps } from "../../lib/steps";
import { alignByKey } from "./align";
import { DEFAULT_SPAN_SEC, SAVE_MOVE_FRACTION } from "./constants";
import { polishWordDurationsSteps } from "./retime";
import { isFiniteNumber, mapWordsSteps, normalizeWordText, type WordJson } from "./words";

const FILLED_MIN_SEC = 0.01;

function hasValidTimes(w: WordJson): boolean {
  return isFiniteNumber(w.start) && isFiniteNumber(w.end) && w.end > w.start;
}

/**
 * Pairs each word of `words` with its counterpart in `reference` by the sequence
 * of word texts (U+200B removed, trimmed); times only break ties between equal
 * texts. Returns, per word, the index of its counterpart or -1. In steps: a save of a long
 * transcript goes through every word several times.
 */
export function* matchWordsByTextSteps(reference: readonly WordJson[], words: readonly WordJson[]): Steps<number[]> {
  const match = new Array<number>(words.length).fill(-1);
  if (reference.length === 0 || words.length === 0) return match;
  const timeCost = (i: number, j: number): number => {
    const a = words[i];
    const b = reference[j];
    const ds = isFiniteNumber(a.start) && isFiniteNumber(b.start) ? Math.abs(a.start - b.start) : 1e6;
    const de = isFiniteNumber(a.end) && isFiniteNumber(b.end) ? Math.abs(a.end - b.end) : 1e6;
    return ds + de;
  };
  // The leading and trailing runs that alignByKey takes first (equal texts at zero cost) are found
  // here, without the texts of a record that is the very one the reference holds: a save changes a
  // paragraph or two, and the texts and pairs of every other word would cost passes over them all.
  const same = (i: number, j: number) =>
    (words[i] === reference[j] || normalizeWordText(words[i].word) === normalizeWordText(reference[j].word)) &&
    timeCost(i, j) === 0;
  let lo = 0;
  while (lo < words.length && lo < reference.length && same(lo, lo)) {
    match[lo] = lo;
    lo++;
  }
  let ea = words.length;
  let eb = reference.length;
  while (ea > lo && eb > lo && same(ea - 1, eb - 1)) {
    ea--;
    eb--;
    match[ea] = eb;
  }
  if (ea === lo || eb === lo) return match;
  const keys = words.slice(lo, ea).map((w) => normalizeWordText(w.word));
  const refKeys = reference.slice(lo, eb).map((w) => normalizeWordText(w.word));
  yield;
  for (const [i, j] of alignByKey(keys, refKeys, (i, j) => timeCost(lo + i, lo + j))) match[lo + i] = lo + j;
  return match;
}

/**
 * Fills runs of words without usable times between their neighbours, repairs
 * overlaps, and polishes the durations of the words that are new, changed or
 * were just filled. Words unchanged since `reference` keep their times: polishing
 * them on every save would pull each recogniser duration toward the local median
 * again and again. Without a reference (on load) the list is its own reference,
 * so only words without usable times are polished; pass `[]` to polish every word.
 */
export function normalizeWordTimes(words: readonly WordJson[], reference?: readonly WordJson[] | null): WordJson[] {
  return runSteps(normalizeWordTimesSteps(words, reference));
}

/** normalizeWordTimes as steps, each a pass or two over the words. */
export function* normalizeWordTimesSteps(words: readonly WordJson[], reference?: readonly WordJson[] | null): Steps<WordJson[]> {
  if (words.length === 0) return words as WordJson[];
  const changed = reference ? (yield* matchWordsByTextSteps(reference, words)).map((j) => j < 0) : words.map(() => false);
  yield;
  const out = yield* mapWordsSteps(words, (w) => ({ ...w }));
  const valid = out.map(hasValidTimes);
  let sum = 0;
  let count = 0;
  for (let i = 0; i < out.length; i++) {
    if (!valid[i]) continue;
    sum += out[i].end - out[i].start;
    count++;
  }
  const average = count ? sum / count : DEFAULT_SPAN_SEC;
  for (let a = 0; a < out.length; ) {
    if (valid[a]) {
      a++;
      continue;
    }
    let b = a;
    while (b < out.length && !valid[b]) b++;
    const runLength = b - a;
    const anchorStart = a > 0 && isFiniteNumber(out[a - 1].end) ? out[a - 1].end : 0;
    const nextStart = b < out.length ? out[b].start : NaN;
    const anchorEnd = nextStart > anchorStart ? nextStart : anchorStart + average * runLength;
    const step = (anchorEnd - anchorStart) / runLength;
    for (let i = 0; i < runLength; i++) {
      const w = out[a + i];
      w.start = anchorStart + step * i;
      const end = i === runLength - 1 ? anchorEnd : anchorStart + step * (i + 1);
      w.end = Math.max(end, w.start + FILLED_MIN_SEC);
      changed[a + i] = true;
    }
    a = b;
  }
  // Stored times are never negative; a word that arrives so is clamped, not dropped.
  for (const w of out) if (w.start < 0) w.start = 0;
  yield;
  return yield* polishWordDurationsSteps(out, SAVE_MOVE_FRACTION, (_w, i) => changed[i]);
}
