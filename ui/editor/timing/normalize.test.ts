import { describe, expect, it } from "vitest";
import { runSteps, runStepsPaced } from "../../lib/steps";
import { alignByKey } from "./align";
import { matchWordsByTextSteps, normalizeWordTimes, normalizeWordTimesSteps } from "./normalize";
import { mergeTokenOrigins, mergeTokenOriginsSteps } from "./origins";
import { retimeEditedText } from "./retime";
import { normalizeWordText, type WordJson } from "./words";

const w = (word: string, start: number, end: number, extra: Partial<WordJson> = {}): WordJson =>
  ({ word, start, end, ...extra }) as WordJson;
const times = (list: WordJson[]) => list.map((x) => [x.start, x.end]);
const matchWordsByText = (reference: readonly WordJson[], words: readonly WordJson[]) =>
  runSteps(matchWordsByTextSteps(reference, words));
// Which words have no counterpart in the reference: what the save's polish treats as new or changed.
const wordsChangedSince = (reference: readonly WordJson[], words: readonly WordJson[]) =>
  matchWordsByText(reference, words).map((j) => j < 0);

// Recogniser output with uneven durations, the kind that polishing would move.
function recognised(): WordJson[] {
  const texts = "the witness said that she saw nothing at all on that night".split(" ");
  let t = 0.3;
  return texts.map((text, i) => {
    const d = [0.05, 0.6, 0.2, 0.11, 0.09, 1.4, 0.3, 0.07, 0.25, 0.13, 0.4, 0.33][i];
    const word = w(text, t, t + d, { tokenOrigin: "whisperx", speaker: "A" });
    t += d + 0.02;
    return word;
  });
}

describe("normalizeWordTimes", () => {
  it("spreads untimed runs between their neighbours, trailing ones by the average, and none-timed lists by 0.35 s", () => {
    const between = normalizeWordTimes([w("a", 0, 1), w("b", NaN, NaN), w("c", NaN, 0), w("d", 2, 3)], []);
    expect(times(between).slice(1, 3)).toEqual([
      [expect.closeTo(1, 1), expect.closeTo(1.5, 1)],
      [expect.closeTo(1.5, 1), expect.closeTo(2, 1)],
    ]);
    const bare = [w("a", NaN, NaN), w("b", NaN, NaN)];
    const filled = normalizeWordTimes(bare, bare);
    expect(filled[0].start).toBeCloseTo(0, 1);
    expect(filled[1].end).toBeGreaterThan(filled[1].start);
    for (const x of filled) expect(x.end).toBeGreaterThan(x.start);
  });

  it("fills before it polishes: filled words are polished, the timed ones keep their times", () => {
    const list = [w("a", 0, 1), w("b", 1, 1.05), w("c", NaN, NaN)];
    const out = normalizeWordTimes(list, list);
    expect(times(out).slice(0, 2)).toEqual([
      [0, 1],
      [1, 1.05],
    ]);
    expect(out[2].start).toBeGreaterThanOrEqual(1.05 - 1e-9);
  });

  it("on load (no reference, or the list itself) moves no timed word; an empty reference polishes all", () => {
    const words = recognised();
    expect(normalizeWordTimes(words)).toEqual(words);
    expect(normalizeWordTimes(words, words)).toEqual(words);
    expect(times(normalizeWordTimes(words, []))).not.toEqual(times(words));
  });

  it("ten saves in a row after an edit leave untouched words identical and keep their origins", () => {
    let saved = normalizeWordTimes(recognised(), recognised());
    let working = saved.map((x) => ({ ...x }));
    // The user retypes "saw nothing" as "saw absolutely nothing" (words 5 and 6).
    const edited = retimeEditedText("saw absolutely nothing", working.slice(5, 7));
    working = [...working.slice(0, 5), ...edited, ...working.slice(7)];
    const untouched = (list: WordJson[]) => [...list.slice(0, 5), ...list.slice(8)];
    const before = untouched(working).map((x) => ({ ...x }));
    let firstSave: WordJson[] = [];
    for (let i = 0; i < 10; i++) {
      const next = mergeTokenOrigins(saved, normalizeWordTimes(working, saved));
      if (i === 0) firstSave = next;
      else expect(next).toEqual(firstSave);
      saved = next;
      working = next.map((x) => ({ ...x }));
    }
    expect(untouched(saved)).toEqual(before);
    expect(saved.map((x) => x.tokenOrigin)).toEqual([...Array(5).fill("whisperx"), "user", "user", "user", ...Array(5).fill("whisperx")]);
  });

  it("never leaves a start below zero or an end before its start", () => {
    const saved = [w("keep", 0.5, 0.9)];
    const out = normalizeWordTimes([w("new", -0.3, 0.2), w("odd", -2, -1), w("keep", 0.5, 0.9)], saved);
    for (const x of out) {
      expect(x.start).toBeGreaterThanOrEqual(0);
      expect(x.end).toBeGreaterThan(x.start);
    }
    expect(out[2]).toMatchObject({ start: 0.5, end: 0.9 });
  });

  it("the empty list comes back as it is", () => {
    const empty: WordJson[] = [];
    expect(normalizeWordTimes(empty, null)).toBe(empty);
  });
});

describe("matching by text", () => {
  it("pairs around insertions and deletions, ignoring the split marker and blanks", () => {
    const ref = [w("a", 0, 1), w("b\u200B", 1, 2), w("c", 2, 3), w("d", 3, 4)];
    expect(matchWordsByText(ref, [w("a", 9, 9), w(" b", 9, 9), w("x", 9, 9), w("d", 9, 9)])).toEqual([0, 1, -1, 3]);
    expect(wordsChangedSince([], [w("a", 0, 1)])).toEqual([true]);
    expect(wordsChangedSince(ref, [w("a", 0, 1), w("c", 2, 3)])).toEqual([false, false]);
  });

  it("handles long lists whose every time moved without a full table", () => {
    const n = 30_000;
    const ref = Array.from({ length: n }, (_, i) => w(`w${i % 97}`, i, i + 0.5));
    const moved = ref.map((x, i) => (i === 15_000 ? w("inserted", 0, 0) : w(x.word, x.start + 0.01, x.end + 0.01)));
    const match = matchWordsByText(ref, moved);
    expect(match.filter((j) => j < 0)).toHaveLength(1);
    expect(match[15_000]).toBe(-1);
    expect(match[n - 1]).toBe(n - 1);
  });
});

describe("matching a list that shares most of its records with the reference", () => {
  // The pairs of one alignment of every word's text, as the matching gave them before it took the
  // records shared with the reference apart.
  const wholeAlignment = (ref: WordJson[], list: WordJson[]) => {
    const cost = (i: number, j: number) => Math.abs(list[i].start - ref[j].start) + Math.abs(list[i].end - ref[j].end);
    const cost1 = (i: number, j: number) => (Number.isFinite(cost(i, j)) ? cost(i, j) : 2e6);
    const match = new Array<number>(list.length).fill(-1);
    const pairs = alignByKey(list.map((x) => normalizeWordText(x.word)), ref.map((x) => normalizeWordText(x.word)), cost1);
    for (const [i, j] of pairs) match[i] = j;
    return match;
  };
  const saved = Array.from({ length: 40 }, recognised).flat();
  const cases: [string, WordJson[]][] = [
    ["the reference itself", saved],
    ["one word retyped far down", saved.map((x, i) => (i === 400 ? { ...x, word: "heard" } : x))],
    ["a paragraph's words retimed as copies", saved.map((x, i) => (i >= 200 && i < 260 ? { ...x, start: x.start + 0.01 } : x))],
    ["a word added and one taken out", [...saved.slice(0, 100), w("again", 30, 30.2), ...saved.slice(100, 300), ...saved.slice(301)]],
    ["the same texts as copies with the same times", saved.map((x) => ({ ...x }))],
    ["a shared record without times at the start", [w("so", NaN, NaN), ...saved.slice(1)]],
    ["a repeated text moved by one place", [saved[1], ...saved.slice(0, 1), ...saved.slice(2)]],
    ["only the first and last records changed", [w("x", 0, 1), ...saved.slice(1, -1), w("y", 999, 1000)]],
  ];
  it.each(cases)("%s: the same pairs as one alignment of every word", (_name, list) => {
    const ref = _name === "a shared record without times at the start" ? list : saved;
    expect(matchWordsByText(ref, list)).toEqual(wholeAlignment(ref, list));
  });
});

describe("the save's repair and origins taken a step at a time", () => {
  // A saved list, and an edit of it: one word retyped, one added, one left without times.
  const saved = normalizeWordTimes(Array.from({ length: 12 }, recognised).flat());
  const edited = saved.map((x, i) => (i === 5 ? { ...x, word: "heard" } : i === 40 ? { ...x, start: NaN, end: NaN } : x));
  edited.splice(70, 0, w("again", saved[69].end, saved[69].end));
  const cases: [string, WordJson[], WordJson[] | null][] = [
    ["an edit against the last save", edited, saved],
    ["a load (no reference)", edited, null],
    ["every word new", edited, []],
    ["an empty list", [], saved],
  ];
  it.each(cases)("gives exactly what the plain calls give: %s", async (_name, list, reference) => {
    const given = list.map((x) => ({ ...x }));
    let paces = 0;
    const pace = async () => void paces++;
    const repaired = await runStepsPaced(normalizeWordTimesSteps(list, reference), pace);
    expect(repaired).toEqual(normalizeWordTimes(list, reference));
    expect(runSteps(normalizeWordTimesSteps(list, reference))).toEqual(repaired);
    const origins = await runStepsPaced(mergeTokenOriginsSteps(reference, repaired), pace);
    expect(origins).toEqual(mergeTokenOrigins(reference, repaired));
    // The page runs between the passes over the list; the words handed in stay as they were.
    if (list.length > 0 && reference?.length) expect(paces).toBeGreaterThan(4);
    expect(list).toEqual(given);
  });
});
