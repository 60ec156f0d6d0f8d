import { describe, expect, it } from "vitest";
import { describeTimingFlags, wordTimingFlags, wordTimingSuffix, wordTimingTooltip } from "./flags";
import { mergeTokenOrigins, originMatchKey, tokenOriginLabel } from "./origins";
import type { WordJson } from "./words";

const w = (word: string, start: number, end: number, extra: Partial<WordJson> = {}): WordJson =>
  ({ word, start, end, ...extra }) as WordJson;

describe("wordTimingFlags", () => {
  it.each<[string, WordJson | undefined, WordJson, string[]]>([
    ["zero length is a bad span only", undefined, w("a", 1, 1), ["bad_span"]],
    ["missing end", undefined, w("a", 1, undefined as never), ["bad_span"]],
    ["exactly 0.04 s is not short", undefined, w("a", 1, 1.04), []],
    ["exactly 2.5 s is not long", undefined, w("a", 1, 3.5), []],
    ["longer than 2.5 s", undefined, w("a", 1, 3.6), ["long"]],
    ["gap of -0.02 s is no overlap", w("p", 0, 1.02), w("a", 1, 1.5), []],
    ["gap of -0.021 s is", w("p", 0, 1.021), w("a", 1, 1.5), ["overlap"]],
    ["confidence 0.4 is not low", undefined, w("a", 1, 1.5, { confidence: 0.4 }), []],
    ["confidence as text is absent", undefined, w("a", 1, 1.5, { confidence: "0.1" as never }), []],
    ["all three in order", w("p", 0, 1.1), w("a", 1, 1.03, { confidence: 0.2 }), ["short", "overlap", "low_conf"]],
  ])("%s", (_n, prev, word, flags) => {
    expect(wordTimingFlags(prev, word).flags).toEqual(flags);
  });

  it("writes the suffix and the description", () => {
    const info = wordTimingFlags(w("p", 0, 1.1), w("a", 1, 1.03, { confidence: 0.2 }));
    expect(describeTimingFlags(info.flags)).toBe("very short duration; overlap with previous word (timings); low ASR confidence");
    expect(wordTimingSuffix(info)).toBe(" \u00b7 d0.03 g-0.10 c20 sh,ov,lc");
    expect(wordTimingSuffix(wordTimingFlags(w("p", 0, 0.95), w("a", 1, 1.12, { confidence: 0.87 })))).toBe(
      " \u00b7 d0.12 g+0.05 c87",
    );
    expect(wordTimingSuffix({ durationSec: NaN, gapAfterPrevSec: undefined, flags: [] })).toBe("");
    expect(describeTimingFlags([])).toBe("none");
    expect(describeTimingFlags(["odd", "long"])).toBe("odd; very long duration");
  });

  it("a small negative gap is not an overlap but keeps its sign", () => {
    const prev = w("p", 0, 1.004);
    const word = w("a", 1, 1.2);
    expect(wordTimingFlags(prev, word).flags).toEqual([]);
    expect(wordTimingSuffix(wordTimingFlags(prev, word))).toContain(" g-0.00");
    const tip = wordTimingTooltip(prev, word).split("\n");
    expect(tip[2]).toBe("Gap after previous: -0.004s");
  });

  it("writes the tooltip lines", () => {
    const tip = wordTimingTooltip(undefined, w("  ", 1, undefined as never)).split("\n");
    expect(tip.slice(0, 5)).toEqual([
      "Word: (token)",
      "Duration: ?",
      "Gap after previous word: (first in this segment)",
      "ASR confidence: not present in JSON",
      "Flags: invalid start/end",
    ]);
    expect(tip[5]).toMatch(/^If audio and highlight match sometimes but not always, .*\(\u2318T\)\. .* \u2014 not the text token itself\.$/);
    const overlap = wordTimingTooltip(w("p", 0, 1.5), w(" hi ", 1, 1.4, { confidence: 0.456 })).split("\n");
    expect(overlap[0]).toBe("Word: hi");
    expect(overlap[2]).toBe("Gap after previous: -0.500s (overlap \u2014 boundaries may be WhisperX noise)");
    expect(overlap[3]).toBe("ASR confidence: 46% (from JSON; low values often co-occur with shaky timings)");
    expect(wordTimingTooltip(w("p", 0, 0.5), w("a", 1, 1.4)).split("\n")[2]).toBe(
      "Gap after previous: 0.500s (long silence between ASR tokens)",
    );
  });
});

describe("token origins", () => {
  it("labels known origins only", () => {
    expect(["whisperx", "llm", "user", "other", undefined].map(tokenOriginLabel)).toEqual(["WhisperX", "LLM", "You", undefined, undefined]);
    expect(originMatchKey(w("a", 1, NaN))).toBe("a\t1.0000\tNaN");
  });

  it("returns the same list without a last save", () => {
    const list = [w("a", 0, 1)];
    expect(mergeTokenOrigins(undefined, list)).toBe(list);
    expect(mergeTokenOrigins([], list)).toBe(list);
  });

  it("duplicates match at most once, own origins win, absent stays absent", () => {
    const saved = [w("hi", 1, 2, { tokenOrigin: "whisperx" }), w("hi", 1, 2, { tokenOrigin: "llm" }), w("x", 3, 4)];
    const out = mergeTokenOrigins(saved, [w("hi", 1, 2), w("hi", 1, 2), w("hi", 1, 2), w("x", 3, 4)]);
    expect(out.map((x) => x.tokenOrigin)).toEqual(["whisperx", "llm", "user", undefined]);
    expect(mergeTokenOrigins(saved, [w("hi", 1, 2, { tokenOrigin: "llm" })])[0].tokenOrigin).toBe("llm");
  });

  it("words whose times moved keep their origin; new and changed words are the user's", () => {
    const saved = [
      w("the", 0, 0.2, { tokenOrigin: "whisperx" }),
      w("court", 0.2, 0.6, { tokenOrigin: "whisperx" }),
      w("is", 0.6, 0.7, { tokenOrigin: "llm" }),
      w("open\u200B", 0.7, 1.0, { tokenOrigin: "whisperx" }),
    ];
    const toSave = [w("the", 0.01, 0.21), w("court", 0.21, 0.55), w("now", 0.55, 0.6), w("is", 0.6123, 0.7), w("opened", 0.7, 1.0), w(" the ", 1, 1.1)];
    expect(mergeTokenOrigins(saved, toSave).map((x) => x.tokenOrigin)).toEqual(["whisperx", "whisperx", "user", "llm", "user", "user"]);
  });

  it("times decide between equal texts: an inserted duplicate before the original is the new one", () => {
    const saved = [w("yes", 5, 5.3, { tokenOrigin: "whisperx" })];
    const out = mergeTokenOrigins(saved, [w("yes", 4, 4.3), w("yes", 5, 5.3)]);
    expect(out.map((x) => x.tokenOrigin)).toEqual(["user", "whisperx"]);
  });
});
