// Editor blocks, splices, Enter splits, splits and merges by time, and where a time lies in a block.
import { describe, expect, it } from "vitest";
import {
  buildEditorBlocks,
  type BlockCache,
  blockIndexAtTime,
  caretToWordPosition,
  enterSplit,
  knownChangedRun,
  mergeParagraphWithNext,
  splitBlockAtCaret,
  splitParagraphAtTime,
  spliceWords,
  textFraction,
} from "./blocks";
import type { SpeakerParagraph, WordJson } from "./types";

const w = (word: string, start: number, end: number, extra: Partial<WordJson> = {}): WordJson => ({ word, start, end, ...extra });
const para = (speaker: string, words: WordJson[]): SpeakerParagraph => ({
  speaker,
  words,
  start: words[0]?.start ?? 0,
  end: words[words.length - 1]?.end ?? 0,
});

describe("editor blocks", () => {
  it("joins same-label paragraphs, hides switched-off channels and numbers only produced blocks", () => {
    const a = [w("one", 0, 1, { channel: 0 })];
    const b = [w("two", 1, 2, { channel: 1 })];
    const c = [w("three", 2, 3, { channel: 0, speaker: "B" }), w("free", 3, 4)];
    const ps = [para("A", a), para("X", b), para("B", c)];
    const blocks = buildEditorBlocks(ps, new Set([0]));
    expect(blocks.map((x) => [x.speaker, x.visibleWords.map((v) => v.word)])).toEqual([
      ["A", ["one"]],
      ["B", ["three", "free"]],
    ]);
    expect(blocks[1].refKey.startsWith("2-")).toBe(true);
    expect(buildEditorBlocks([para("A", a), para("A", b)], null)).toHaveLength(1);
    expect(buildEditorBlocks([para("A", a), para("X", b)], new Set())).toHaveLength(0);
  });

  it("keeps a block's key when its words are retimed by a commit", () => {
    const words = [w("a", 0, 1), w("b", 1, 2)];
    const [before] = buildEditorBlocks([para("S", words)], null);
    const next = [w("a", 0, 0.7), w("bee", 0.7, 2)];
    const all = spliceWords(words, before.visibleWords, next)!;
    const [after] = buildEditorBlocks([para("S", all)], null);
    expect(after.refKey).toBe(before.refKey);
    expect(after.rowEnd).toBe(2);
  });

  it("splices an edit around words of hidden channels without losing or doubling any", () => {
    const v1 = w("a", 0, 1, { channel: 0 });
    const hidden = w("h", 0.5, 1.5, { channel: 1 });
    const v2 = w("b", 1, 2, { channel: 0 });
    const after = w("z", 3, 4, { channel: 0 });
    const all = [v1, hidden, v2, after];
    const out = spliceWords(all, [v1, v2], [w("x", 0, 2)])!;
    expect(out.map((x) => x.word)).toEqual(["x", "h", "z"]);
    // The run it notes holds the hidden word between the block's words; the word after it stays.
    expect(knownChangedRun(all, out)).toEqual({ from: 0, oldTo: 3, nextTo: 2 });
    expect(knownChangedRun([...all], out)).toBeNull();
    expect(spliceWords([hidden], [v1], [w("x", 0, 1)])).toBeNull();
  });

  it("gives a kept paragraph its very same block without reading its words again, at its place only", () => {
    const cache: BlockCache = new WeakMap();
    const on = new Set([0, 1]);
    const read: string[] = [];
    // Counts the reads of each paragraph's words (the filter of the visible ones goes through them).
    const watched = (speaker: string, words: WordJson[]) => {
      const p = para(speaker, words);
      const list = p.words;
      p.words = new Proxy(list, { get: (t, k, r) => (k === "filter" && read.push(speaker), Reflect.get(t, k, r)) });
      return p;
    };
    const a = watched("A", [w("one", 0, 1, { channel: 0 })]);
    const b = watched("B", [w("two", 1, 2, { channel: 1 })]);
    const c = watched("C", [w("three", 2, 3, { channel: 0 })]);
    const first = buildEditorBlocks([a, b, c], on, cache);
    expect(read).toEqual(["A", "B", "C"]);
    read.length = 0;
    const b2 = watched("B", [w("two!", 1, 2, { channel: 1 })]);
    const second = buildEditorBlocks([a, b2, c], on, cache);
    expect(read).toEqual(["B"]);
    expect(second[0]).toBe(first[0]);
    expect(second[2]).toBe(first[2]);
    expect(second[1].visibleWords.map((x) => x.word)).toEqual(["two!"]);
    expect(second).toEqual(buildEditorBlocks([a, b2, c], on));
    // Another place (its key holds the index) or other channels: built again, as without the cache.
    const moved = buildEditorBlocks([b2, a, c], on, cache);
    expect(moved[1]).not.toBe(first[0]);
    expect(moved).toEqual(buildEditorBlocks([b2, a, c], on));
    const fewer = buildEditorBlocks([a, b2, c], new Set([1]), cache);
    expect(fewer).toEqual(buildEditorBlocks([a, b2, c], new Set([1])));
  });
});

describe("Enter split", () => {
  const words = [w("I", 0, 0.5, { speaker: "Judge", confidence: 0.9 }), w("saw", 0.5, 1, { speaker: "Judge", confidence: 0.4, confirmed: true })];

  it.each([
    ["before a run", "I saw", 0, { run: 0, offset: 0 }],
    ["inside a run", "I saw", 3, { run: 1, offset: 1 }],
    ["at a run's end", "I saw", 1, { run: 1, offset: 0 }],
    ["at the last run's end", "I saw", 5, null],
    ["after the text", "I saw  ", 7, null],
  ])("places the caret %s", (_, text, caret, want) => {
    expect(caretToWordPosition(text, caret, 2)).toEqual(want);
  });

  it("gives exactly two paragraphs, marking the tail only when its speaker equals the head's", () => {
    const same = splitBlockAtCaret(words, "I saw", 2, "Judge")!;
    expect(same.map((x) => x.speaker)).toEqual(["Judge", "Judge\u200B"]);
    const other = splitBlockAtCaret(words, "I saw", 2, "Clerk")!;
    expect(other.map((x) => x.speaker)).toEqual(["Judge", "Clerk"]);
    const atStart = splitBlockAtCaret(words, "I saw", 0, "Clerk")!;
    expect(atStart.map((x) => x.speaker)).toEqual(["Clerk", "Clerk"]);
    // A head that already carries the marker still ends up apart from its tail.
    const marked = words.map((x) => ({ ...x, speaker: "Judge\u200B" }));
    const s = splitBlockAtCaret(marked, "I saw", 2, "Judge")!;
    expect(s[1].speaker).not.toBe(s[0].speaker);
  });

  it("cuts a word in two over its own span and keeps the other words as they were", () => {
    const out = splitBlockAtCaret(words, "I saw", 3, "Clerk")!;
    expect(out.map((x) => [x.word, x.start, x.end, x.speaker])).toEqual([
      ["I", 0, 0.5, "Judge"],
      ["s", 0.5, 0.5 + 0.5 / 3, "Judge"],
      ["aw", 0.5 + 0.5 / 3, 1, "Clerk"],
    ]);
    expect(out[0].confidence).toBe(0.9);
    expect(out[2].confidence).toBe(0.4);
  });

  it("finds the tail speaker in the turn before the block, else Other", () => {
    const prev = [w("hi", 0, 1, { speaker: "Clerk" })];
    const cur = [w("a", 1, 2, { speaker: "Judge" }), w("b", 2, 3, { speaker: "Judge" })];
    const ps = [para("Clerk", prev), para("Judge", cur)];
    const all = [...prev, ...cur];
    const blocks = buildEditorBlocks(ps, null);
    const out = enterSplit(blocks, ps, all, 1, { bodyText: "a b", caretCharOffset: 2 })!;
    expect(out.map((x) => x.speaker)).toEqual(["Clerk", "Judge", "Clerk"]);
    const first = enterSplit(blocks, ps, all, 0, { bodyText: "hi", caretCharOffset: 0 })!;
    expect(first[0].speaker).toBe("Other");
    expect(enterSplit(blocks, ps, all, 1, { bodyText: "a b", caretCharOffset: 3 })).toBeNull();
  });
});

describe("split and merge by time", () => {
  const a = para("A", [w("one", 0, 1), w("two", 1, 2)]);
  const b = para("A", [w("three", 2, 3)]);
  it("splits inside a paragraph away from its edges and merges same-speaker neighbours", () => {
    expect(splitParagraphAtTime([a, b], 1)).toEqual([
      { speaker: "A", start: 0, end: 1, text: "one" },
      { speaker: "A", start: 1, end: 2, text: "two" },
      { speaker: "A", start: 2, end: 3, text: "three" },
    ]);
    expect(splitParagraphAtTime([a], 0.05)).toBeNull();
    expect(mergeParagraphWithNext([a, b], 0)).toEqual([{ speaker: "A", start: 0, end: 3, text: "one two three" }]);
    expect(mergeParagraphWithNext([a, { ...b, speaker: "B" }], 0)).toBeNull();
    expect(mergeParagraphWithNext([a, b], 2)).toBeNull();
  });
});

describe("time in the text", () => {
  const ws = [w("a", 1.0, 1.4), w("b", 1.5, 2.0)];
  it.each([
    ["in the gap between two words", 1.45, 0.5],
    ["inside the first word", 1.2, 0.25],
    ["after the last word", 2.5, 1],
    ["before the block", 0.5, 0],
  ])("places a time %s", (_, t, frac) => {
    expect(textFraction(ws, t, 1.0, 2.0)).toBeCloseTo(frac, 6);
  });

  it("picks the first block holding a time, else the last one started", () => {
    const blocks = buildEditorBlocks([para("A", [w("a", 0, 2)]), para("B", [w("b", 1, 3)]), para("C", [w("c", 5, 6)])], null);
    expect(blockIndexAtTime(blocks, 1.5)).toBe(0);
    expect(blockIndexAtTime(blocks, 4)).toBe(1);
    expect(blockIndexAtTime(blocks, NaN)).toBe(0);
  });
});
