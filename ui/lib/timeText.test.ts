import { describe, expect, it } from "vitest";
import {
  clockTime,
  clockWithMillis,
  formatHms,
  formatMinSec,
  formatMinSecTenths,
  formatProbeDuration,
  formatShortLength,
  formatSrtTimestamp,
  formatTickLabel,
  formatTimecode,
  formatVttTimestamp,
  formatWallClock,
} from "./timeText";

describe("time texts of times that are not a plain positive number", () => {
  it.each<[string, (v: number) => string, number, string]>([
    ["m:ss of NaN", formatMinSec, NaN, "0:00"],
    ["m:ss of infinity", formatMinSec, Infinity, "0:00"],
    ["m:ss before zero", formatMinSec, -3, "0:00"],
    ["timecode of infinity", formatTimecode, Infinity, "00:00:00.000"],
    ["whole-second clock of NaN", formatHms, NaN, "00:00:00"],
    ["whole-second clock before zero", formatHms, -4, "00:00:00"],
    ["ruler label of NaN", formatTickLabel, NaN, "0:00"],
    ["tenths of NaN", formatMinSecTenths, NaN, "0:00.0"],
    ["SubRip stamp of NaN", formatSrtTimestamp, NaN, "00:00:00,000"],
    ["WebVTT stamp before zero", formatVttTimestamp, -1, "00:00:00.000"],
    ["short length of infinity", formatShortLength, Infinity, "0.0s"],
    ["elapsed clock of NaN", (v) => formatWallClock(v), NaN, "00:00.000"],
    ["elapsed clock before zero", (v) => formatWallClock(v, null), -2, "00:00.000"],
  ])("%s", (_name, fn, v, text) => {
    expect(fn(v)).toBe(text);
  });
});

describe("time texts", () => {
  it("rounds a short length to a tenth before it picks seconds or minutes", () => {
    expect([59.94, 59.96, 61, 125].map(formatShortLength)).toEqual(["59.9s", "1m 0s", "1m 1s", "2m 5s"]);
  });

  it("writes the wall clock to the whole millisecond from a start text, date or number", () => {
    const start = new Date(2026, 0, 2, 14, 3, 5, 0);
    const texts = [start.toISOString(), start, start.getTime()].map((s) => formatWallClock(1.001, s));
    expect(texts).toEqual(["14:03:06.001", "14:03:06.001", "14:03:06.001"]);
    expect(formatWallClock(-1, start)).toBe("14:03:05.000");
    expect(formatWallClock(NaN, start)).toBe("14:03:05.000");
  });

  it("writes clocks of a date and durations of probe texts", () => {
    const d = new Date(2026, 0, 2, 9, 5, 7, 42);
    expect([clockTime(d), clockWithMillis(d)]).toEqual(["09:05:07", "09:05:07.042"]);
    expect([formatProbeDuration(3725.4), formatProbeDuration(""), formatProbeDuration(null)]).toEqual(["01:02:05", "--:--:--", "--:--:--"]);
  });
});
