import { describe, expect, it } from "vitest";
import { spliceWords, wordKeyOf } from "../view/blocks";
import { committedWords } from "../view/ProofreadSegment";
import { mergeTokenOrigins } from "./timingAdapter";
import {
  buildSpeakerParagraphs,
  changedRun,
  firstWordsByChannel,
  keptFirstWordsByChannel,
  keepUnchangedWords,
  keepUnchangedWordsSteps,
  normalizeWordTimes,
  saveAroundEdit,
  saveAroundEditSteps,
  speakerLabelForWord,
  updateSpeakerParagraphs,
  wordsFromRawJson,
} from "./words";
import type { PageWord } from "./types";

const w = (word: string, start: number, end: number, extra: Partial<PageWord> = {}): PageWord => ({ word, start, end, ...extra });

describe("wordsFromRawJson", () => {
  it("reads words, segments with words and text-only segments, with segment defaults", () => {
    const raw = JSON.stringify([
      { start: 20, end: 21, speaker: "B", channel: 2, words: [{ word: "late", start: 20.1, end: 20.5 }, { text: " own ", speaker: "C", channel: 1 }] },
      { text: "one two three four", start: 10, end: 12, speaker: "A", channel: 0 },
      { word: "first", start: 1, end: 1.5, score: 0.8, confirmed: true, confirmedAs: "manual", tokenOrigin: "bogus" },
      { word: "  ", start: 2, end: 3 },
      42,
    ]);
    const words = wordsFromRawJson(raw);
    expect(words.map((x) => x.word)).toEqual(["first", "one", "two", "three", "four", "own", "late"]);
    expect(words[0]).toMatchObject({ confidence: 0.8, confirmed: true, confirmedAs: "manual", punctuation: "", isFiller: false });
    expect(words[0].tokenOrigin).toBeUndefined();
    expect(words.slice(1, 5).map((x) => [x.start, x.end])).toEqual([
      [10, 10.5],
      [10.5, 11],
      [11, 11.5],
      [11.5, 12],
    ]);
    expect(words[1]).toEqual({ word: "one", start: 10, end: 10.5, speaker: "A", channel: 0 });
    expect(words[6]).toMatchObject({ speaker: "B", channel: 2, start: 20.1 });
    // A word without times takes the segment's span; its own speaker and channel win.
    expect(words[5]).toMatchObject({ speaker: "C", channel: 1, start: 20, end: 21 });
  });

  it.each([[""], ["not json"], ['{"words":[]}'], [null]])("gives no words for %j", (raw) => {
    expect(wordsFromRawJson(raw as string | null)).toEqual([]);
  });
});

describe("normalizeWordTimes", () => {
  it("spreads untimed words between their neighbours and gives trailing ones the average", () => {
    const out = normalizeWordTimes([w("a", 0, 1), w("b", NaN, NaN), w("c", NaN, NaN), w("d", 3, 4), w("e", NaN, NaN)]);
    // Only the filled words are polished; the timed ones keep their stored times.
    expect(out[0]).toMatchObject({ start: 0, end: 1 });
    expect(out[3]).toMatchObject({ start: 3, end: 4 });
    expect(out[1].start).toBeGreaterThanOrEqual(1);
    expect(out[2].end).toBeLessThanOrEqual(3);
    expect(out[1].end).toBeLessThanOrEqual(out[2].start + 1e-9);
    expect(out[4].start).toBeGreaterThanOrEqual(4);
    expect(out[4].end).toBeGreaterThan(out[4].start);
  });

  it("keeps the times of words the last save already holds and never starts below 0", () => {
    const saved = [w("keep", 0.5, 0.9), w("also", 1, 1.2)];
    const edited = [w("new", -0.3, 0.2), w("keep", 0.5, 0.9), w("also", 1, 1.2)];
    const out = normalizeWordTimes(edited, saved);
    expect(out[1]).toMatchObject({ start: 0.5, end: 0.9 });
    expect(out[2]).toMatchObject({ start: 1, end: 1.2 });
    for (const x of out) {
      expect(x.start).toBeGreaterThanOrEqual(0);
      expect(x.end).toBeGreaterThanOrEqual(x.start);
    }
  });

  it("gives a list without any timed word 0.35 s per word from 0 before polishing", () => {
    const out = normalizeWordTimes([w("x", NaN, NaN), w("y", NaN, NaN)]);
    expect(out[0].start).toBeGreaterThanOrEqual(0);
    expect(out[1].end).toBeGreaterThan(0.5);
    expect(out[1].end).toBeLessThan(0.9);
  });
});

describe("keepUnchangedWords", () => {
  it("keeps the very records a save left as they were, and the paragraph keys of those it changed", () => {
    const before = [w("a", 0, 1, { speaker: "A" }), w("bee", 1, 1.1, { speaker: "A" }), w("c", 2, 3, { speaker: "B", confirmed: true })];
    const keys = before.map(wordKeyOf);
    // The second word's times were repaired; the third gained a field; the first came back equal.
    const after = normalizeWordTimes(before.map((x) => ({ ...x })));
    after[1] = { ...after[1], end: 1.5 };
    after[2] = { ...after[2], tokenOrigin: "user" };
    const kept = keepUnchangedWords(before, after);
    expect(kept[0]).toBe(before[0]);
    expect(kept[1]).not.toBe(before[1]);
    expect(kept[1]).toEqual({ ...before[1], end: 1.5 });
    expect(kept[2]).toEqual({ ...before[2], tokenOrigin: "user" });
    expect(kept.map(wordKeyOf)).toEqual(keys);
    // A list of another length is not a repair of the same words: it is taken as it is.
    const other = [w("a", 0, 1)];
    expect(keepUnchangedWords(before, other)).toBe(other);
    // A save that changed nothing hands back the list it was given.
    expect(keepUnchangedWords(before, before.map((x) => ({ ...x })))).toBe(before);
  });

  it("taken a slice at a time, keeps the same records and keys, a change far down included", () => {
    const before = Array.from({ length: 25 }, (_, i) => w(`w${i}`, i, i + 0.5, { speaker: "A" }));
    const keys = before.map(wordKeyOf);
    const cases: [string, PageWord[]][] = [
      ["nothing changed", before.map((x) => ({ ...x }))],
      ["the last word retimed", before.map((x, i) => (i === 24 ? { ...x, end: 24.7 } : { ...x }))],
      ["a word on a slice's edge gained a field", before.map((x, i) => (i === 10 ? { ...x, tokenOrigin: "user" as const } : { ...x }))],
    ];
    for (const [name, after] of cases) {
      const steps = keepUnchangedWordsSteps(before, after, 5);
      let r = steps.next();
      let yields = 0;
      for (; !r.done; r = steps.next()) yields++;
      expect(yields, name).toBe(4);
      const straight = keepUnchangedWords(before, after);
      expect(r.value, name).toEqual(straight);
      expect(r.value.map((x, i) => x === before[i]), name).toEqual(straight.map((x, i) => x === before[i]));
      expect(r.value === before, name).toBe(straight === before);
      expect(r.value.map(wordKeyOf), name).toEqual(keys);
    }
  });
});

describe("speaker paragraphs", () => {
  it("joins speakers that differ only by spaces and splits at the marker", () => {
    const words = [w("a", 0, 1, { speaker: "Ann" }), w("b", 1, 2, { speaker: " Ann " }), w("c", 2, 3, { speaker: "Ann\u200B" }), w("d", 3, 4, { speaker: "Bob", channel: 1 })];
    const config = [{ index: 1, label: "Counsel", path: "", enabled: true, volume: 1 }];
    const paras = buildSpeakerParagraphs(words, (x) => speakerLabelForWord(x, config));
    expect(paras.map((p) => [p.speaker, p.words.length, p.start, p.end])).toEqual([
      ["Ann", 2, 0, 2],
      ["Ann", 1, 2, 3],
      ["Counsel", 1, 3, 4],
    ]);
    expect(speakerLabelForWord(w("z", 0, 1, { speaker: "\u200B " }), [])).toBe("SPEAKER");
  });

  it("splits runs of the same speaker text where the speaker changes, words without one included", () => {
    const ann = "Ann";
    const words = [w("a", 0, 1, { speaker: ann }), w("b", 1, 2, { speaker: ann }), w("c", 2, 3), w("d", 3, 4), w("e", 4, 5, { speaker: ann }), w("f", 5, 6, { speaker: "" })];
    const paras = buildSpeakerParagraphs(words, (x) => String(x.speaker ?? "-"));
    expect(paras.map((p) => [p.speaker, p.words.map((x) => x.word).join("")])).toEqual([
      ["Ann", "ab"],
      ["-", "cd"],
      ["Ann", "e"],
      ["", "f"],
    ]);
  });
});

describe("firstWordsByChannel", () => {
  // What sorting each channel's words by start (a stable sort) and taking the first ones gives.
  const bySorting = (words: PageWord[], count: number) => {
    const out: Record<number, { text: string; start: number }> = {};
    for (const ch of [...new Set(words.map((x) => x.channel).filter((c) => typeof c === "number"))] as number[]) {
      const first = words.filter((x) => x.channel === ch).sort((a, b) => a.start - b.start).slice(0, count);
      out[ch] = { text: first.map((x) => x.word).join(" "), start: first[0].start };
    }
    return out;
  };
  it.each([
    ["in time order", [0, 1, 2, 3, 4, 5].map((i) => w(`w${i}`, i, i + 0.5, { channel: i % 2 }))],
    ["out of order, with words starting together", [5, 1, 3, 1, 0, 3, 2, 1].map((t, i) => w(`w${i}`, t, t + 0.5, { channel: i % 3 === 0 ? 1 : 0 }))],
    ["with words of no channel", [w("a", 2, 3, { channel: 0 }), w("b", 0, 1), w("c", 1, 2, { channel: 0 })]],
  ])("takes each channel's first words by start, %s", (_what, words) => {
    for (const count of [1, 2, 3, 8]) expect(firstWordsByChannel(words, count)).toEqual(bySorting(words, count));
  });
});

describe("updateSpeakerParagraphs", () => {
  // A small list of words with runs of speakers, edited the ways the page edits it: words replaced
  // by new records, inserted, removed, given another speaker, at the start, middle and end.
  const speakers = ["A", "B", " A ", "C"];
  const make = (n: number, seed: number) => {
    let x = seed;
    const rnd = () => ((x = (x * 1103515245 + 12345) % 2147483648) / 2147483648);
    const out: PageWord[] = [];
    let sp = 0;
    for (let i = 0; i < n; i++) {
      if (rnd() < 0.15) sp = (sp + 1 + Math.floor(rnd() * 3)) % speakers.length;
      out.push(w(`w${i}`, i, i + 0.5, { speaker: speakers[sp], channel: sp }));
    }
    return { words: out, rnd };
  };
  const labelOf = (x: PageWord) => String(x.speaker ?? "").trim();
  const shape = (ps: { speaker: string; words: PageWord[]; start: number; end: number }[]) =>
    ps.map((p) => ({ speaker: p.speaker, start: p.start, end: p.end, words: p.words }));

  it("gives what a fresh build gives after any edit", () => {
    for (let seed = 1; seed <= 300; seed++) {
      const { words, rnd } = make(5 + (seed % 40), seed);
      const before = buildSpeakerParagraphs(words, labelOf);
      const at = Math.floor(rnd() * words.length);
      const count = Math.floor(rnd() * 4);
      const next = [...words];
      const kind = seed % 4;
      if (kind === 0) next.splice(at, count, ...Array.from({ length: count + 1 }, (_, k) => w(`n${k}`, at + k, at + k + 0.4, { speaker: words[at].speaker })));
      else if (kind === 1) next.splice(at, Math.max(1, count));
      else if (kind === 2) next.splice(at, 0, w("ins", at, at + 0.1, { speaker: speakers[seed % speakers.length] }));
      else next.splice(at, 1, { ...words[at], speaker: speakers[(seed + 1) % speakers.length] });
      const got = updateSpeakerParagraphs({ words, labelOf, paragraphs: before }, next, labelOf);
      expect(shape(got), `seed ${seed}`).toEqual(shape(buildSpeakerParagraphs(next, labelOf)));
    }
  });

  it("builds only the paragraphs around a one-word edit in a long list", () => {
    const { words } = make(6000, 7);
    const before = buildSpeakerParagraphs(words, labelOf);
    const mid = 3000;
    const next = [...words];
    next[mid] = { ...words[mid], word: "edited" };
    const got = updateSpeakerParagraphs({ words, labelOf, paragraphs: before }, next, labelOf);
    expect(shape(got)).toEqual(shape(buildSpeakerParagraphs(next, labelOf)));
    const changed = got.filter((p, k) => p !== before[k]);
    expect(got).toHaveLength(before.length);
    // The edited word's paragraph and, at most, the one before it.
    expect(changed.length).toBeGreaterThanOrEqual(1);
    expect(changed.length).toBeLessThanOrEqual(2);
    expect(changed.some((p) => p.words.includes(next[mid]))).toBe(true);
    // The same words give the same list; other labels build afresh.
    expect(updateSpeakerParagraphs({ words: next, labelOf, paragraphs: got }, next, labelOf)).toBe(got);
    const other = (x: PageWord) => `${labelOf(x)}!`;
    expect(updateSpeakerParagraphs({ words: next, labelOf, paragraphs: got }, next, other)[0]).not.toBe(got[0]);
  });
});

describe("keptFirstWordsByChannel", () => {
  const list = () => Array.from({ length: 40 }, (_, i) => w(`w${i}`, i, i + 0.5, { channel: i % 2 }));
  it.each([
    ["a retyped word the answer was not taken from", (ws: PageWord[]) => (ws[30] = { ...ws[30], word: "x" }), true],
    ["a retyped first word", (ws: PageWord[]) => (ws[2] = { ...ws[2], word: "x" }), false],
    ["a retimed late word that comes first", (ws: PageWord[]) => (ws[31] = { ...ws[31], start: -1 }), false],
    ["a late word moved to another channel", (ws: PageWord[]) => (ws[31] = { ...ws[31], channel: 5 }), false],
    ["a late word removed", (ws: PageWord[]) => ws.splice(35, 1), true],
    ["a first word removed", (ws: PageWord[]) => ws.splice(3, 1), false],
    ["a word put in first", (ws: PageWord[]) => ws.splice(0, 0, w("new", -1, 0, { channel: 1 })), false],
    ["a word of a new channel put in", (ws: PageWord[]) => ws.splice(20, 0, w("new", 20, 20.2, { channel: 7 })), false],
  ])("after %s: the answer a fresh pass gives, kept as the same object when it cannot differ", (_, edit, kept) => {
    const before = list();
    const prev = keptFirstWordsByChannel(null, before);
    expect(prev.out).toEqual(firstWordsByChannel(before));
    const next = [...before];
    edit(next);
    const got = keptFirstWordsByChannel(prev, next);
    expect(got.out).toEqual(firstWordsByChannel(next));
    expect(got.out === prev.out).toBe(kept);
  });
});

describe("a block's edit and its save, from the run the edit noted", () => {
  // A transcript of four channels in paragraphs of 12 words, as the page holds it after loading, and
  // the edits a block's commit makes, at the first, a middle and the last paragraph.
  // Words with gaps between them, and words that touch (a polished word meets its neighbours).
  const loaded = (touching: boolean) =>
    normalizeWordTimes(
      Array.from({ length: 240 }, (_, i) => {
        const p = Math.floor(i / 12);
        const end = i * 0.5 + (touching ? 0.5 : 0.4);
        return w(["the", "witness", "said", "that"][i % 4], i * 0.5, end, { speaker: `S${p % 4}`, channel: p % 4, tokenOrigin: "whisperx" });
      }),
    );
  const labelOf = (x: PageWord) => speakerLabelForWord(x, []);
  const textOf = (ws: readonly PageWord[]) => ws.map((x) => x.word);
  const edits: [string, (ws: string[]) => string[], string?][] = [
    ["a word retyped", (ws) => ws.map((x, i) => (i === 1 ? "heard" : x))],
    ["a word put in", (ws) => [...ws.slice(0, 3), "quite", ...ws.slice(3)]],
    ["a word taken out", (ws) => ws.filter((_, i) => i !== 5)],
    ["the first word taken out", (ws) => ws.slice(1)],
    ["the last word retyped", (ws) => [...ws.slice(0, -1), "Tuesday"]],
    ["every word taken out", () => []],
    ["the speaker changed", (ws) => ws, "Counsel"],
  ];
  const blocksAt = [0, 9, 19];
  const shape = (ps: { speaker: string; words: PageWord[]; start: number; end: number }[]) =>
    ps.map((p) => ({ speaker: p.speaker, start: p.start, end: p.end, words: p.words }));
  const cases = edits.flatMap(([name, edit, speaker]) =>
    blocksAt.flatMap((b) => [false, true].map((touching) => [`${name} in paragraph ${b}${touching ? ", words touching" : ""}`, b, edit, speaker, touching] as const)),
  );

  it.each(cases)("gives what the whole lists give: %s", (_name, b, edit, speaker, touching) => {
    const words = loaded(touching);
    const paragraphs = buildSpeakerParagraphs(words, labelOf);
    const firsts = keptFirstWordsByChannel(null, words);
    const block = paragraphs[b].words;
    const next = committedWords(edit(textOf(block)).join(" "), block, speaker ?? paragraphs[b].speaker, true);
    const list = spliceWords(words, block, next)!;
    // The very list a splice of the whole list by identity makes.
    expect(list).toEqual([...words.slice(0, b * 12), ...next, ...words.slice(b * 12 + 12)]);
    // The run noted holds every record that differs (what going through both lists finds).
    const noted = changedRun(words, list)!;
    const found = changedRun([...words], list)!;
    expect(noted.from).toBeLessThanOrEqual(found.from);
    expect(noted.oldTo).toBeGreaterThanOrEqual(found.oldTo);
    expect(noted.oldTo - noted.nextTo).toBe(found.oldTo - found.nextTo);
    const edited = updateSpeakerParagraphs({ words, labelOf, paragraphs }, list, labelOf);
    expect(shape(edited)).toEqual(shape(buildSpeakerParagraphs(list, labelOf)));
    const firstsEdited = keptFirstWordsByChannel(firsts, list);
    expect(firstsEdited.out).toEqual(firstWordsByChannel(list));
    // The save: repaired against the last save, origins carried, unchanged records kept, the
    // whole list or the words around the edit alone, to the very same records.
    const whole = keepUnchangedWords(list, mergeTokenOrigins(words, normalizeWordTimes(list, words)));
    const merged = saveAroundEdit(list, words)!;
    expect(merged).not.toBeNull();
    expect(merged).toEqual(whole);
    expect(merged.map((x, i) => x === list[i])).toEqual(whole.map((x, i) => x === list[i]));
    expect(merged === list).toBe(whole === list);
    const saved = updateSpeakerParagraphs({ words: list, labelOf, paragraphs: edited }, merged, labelOf);
    expect(shape(saved)).toEqual(shape(buildSpeakerParagraphs(merged, labelOf)));
    expect(keptFirstWordsByChannel(firstsEdited, merged).out).toEqual(firstWordsByChannel(merged));
    // Paragraphs away from the edit stay the very same objects.
    if (b > 1) expect(saved[0]).toBe(paragraphs[0]);
    if (b < 18) expect(saved[saved.length - 1]).toBe(paragraphs[paragraphs.length - 1]);
  });
});

describe("keptFirstWordsByChannel after any edit", () => {
  it("gives what a fresh pass gives, edits of the first words and of late ones alike", () => {
    for (let seed = 1; seed <= 400; seed++) {
      let x = seed;
      const rnd = () => (x = (x * 1103515245 + 12345) % 2147483648) / 2147483648;
      // Channels of few words and of many, words starting together, words of no channel.
      const words = Array.from({ length: 10 + (seed % 50) }, (_, i) =>
        w(`w${i}`, Math.floor(rnd() * 20), 30, rnd() < 0.1 ? {} : { channel: Math.floor(rnd() * (1 + (seed % 4))) }),
      );
      const prev = keptFirstWordsByChannel(null, words);
      const at = Math.floor(rnd() * words.length);
      const gone = Math.floor(rnd() * 4);
      const came = Array.from({ length: Math.floor(rnd() * 4) }, (_, k) =>
        w(`n${k}`, Math.floor(rnd() * 20), 30, { channel: Math.floor(rnd() * 5) }),
      );
      const next = [...words];
      next.splice(at, gone, ...came);
      // With the run noted (a block's splice) and found by going through both lists.
      const spliced = gone > 0 ? spliceWords(words, words.slice(at, at + gone), came) : null;
      for (const list of spliced && came.length > 0 ? [next, spliced] : [next]) {
        expect(keptFirstWordsByChannel(prev, list).out, `seed ${seed}`).toEqual(firstWordsByChannel(list));
      }
    }
  });
});

describe("saveAroundEdit", () => {
  const saved = () => normalizeWordTimes(Array.from({ length: 400 }, (_, i) => w(`w${i % 7}`, i, i + 0.6, { speaker: "A" })));
  const retype = (words: PageWord[], at: number) => spliceWords(words, [words[at]], [{ ...words[at], word: "heard" }])!;
  it.each([
    ["two words far from the edit overlap", (ws: PageWord[]) => ws.map((x, i) => (i === 300 ? { ...x, start: ws[299].end - 0.2 } : x))],
    ["a word far from the edit has no length", (ws: PageWord[]) => ws.map((x, i) => (i === 350 ? { ...x, end: x.start } : x))],
    ["a word far from the edit has no times", (ws: PageWord[]) => ws.map((x, i) => (i === 20 ? { ...x, start: NaN } : x))],
  ])("leaves the save to the whole list when %s", (_what, spoil) => {
    const words = spoil(saved());
    expect(saveAroundEdit(retype(words, 150), words)).toBeNull();
  });

  it("looks through the words a slice per step, to what it gives in one go", () => {
    const words = saved();
    const overlapping = words.map((x, i) => (i === 300 ? { ...x, start: words[299].end - 0.2 } : x));
    // The list and the last save → the steps a look of 50 words per step takes.
    const cases: [PageWord[], PageWord[], number][] = [
      [retype(words, 150), words, 7],
      [retype(overlapping, 150), overlapping, 6],
    ];
    for (const [list, reference, yields] of cases) {
      const steps = saveAroundEditSteps(list, reference, 50);
      let taken = 0;
      let r = steps.next();
      for (; !r.done; r = steps.next()) taken++;
      expect(taken).toBe(yields);
      expect(r.value).toEqual(saveAroundEdit(list, reference));
    }
  });

  it("repairs a list the edit did not make from the last save as a whole", () => {
    const words = saved();
    const list = retype(words, 150);
    expect(saveAroundEdit(list, [...words])).toBeNull();
    expect(saveAroundEdit([...list], words)).toBeNull();
    expect(saveAroundEdit(list, words)).not.toBeNull();
  });
});
