import { describe, expect, it, vi } from "vitest";
import type { WordJson } from "../../api/types";
import {
  boostAndRetranscribe,
  boostGain,
  boostSource,
  channelRangeSource,
  mixSource,
  normalizeRetranscribeRange,
  retranscribeRangeToAlternative,
  type SpeechServices,
} from "./retranscribe";

const services = (words: WordJson[] = [{ word: "hi", start: 0.1, end: 0.4, speaker: "SPEAKER_00" }]): SpeechServices & { calls: unknown[][] } => {
  const calls: unknown[][] = [];
  return {
    calls,
    transcribeSegment: vi.fn(async (p: string, from: number, to: number) => {
      calls.push(["segment", p, from, to]);
      return words.map((w) => ({ ...w, start: w.start + from, end: w.end + from }));
    }),
    transcribeChannelFile: vi.fn(async (p: string) => {
      calls.push(["file", p]);
      return words;
    }),
    exportChannelWithGain: vi.fn(async (p: string, n: number, g: number) => {
      calls.push(["gain", p, n, g]);
      return "/tmp/boosted.wav";
    }),
  };
};

describe("re-transcription", () => {
  it.each([
    [{ start: 5, end: 3 }, { start: 3, end: 5 }],
    [{ start: 2, end: 2.02 }, { start: 2, end: 2.1 }],
    [{ start: Number.NaN, end: 4 }, { start: 0, end: 4 }],
    [{ start: -3, end: -1 }, { start: 0, end: 0.1 }],
  ])("normalises %j to %j", (r, expected) => {
    const got = normalizeRetranscribeRange(r);
    expect(got.start).toBeCloseTo(expected.start);
    expect(got.end).toBeCloseTo(expected.end);
  });

  it("chooses its sources: channel file, then mix, then the recording; boosts never fall through from an empty channel path", () => {
    const files = { allMixPath: "file:///rec/mix.wav", channelPaths: ["/rec/ch0.wav", "", "/rec/ch2.wav"] };
    expect(mixSource(files)).toBe("/rec/mix.wav");
    expect(mixSource({}, "")).toBeNull();
    expect(channelRangeSource(files, 1)).toBe("/rec/mix.wav");
    expect(channelRangeSource({}, 1, "/rec/day.trm")).toBe("/rec/day.trm");
    expect(boostSource(files, 2)).toEqual({ path: "/rec/ch2.wav", channelIndex: 0 });
    expect(boostSource(files, 1)).toBeNull();
    expect(boostSource({ allMixPath: "/rec/mix.wav" }, 3)).toEqual({ path: "/rec/mix.wav", channelIndex: 3 });
    expect([100, 1000, 1, 5000].map(boostGain)).toEqual([1, 10, 0.01, 10]);
  });

  it("gives a channel alternative that channel and its label, and adds nothing for an empty result", async () => {
    const svc = services();
    const alt = await retranscribeRangeToAlternative(svc, "/rec/mix.wav", { start: 12, end: 10 }, { index: 1, label: "Witness" });
    expect(svc.calls[0]).toEqual(["segment", "/rec/mix.wav", 10, 12]);
    expect(alt).toMatchObject({ kind: "alt-transcription", source: "channel", channelIndex: 1, range: { start: 10, end: 12 } });
    expect(alt!.id).toMatch(/^alt_\d+_[0-9a-z]{5}$/);
    expect(alt!.words[0]).toMatchObject({ word: "hi", channel: 1, speaker: "Witness", start: 10.1 });
    expect(await retranscribeRangeToAlternative(services([]), "/rec/mix.wav", { start: 1, end: 2 }, null)).toBeNull();
    expect(await retranscribeRangeToAlternative(svc, null, { start: 1, end: 2 }, null)).toBeNull();
  });

  it("boost replaces only that channel's words, applied to the words current when recognition returns", async () => {
    const svc = services([{ word: "new", start: 3, end: 4 }]);
    let current: WordJson[] = [
      { word: "keep", start: 1, end: 2 },
      { word: "old", start: 3, end: 4, channel: 2 },
      { word: "other", start: 5, end: 6, channel: 0 },
    ];
    const run = boostAndRetranscribe(svc, { channelPaths: ["/c0", "/c1", "/c2"] }, 2, 150, () => current);
    current = [...current, { word: "typed", start: 7, end: 8, channel: 0 }];
    const next = await run;
    expect(svc.calls[0]).toEqual(["gain", "/c2", 0, 1.5]);
    expect(next.map((w) => `${w.word}:${w.channel ?? "-"}`)).toEqual(["keep:-", "new:2", "other:0", "typed:0"]);
    await expect(boostAndRetranscribe(svc, { channelPaths: ["", ""], allMixPath: "/mix" }, 1, 150, () => current)).rejects.toThrow(
      "No audio path for this channel",
    );
  });
});
