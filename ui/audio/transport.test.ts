import { describe, expect, it } from "vitest";
import { formatTimecode, formatTickLabel, formatWallClock } from "../lib/timeText";
import { rulerTicks, tickStepFor } from "./ruler";
import {
  chipLabel,
  compositeMapping,
  elementSeekTarget,
  elementToShared,
  isChunked,
  isValidSelection,
  menuPlacement,
  nextPlaybackSpeed,
  parseStartAnswer,
  PLAYBACK_SPEEDS,
  skipTarget,
  transportLayers,
  transportTotal,
} from "./transport";
import type { CompositeLayer } from "./waveformGeometry";

describe("transport state", () => {
  it("the speed button cycles the list and sends unknown rates to 0.5", () => {
    let r = 0.5;
    const seen = [r];
    for (let i = 0; i < PLAYBACK_SPEEDS.length; i++) seen.push((r = nextPlaybackSpeed(r)));
    expect(seen).toEqual([0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.5, 3, 4, 0.5]);
    expect(nextPlaybackSpeed(1.1)).toBe(0.5);
  });

  it("skips clamp to the recording", () => {
    expect(skipTarget(3, -10, 100)).toBe(0);
    expect(skipTarget(95, 10, 100)).toBe(100);
  });

  it("chunked offsets map element time to shared time and back (offset 600)", () => {
    const chunked = isChunked(600, true, undefined);
    expect(chunked).toBe(true);
    expect(isChunked(600, false, undefined)).toBe(false);
    expect(elementToShared(12, 600, chunked)).toBe(612);
    expect(elementSeekTarget(12, 650, 600, chunked)).toBe(50);
    // Its own progress reports do not cause seeks.
    expect(elementSeekTarget(50.05, 650, 600, chunked)).toBeNull();
  });

  it("the total prefers the chunk total, then the shared and given durations, then peaks and layers", () => {
    const peaks = { min: [0], max: [0], duration: 30 };
    expect(transportTotal({ totalDurationSec: 7200, sharedDuration: 3600 })).toBe(7200);
    expect(transportTotal({ sharedDuration: 3600, duration: 5 })).toBe(3600);
    expect(transportTotal({ duration: 5, peaks })).toBe(5);
    expect(transportTotal({ peaks })).toBe(30);
    expect(transportTotal({ layers: transportLayers(undefined, null, 12) })).toBe(12);
    expect(transportTotal({})).toBe(0);
  });

  it("layers fall back to the mix, then to a flat line", () => {
    expect(transportLayers(undefined, { min: [0], max: [1], duration: 0 }, 9)[0]).toMatchObject({ label: "Mix", duration: 9 });
    const flat = transportLayers([], null, 0)[0];
    expect(flat.label).toBe("Waveform");
    expect(flat.min.length).toBe(400);
    expect(flat.max[0]).toBeCloseTo(0.04);
  });
});

describe("time texts", () => {
  it.each([
    [0, "00:00:00.000"],
    [-1, "00:00:00.000"],
    [Number.NaN, "00:00:00.000"],
    [3723.456, "01:02:03.456"],
    [0.1, "00:00:00.100"],
  ])("file position of %s", (t, s) => expect(formatTimecode(t)).toBe(s));

  it("wall clocks add the start in local time, or show elapsed time without one", () => {
    const start = new Date(2024, 0, 2, 9, 30, 0).toISOString();
    expect(formatWallClock(90.5, start)).toBe("09:31:30.500");
    expect(formatWallClock(90.5, null)).toBe("01:30.500");
    expect(formatWallClock(3600, null)).toBe("01:00:00.000");
  });

  it("ruler steps and labels", () => {
    expect([10, 30, 90, 300, 900, 901].map(tickStepFor)).toEqual([1, 5, 10, 30, 60, 300]);
    expect(formatTickLabel(65)).toBe("1:05");
    expect(formatTickLabel(3725)).toBe("1:02:05");
    expect(rulerTicks(20).map((t) => t.label)).toEqual(["0:00", "0:05", "0:10", "0:15", "0:20"]);
  });

  it("ruler labels thin out until they have room on the ruler's width", () => {
    const threeHours = 3 * 3600 + 35;
    for (const width of [300, 700, 1000, 1600]) {
      const ticks = rulerTicks(threeHours, width);
      // Each label's room (its text at the ruler's type and a gap) fits between it and the next.
      const room = (ticks[1].percent - ticks[0].percent) * width / 100;
      expect(room, `at ${width} px`).toBeGreaterThanOrEqual(ticks[0].label.length * 6 + 16);
      expect(ticks[0].label).toBe("0:00");
    }
    expect(rulerTicks(threeHours, 1000).map((t) => t.label)).toEqual(
      ["0:00", "15:00", "30:00", "45:00", "1:00:00", "1:15:00", "1:30:00", "1:45:00", "2:00:00", "2:15:00", "2:30:00", "2:45:00", "3:00:00"],
    );
    // A ruler with room for them keeps the span's own steps.
    expect(rulerTicks(20, 1000).map((t) => t.label)).toEqual(["0:00", "0:05", "0:10", "0:15", "0:20"]);
  });

  it("the start prompt: cancel keeps, empty clears, 31 February is invalid", () => {
    expect(parseStartAnswer(null)).toBeUndefined();
    expect(parseStartAnswer("  ")).toBeNull();
    expect(parseStartAnswer("2024-02-31 10:00:00")).toBe("invalid");
    expect(parseStartAnswer("nonsense")).toBe("invalid");
    expect(parseStartAnswer("2024-02-03 10:00:00")).toBe(new Date(2024, 1, 3, 10, 0, 0).toISOString());
  });
});

describe("composite mapping and menu", () => {
  const L = (d: number): CompositeLayer => ({ min: [0], max: [0], duration: d, color: "", enabled: true, label: "" });

  it("a chunk shows its own window with the playhead and selection shifted", () => {
    const m = compositeMapping({ layers: [L(600)], total: 1800, time: 650, selection: { start: 590, end: 700 }, chunked: true, timeOffset: 600 });
    expect(m).toMatchObject({ duration: 600, currentTime: 50, windowStartSec: 0, windowDurationSec: 600, offset: 600 });
    expect(m.selection).toEqual({ start: 0, end: 100 });
  });

  it("a full recording longer than its layers is clipped to them; a close one is not", () => {
    const m = compositeMapping({ layers: [L(100)], total: 200, time: 150, selection: { start: 120, end: 130 }, chunked: false, timeOffset: 0 });
    expect(m).toMatchObject({ duration: 100, currentTime: 100, windowDurationSec: 100, selection: null });
    expect(compositeMapping({ layers: [L(100)], total: 101, time: 50, selection: null, chunked: false, timeOffset: 0 }).duration).toBe(101);
  });

  it("selections of 0.04 s are not valid; menus stay inside the window; long chips are cut", () => {
    expect(isValidSelection({ start: 1, end: 1.04 })).toBe(false);
    expect(isValidSelection({ start: 1, end: 1.06 })).toBe(true);
    expect(menuPlacement(1190, 0, undefined)).toEqual({ left: 892, top: 8 });
    expect(menuPlacement(0, 900, { innerWidth: 1000, innerHeight: 600 })).toEqual({ left: 8, top: 592 });
    expect(chipLabel("Prosecution")).toBe("Prosecuti…");
    expect(chipLabel("Defendant1")).toBe("Defendant1");
  });
});
