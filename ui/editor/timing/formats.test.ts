import { describe, expect, it } from "vitest";
import { formatTimeRange } from "./formats";
import {
  formatMinSec,
  formatPreviewTime,
  formatSecondsPrecise,
  formatShortLength,
  formatTimecode,
  formatWallClock,
  parseStartDateMs,
} from "../../lib/timeText";
import {
  channelColor,
  channelColorOrDefault,
  dominantChannelOf,
  normalizePreviewRange,
  paragraphChannelOf,
  seekTargetForStart,
  singleChannelOf,
} from "./channels";
import type { WordJson } from "./words";

describe("time formats", () => {
  it.each<[(v: number) => string, number, string]>([
    [formatTimecode, 3725.5, "01:02:05.500"],
    [formatTimecode, -1, "00:00:00.000"],
    [formatTimecode, NaN, "00:00:00.000"],
    [formatTimecode, 0.0005, "00:00:00.000"],
    [formatTimecode, 1.001, "00:00:01.001"],
    [formatTimecode, 360000, "100:00:00.000"],
    [(v) => formatWallClock(v), 59.999, "00:59.999"],
    [(v) => formatWallClock(v), 3600, "01:00:00.000"],
    [(v) => formatWallClock(v), 125.5, "02:05.500"],
    [(v) => formatWallClock(v, 0), 125.5, "02:05.500"],
    [formatShortLength, 59.96, "1m 0s"],
    [formatShortLength, 12.34, "12.3s"],
    [formatShortLength, 125, "2m 5s"],
    [formatSecondsPrecise, 1.234, "1.23s"],
    [formatSecondsPrecise, 65.25, "1:05.25"],
    [formatSecondsPrecise, 59.999, "1:00.00"],
    [formatSecondsPrecise, 119.999, "2:00.00"],
    [formatMinSec, 7, "0:07"],
    [formatMinSec, 59.9, "0:59"],
    [formatMinSec, 4500, "75:00"],
    [formatPreviewTime, 65.25, "1:05.25"],
    [formatPreviewTime, 601.999, "10:01.99"],
  ])("%#: %d → %s", (fn, v, text) => {
    expect(fn(v)).toBe(text);
  });

  it("writes wall-clock time from a start date, ranges with an en dash, and parses start dates", () => {
    const start = new Date(2026, 0, 2, 14, 3, 5, 0).getTime();
    expect(formatWallClock(2.25, start)).toBe("14:03:07.250");
    expect(formatTimeRange(1.234, 2.5)).toBe("1.23s \u2013 2.50s");
    expect(parseStartDateMs("2026-01-02T03:04:05Z")).toBe(Date.UTC(2026, 0, 2, 3, 4, 5));
    expect([parseStartDateMs(""), parseStartDateMs(undefined), parseStartDateMs("not a date")]).toEqual([undefined, undefined, undefined]);
  });
});

describe("channels", () => {
  const ch = (...channels: Array<number | undefined>) => channels.map((c) => ({ word: "w", start: 0, end: 1, channel: c }) as WordJson);
  it("colours", () => {
    expect([5, -1, 0.7, 2.9].map(channelColor)).toEqual(["#ef4444", "#3b82f6", "#3b82f6", "#f59e0b"]);
    expect([4, undefined, "1", 1].map(channelColorOrDefault)).toEqual([
      "rgb(147, 197, 253)",
      "rgb(147, 197, 253)",
      "rgb(147, 197, 253)",
      "#10b981",
    ]);
  });

  it.each<[string, WordJson[], number | undefined, number | undefined]>([
    ["first met wins a tie", ch(2, 1, 1, 2), undefined, 2],
    ["missing channel", ch(3, 3, undefined), undefined, 3],
    ["single", ch(1, 1), 1, 1],
    ["none", ch(undefined), undefined, undefined],
    ["empty", [], undefined, undefined],
  ])("%s", (_n, words, single, dominant) => {
    expect(singleChannelOf(words)).toBe(single);
    expect(dominantChannelOf(words)).toBe(dominant);
    expect(paragraphChannelOf(words)).toBe(single ?? dominant);
  });

  it("seek lead-in and preview range", () => {
    expect([seekTargetForStart(0.1), seekTargetForStart(5)]).toEqual([0, 4.8]);
    expect(normalizePreviewRange(5, 2)).toEqual({ start: 2, end: 5 });
    expect(normalizePreviewRange(3, 3)).toEqual({ start: 3, end: 3.05 });
    expect(normalizePreviewRange(-2, 1)).toEqual({ start: 0, end: 1 });
    expect(normalizePreviewRange(NaN, 4)).toEqual({ start: 0, end: 4 });
  });
});
