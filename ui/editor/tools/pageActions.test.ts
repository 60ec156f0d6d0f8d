import { describe, expect, it, vi } from "vitest";
import type { WordJson } from "../../api/types";
import {
  applySpeakerParagraphs,
  autoNameChannels,
  confirmWordsInRange,
  createQaActions,
  mergeParagraphSpans,
  removeProofInRange,
  renameSpeaker,
  splitParagraphAt,
  type SpeakerParagraph,
} from "./pageActions";

const ZW = "\u200B";
const w = (word: string, start: number, end: number, extra: Partial<WordJson> = {}): WordJson => ({ word, start, end, ...extra });

/** Paragraphs as the page groups them: runs of equal trimmed speaker text, shown without the marker. */
const paragraphs = (words: WordJson[]): SpeakerParagraph[] => {
  const out: SpeakerParagraph[] = [];
  let key: string | null = null;
  for (const x of words) {
    const k = (x.speaker ?? "").trim();
    if (k !== key) out.push({ speaker: k.split(ZW).join("") || "SPEAKER", words: [x], start: x.start, end: x.end });
    else {
      out[out.length - 1].words.push(x);
      out[out.length - 1].end = x.end;
    }
    key = k;
  }
  return out;
};

describe("paragraph actions", () => {
  const words = [w("a", 0, 1, { speaker: "A" }), w("b", 1, 2, { speaker: "A" }), w("c", 2, 3, { speaker: "A" }), w("d", 3, 4, { speaker: "B" })];

  it("splits by marking the first word at or after the time, and not near an edge or outside", () => {
    const next = splitParagraphAt(words, paragraphs(words), 1.5)!;
    expect(next.map((x) => x.speaker)).toEqual(["A", "A", `A${ZW}`, "B"]);
    expect(paragraphs(next).map((p) => [p.speaker, p.words.length])).toEqual([
      ["A", 2],
      ["A", 1],
      ["B", 1],
    ]);
    for (const t of [0.05, 2.95, 10, 2.5]) expect(splitParagraphAt(words, paragraphs(words), t), String(t)).toBeNull();
  });

  it("merges two paragraphs of one speaker and applies the list back to the words", () => {
    const marked = [w("a", 0, 1, { speaker: "A" }), w("b", 1, 2, { speaker: `A${ZW}` }), w("c", 2, 3, { speaker: "B" })];
    const spans = mergeParagraphSpans(paragraphs(marked), 0)!;
    expect(spans).toEqual([
      { speaker: "A", start: 0, end: 2, text: "a b" },
      { speaker: "B", start: 2, end: 3, text: "c" },
    ]);
    expect(applySpeakerParagraphs(marked, spans).map((x) => x.speaker)).toEqual(["A", "A", "B"]);
    expect(mergeParagraphSpans(paragraphs(marked), 2)).toBeNull();
    expect(applySpeakerParagraphs(marked, [])).toBe(marked);
  });

  it("renames a speaker everywhere and in the channels labelled with it; a segment rename ignores out-of-range indices", () => {
    const list = [w("a", 0, 1, { speaker: "Judge", channel: 0 }), w("b", 1, 2, { speaker: " Judge ", channel: 1 }), w("c", 2, 3, { speaker: "Clerk" })];
    const all = renameSpeaker(list, [{ index: 0, label: "Judge" }, { index: 1, label: "Witness" }], { newLabel: " Clerk ", scope: "allChannel", originalLabel: "Judge" })!;
    expect(all.words.map((x) => x.speaker)).toEqual(["Clerk", "Clerk", "Clerk"]);
    expect(all.channels!.map((c) => c.label)).toEqual(["Clerk", "Witness"]);
    const seg = renameSpeaker(list, [], { newLabel: "X", scope: "segment", globalWordIndices: [1, 7, -1] })!;
    expect(seg.words.map((x) => x.speaker)).toEqual(["Judge", "X", "Clerk"]);
    expect(renameSpeaker(list, [], { newLabel: "  ", scope: "segment", globalWordIndices: [0] })).toBeNull();
  });

  it("names default-labelled channels after their suggestions and leaves named ones", () => {
    const next = autoNameChannels([{ index: 0, label: "Channel 1" }, { index: 1, label: "Witness" }, { index: 2, label: "" }], { 0: "Smith", 1: "Jones" });
    expect(next!.map((c) => c.label)).toEqual(["Smith", "Witness", ""]);
    expect(autoNameChannels([{ index: 0, label: "Smith" }], { 0: "Smith" })).toBeNull();
  });

  it("confirms every overlapping word with one time, and removes proofs of a range only", () => {
    const list = [w("a", 0, 1), w("b", 1, 2), w("c", 5, 6)];
    const now = new Date("2026-02-03T04:05:06.000Z");
    const confirmed = confirmWordsInRange(list, { start: 0.5, end: 1.5 }, now)!;
    expect(confirmed.map((x) => x.confirmedAt ?? null)).toEqual([now.toISOString(), now.toISOString(), null]);
    expect(confirmed[0].confirmedAs).toBe("manual");
    expect(confirmWordsInRange(list, { start: 2, end: 2 })).toBeNull();
    const cleared = removeProofInRange(confirmed, { start: 0, end: 1 });
    expect(cleared[0]).toEqual({ word: "a", start: 0, end: 1, confirmed: false });
    expect(cleared[1].confirmed).toBe(true);
  });
});

describe("Q&A conversion", () => {
  function rig(answer: Promise<string>) {
    let words = [w("before", 0, 1), w("is", 10, 11, { speaker: "A", channel: 2, confidence: 0.9 }), w("it", 11, 12, { speaker: "B" }), w("after", 20, 21)];
    const saveWords = vi.fn(async (next: WordJson[]) => {
      words = next;
    });
    const alert = vi.fn();
    const qa = createQaActions({
      formatAsQa: vi.fn(() => answer),
      getWords: () => words,
      saveWords,
      copyText: vi.fn(async () => {}),
      alert,
      transcriptId: () => "t1",
    });
    return { qa, saveWords, alert, get: () => words, set: (next: WordJson[]) => (words = next) };
  }

  it("lays the answer's lines over the selection with the first word's speaker and channel, keeping edits made meanwhile", async () => {
    let answer!: (s: string) => void;
    const r = rig(new Promise((res) => (answer = res)));
    const run = r.qa.convertSelectionToQa({ start: 9.5, end: 12 });
    // An edit elsewhere while the model answers: the words to replace are found again by identity.
    r.set([w("edited", 0, 1), ...r.get().slice(1)]);
    answer("Q: Is it?\nA: Yes.");
    expect(await run).toBe(true);
    const saved = r.saveWords.mock.calls[0][0];
    expect(saved.map((x) => x.word)).toEqual(["edited", "Q:", "Is", "it?", "A:", "Yes.", "after"]);
    expect(saved.slice(1, 6).every((x) => x.speaker === "A" && x.channel === 2 && x.start >= 10 && x.end <= 12 && x.end >= x.start)).toBe(true);
  });

  it("refuses a second run for the same range while one is busy, and reports a failure without changing words", async () => {
    let answer!: (s: string) => void;
    const r = rig(new Promise((res) => (answer = res)));
    const first = r.qa.convertSelectionToQa({ start: 9.5, end: 12 });
    expect(await r.qa.convertSelectionToQa({ start: 9.5, end: 12 })).toBe(false);
    answer("Q: x");
    await first;
    expect(r.saveWords).toHaveBeenCalledTimes(1);

    const failing = rig(Promise.reject(new Error("model down")));
    expect(await failing.qa.convertSelectionToQa({ start: 9.5, end: 12 })).toBe(false);
    expect(failing.alert).toHaveBeenCalledWith("model down");
    expect(failing.saveWords).not.toHaveBeenCalled();
  });

  it("refuses to write when the selected words were replaced meanwhile", async () => {
    let answer!: (s: string) => void;
    const r = rig(new Promise((res) => (answer = res)));
    const run = r.qa.convertSelectionToQa({ start: 9.5, end: 12 });
    r.set(r.get().map((x) => ({ ...x })));
    answer("Q: x");
    expect(await run).toBe(false);
    expect(r.saveWords).not.toHaveBeenCalled();
    expect(r.alert).toHaveBeenCalledTimes(1);
  });
});
