import { describe, expect, it } from "vitest";
import {
  distributeTokenTimes,
  inferTokenOrigins,
  joinWordText,
  polishWordDurations,
  resolveWordOverlaps,
  retimeEditedText,
  retimeLinesOverRange,
  roundWordTimes,
  tokenizeText,
  whitespaceTokenSpans,
  wordsInTimeRange,
} from "./retime";
import type { WordJson } from "./words";

const w = (word: string, start: number, end: number, extra: Partial<WordJson> = {}): WordJson =>
  ({ word, start, end, ...extra }) as WordJson;
const wx = (word: string, start: number, end: number, extra: Partial<WordJson> = {}) =>
  w(word, start, end, { tokenOrigin: "whisperx", ...extra });
const spans = (words: WordJson[]) => words.map((x) => [x.word, x.start, x.end, x.tokenOrigin]);

describe("tokenizeText and character spans", () => {
  it.each([
    ["  a\u00a0b\tc\u3000d\ufeff ", ["a", "b", "c", "d"]],
    ["x\u200By z", ["x\u200By", "z"]],
    ["hello, world.", ["hello,", "world."]],
    [" \n\u2028 ", []],
  ])("%j", (text, tokens) => {
    expect(tokenizeText(text)).toEqual(tokens);
  });

  it("gives UTF-16 offsets of non-blank runs and joins words with single spaces", () => {
    expect(whitespaceTokenSpans(" ab  \u{1F600}c ")).toEqual([
      { start: 1, end: 3 },
      { start: 5, end: 8 },
    ]);
    expect(joinWordText([w(" a", 0, 1), w("b ", 1, 2)])).toBe(" a b ");
  });
});

describe("retimeEditedText", () => {
  const car = [wx("I", 0.5, 0.6), wx("saw", 0.6, 0.9), wx("the", 0.9, 1.0), wx("car", 1.0, 1.5)];

  it.each<[string, string, WordJson[], unknown[]]>([
    ["one word split", "can not", [wx("cannot", 1.0, 1.6)], [["can", 1.0, 1.3, "whisperx"], ["not", 1.3, 1.6, "whisperx"]]],
    ["one word replaced", "their", [wx("there", 2.0, 2.2)], [["their", 2.0, 2.2, "user"]]],
    [
      "word swapped",
      "I saw a car",
      car,
      [["I", 0.5, 0.625, "whisperx"], ["saw", 0.625, 1.0, "whisperx"], ["a", 1.0, 1.125, "user"], ["car", 1.125, 1.5, "whisperx"]],
    ],
    ["no old words", "hello world", [], [["hello", 0, 0.175, "user"], ["world", 0.175, 0.35, "user"]]],
    [
      "whitespace-only change is not polished",
      "I  saw\nthe car",
      car,
      [["I", 0.5, 0.6, "whisperx"], ["saw", 0.6, 0.9, "whisperx"], ["the", 0.9, 1.2, "whisperx"], ["car", 1.2, 1.5, "whisperx"]],
    ],
  ])("%s", (_name, text, old, expected) => {
    expect(spans(retimeEditedText(text, old))).toEqual(expected);
  });

  it("adding a word spreads all words by length, every one the user's", () => {
    const out = retimeEditedText("I saw the red car", car, { polish: false });
    expect(out.map((x) => x.tokenOrigin)).toEqual(["user", "user", "user", "user", "user"]);
    expect(out[0].start).toBe(0.5);
    expect(out[4].end).toBe(1.5);
    const lengths = out.map((x) => x.end - x.start);
    expect(lengths[1] / lengths[0]).toBeCloseTo(3, 2);
    expect(retimeEditedText("I saw the red car", car).every((x) => x.end > x.start)).toBe(true);
  });

  it("blank text removes the words", () => {
    expect(retimeEditedText(" \n ", car)).toEqual([]);
  });

  it("grouping the same text differently pools the origins", () => {
    const old = [w("", 0, 0.1), wx("good", 0.1, 0.5), wx("morning", 0.5, 1.0)];
    expect(retimeEditedText("good morning", old).map((x) => x.tokenOrigin)).toEqual(["whisperx", "whisperx"]);
    old[0] = w("", 0, 0.1, { tokenOrigin: "llm" });
    expect(retimeEditedText("good morning", old).map((x) => x.tokenOrigin)).toEqual([undefined, undefined]);
  });

  it("many tokens over a short word share the span evenly and never run backwards", () => {
    const old = [wx("x", 3.0, 3.2)];
    const raw = retimeEditedText("ab cd ef gh ij kl", old, { polish: false });
    expect(raw).toHaveLength(6);
    for (const x of raw) expect(x.end - x.start).toBeCloseTo(0.2 / 6, 2);
    expect(raw[5].end).toBe(3.2);
    for (const x of retimeEditedText("ab cd ef gh ij kl", old)) expect(x.end).toBeGreaterThan(x.start);
  });

  it("speaker override applies to every word, and to the template of an empty paragraph", () => {
    expect(retimeEditedText("a b", [], { speakerOverride: "JUDGE" }).map((x) => x.speaker)).toEqual(["JUDGE", "JUDGE"]);
    expect(retimeEditedText("a b", [w("a", 0, 1, { speaker: "X" })], { speakerOverride: "Y" }).map((x) => x.speaker)).toEqual([
      "Y",
      "Y",
    ]);
  });

  it("leaves its input unchanged", () => {
    const old = car.map((x) => ({ ...x }));
    retimeEditedText("I saw a red car", old);
    expect(old).toEqual(car);
  });
});

describe("fields of new tokens", () => {
  const heard = { confirmed: true, confirmedAt: "2026-01-01T00:00:00Z", confirmedAs: "manual" as const };
  it("counts match: position-wise; a changed token keeps speaker, channel, confidence but not confirmation", () => {
    const old = [wx("good", 0, 1, { speaker: "A", channel: 1, confidence: 0.9, ...heard }), wx("day", 1, 2, { speaker: "B", channel: 2, confidence: 0.3, ...heard })];
    const [a, b] = retimeEditedText("good night", old);
    expect(a).toMatchObject({ speaker: "A", channel: 1, confidence: 0.9, confirmed: true, confirmedAs: "manual" });
    expect(b).toMatchObject({ speaker: "B", channel: 2, confidence: 0.3 });
    expect(b.confirmed).toBeUndefined();
    expect(b.confirmedAt).toBeUndefined();
    expect(b.confirmedAs).toBeUndefined();
  });

  it("counts differ: aligned by text; an inserted token takes the fields of the old word in its place", () => {
    const old = [
      wx("one", 0, 1, { channel: 0, confidence: 0.1 }),
      wx("two", 1, 2, { channel: 1, confidence: 0.2, ...heard }),
      wx("three", 2, 3, { channel: 2, confidence: 0.3, ...heard }),
    ];
    const out = retimeEditedText("one new two three", old);
    expect(out.map((x) => [x.word, x.channel, x.confidence, x.confirmed])).toEqual([
      ["one", 0, 0.1, undefined],
      ["new", 1, 0.2, undefined],
      ["two", 1, 0.2, true],
      ["three", 2, 0.3, true],
    ]);
    const deleted = retimeEditedText("one three", old);
    expect(deleted.map((x) => [x.word, x.channel, x.confirmed])).toEqual([
      ["one", 0, undefined],
      ["three", 2, true],
    ]);
  });
});

describe("inferTokenOrigins", () => {
  it.each<[string, WordJson[], string[], unknown[]]>([
    ["no tokens", [wx("a", 0, 1)], [], []],
    ["equal counts, zero-width space ignored, absent stays absent", [wx("a\u200B", 0, 1), w("b", 1, 2)], ["a", "b"], ["whisperx", undefined]],
    ["merge of mixed origins", [wx("a", 0, 1), w("b", 1, 2, { tokenOrigin: "llm" })], ["a b"], ["user"]],
    ["merge without origins", [w("a", 0, 1), w("b", 1, 2)], ["a b"], [undefined]],
    ["split glued", [w("ab", 0, 1, { tokenOrigin: "llm" })], ["a", "b"], ["llm", "llm"]],
    ["split of unknown origin", [w("ab", 0, 1, { tokenOrigin: "odd" as never })], ["a", "b"], [undefined, undefined]],
    ["split different", [wx("ab", 0, 1)], ["a", "c"], ["user", "user"]],
    ["regroup, no known origin", [w("a", 0, 1), w("b", 1, 2), wx("c", 2, 3, { tokenOrigin: "llm" }), w("d", 3, 4, { tokenOrigin: "user" })], ["a b", "c d"], [undefined, undefined]],
    ["other", [wx("a", 0, 1), wx("b", 1, 2)], ["x", "y", "z"], ["user", "user", "user"]],
  ])("%s", (_n, old, tokens, expected) => {
    expect(inferTokenOrigins(old, tokens)).toEqual(expected);
  });
});

describe("distributeTokenTimes", () => {
  it("copies the template but not its origin; a template that ends before it starts gets the smallest share", () => {
    const [only] = distributeTokenTimes([w("q", 2, 2.5, { speaker: "S", tokenOrigin: "llm" })], ["z"]);
    expect(only).toMatchObject({ word: "z", start: 2, end: 2.5, speaker: "S", tokenOrigin: "user" });
    const backwards = distributeTokenTimes([w("q", 2, 1)], ["a", "b"]);
    for (const x of backwards) expect(x.end).toBeGreaterThan(x.start);
    expect(distributeTokenTimes([], ["a"])).toEqual([{ word: "a", start: 0, end: 0.35, tokenOrigin: "user" }]);
  });
});

describe("polishing and overlaps", () => {
  it("resolves overlaps at the midpoint and lengthens empty words", () => {
    const list = [w("a", 0, 1.2), w("b", 1.0, 1.0)];
    resolveWordOverlaps(list);
    expect(list.map((x) => [x.start, x.end])).toEqual([
      [0, 1.1],
      [1.1, 1.1 + 0.04],
    ]);
  });

  it("keeps bounds: empty list as is, no word over 3.5 s, no negative start, no word ending before it starts", () => {
    const empty: WordJson[] = [];
    expect(polishWordDurations(empty)).toBe(empty);
    const list = [w("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0, 0.05), w("b", NaN, NaN), w("c", 5, 20)];
    const out = polishWordDurations(list, 1);
    for (const x of out) {
      expect(x.start).toBeGreaterThanOrEqual(0);
      expect(x.end).toBeGreaterThan(x.start);
      expect(x.end - x.start).toBeLessThanOrEqual(3.5 + 1e-9);
    }
    expect(list[1].start).toBeNaN();
  });

  it("counts a duration the repair set to start + 0.04 s in the rate window, wherever the word starts", () => {
    for (const start of [1, 10, 12.34]) {
      // A lone one-letter word: when its own 0.04 s counts, the rate is 0.04 s a letter and it stays.
      const [x] = polishWordDurations([w("a", start, NaN)]);
      expect(x.end - x.start).toBeCloseTo(0.04, 9);
    }
  });

  it.each([0, 1, 3.0, 10, 12.34])("six two-letter tokens over one 0.2-s word starting at %s leave the last at least 0.04 s long", (start) => {
    const out = retimeEditedText("ab cd ef gh ij kl", [wx("x", start, start + 0.2)]);
    expect(out).toHaveLength(6);
    const last = out[5];
    expect(last.end - last.start).toBeGreaterThanOrEqual(0.04 - 1e-9);
    for (let i = 1; i < out.length; i++) expect(out[i].start).toBeGreaterThanOrEqual(out[i - 1].end - 1e-9);
  });

  it("a filter leaves rejected words where they were", () => {
    const list = [w("a", 0, 0.9), w("bb", 1, 1.05), w("c", 2, 2.1)];
    const out = polishWordDurations(list, 0.5, (_x, i) => i === 1);
    expect(out[0]).toEqual(list[0]);
    expect(out[2]).toEqual(list[2]);
    expect(out[1].end - out[1].start).not.toBeCloseTo(0.05, 3);
  });

  it("rounds to the millisecond, halves up, non-numbers to 0", () => {
    expect(roundWordTimes([w("a", 1.0005, 2.00049), w("b", NaN, Infinity)]).map((x) => [x.start, x.end])).toEqual([
      [1.001, 2.0],
      [0, 0],
    ]);
  });
});

describe("ranges", () => {
  const list = [w("a", 0, 1), w("b", 1, 2), w("c", 2, 3), w("d", NaN, 4)];
  it.each<[number, number, number, number]>([
    [1, 1, 0, -1],
    [1, 2.5, 1, 2],
    [3, 5, 0, -1],
    [0.5, 10, 0, 2],
  ])("wordsInTimeRange %d..%d", (a, b, si, ei) => {
    const r = wordsInTimeRange(list, a, b);
    expect([r.startIndex, r.endIndex]).toEqual([si, ei]);
    expect(r.words).toEqual(ei < 0 ? [] : list.slice(si, ei + 1));
  });

  it("lays question and answer lines over their range", () => {
    const out = retimeLinesOverRange("Q: Where were you?\n  \nA: At home.\n", 10, 20, w("", 0, 1, { speaker: "S", channel: 2, confidence: 0.5, confirmed: true }));
    expect(out.map((x) => x.word)).toEqual(["Q:", "Where", "were", "you?", "A:", "At", "home."]);
    expect(out.every((x) => x.tokenOrigin === "user" && x.speaker === "S" && x.channel === 2 && x.confirmed === undefined)).toBe(true);
    expect(out[3].end).toBeCloseTo(10 + (10 * 18) / 29, 9);
    expect(out[4].start).toBe(out[3].end);
    expect(out[6].end).toBe(20);
    expect(retimeLinesOverRange(" \n", 0, 1)).toEqual([]);
  });
});
