// The listen trail, the waveform window of visible rows and the speaker helpers.
import { describe, expect, it } from "vitest";
import { listenTrailStep, waveformWindow, type TrailState } from "./following";
import { displaySpeakerLabel, nextSegmentStartWithin } from "./speakers";
import { committedWords } from "./ProofreadSegment";
import type { WordJson } from "./types";

const w = (word: string, start: number, end: number, extra: Partial<WordJson> = {}): WordJson => ({ word, start, end, ...extra });

function play(state: TrailState, words: WordJson[], from: number, to: number, step = 0.1) {
  let list = words;
  for (let t = from; t <= to + 1e-9; t += step) {
    const next = listenTrailStep(state, Math.round(t * 1000) / 1000, true, true, list, () => "now");
    if (next) list = next;
  }
  return list;
}

describe("listen trail", () => {
  it("confirms a word one second after its end during continuous playback, never before", () => {
    const words = [w("a", 1, 2), w("b", 2, 2.5), w("c", NaN, NaN)];
    const state: TrailState = { previous: 0, mark: 0 };
    let list = play(state, words, 0.1, 2.9);
    expect(list.map((x) => !!x.confirmed)).toEqual([false, false, false]);
    list = play(state, list, 3.0, 3.0);
    expect(list[0]).toMatchObject({ confirmed: true, confirmedAs: "auto", confirmedAt: "now" });
    list = play(state, list, 3.1, 4.0);
    expect(list.map((x) => !!x.confirmed)).toEqual([true, true, false]);
  });

  it("confirms nothing across a jump, a step back or while paused", () => {
    const words = [w("a", 1, 2)];
    const jump: TrailState = { previous: 0.5, mark: 0.5 };
    expect(listenTrailStep(jump, 3.5, true, true, words)).toBeNull();
    expect(jump.mark).toBe(3.5);
    expect(listenTrailStep(jump, 3.6, true, true, words)).toBeNull();
    const paused: TrailState = { previous: 3.0, mark: 0 };
    expect(listenTrailStep(paused, 3.1, false, true, words)).toBeNull();
    expect(paused.mark).toBe(3.1);
  });
});

describe("waveform window", () => {
  const row = (top: number, start: number, end: number) => ({ top, bottom: top + 50, start, end });
  it("covers the visible rows and skips changes under 0.3 s", () => {
    const state = { last: null };
    const rows = [row(0, 0, 9), row(300, 10, 20), row(400, 20, 25), row(2000, 30, 40)];
    expect(waveformWindow(rows, 200, 1000, 28, state)).toEqual({ start: 10, duration: 15 });
    expect(waveformWindow([row(300, 10.2, 25.1)], 200, 1000, 28, state)).toBeNull();
    expect(waveformWindow([row(2000, 30, 40)], 200, 1000, 28, state)).toBeNull();
  });
});

describe("speakers", () => {
  it.each([
    ["Judge\u200B", "Judge"],
    [" \u200B ", "SPEAKER"],
    [undefined, "SPEAKER"],
  ])("shows %j as %j", (raw, label) => expect(displaySpeakerLabel(raw)).toBe(label));

  it("suggests the next change within the window, never the first segment", () => {
    const segs = [0, 12, 30].map((start) => ({ speaker: "A", start, end: start + 1, text: "", wordCount: 1 }));
    expect([5, 12, 25, -5].map((t) => nextSegmentStartWithin(segs, t))).toEqual([12, null, 30, null]);
  });

  it("keeps a word's marked speaker text when it shows as the block's label", () => {
    const words = [w("a", 0, 1, { speaker: "Judge\u200B" }), w("b", 1, 2, { speaker: "SPEAKER_01" })];
    const out = committedWords("a c", words, "Judge", true);
    expect(out.map((x) => x.speaker)).toEqual(["Judge\u200B", "Judge"]);
  });
});
