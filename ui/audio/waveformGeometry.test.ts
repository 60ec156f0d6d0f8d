import { describe, expect, it } from "vitest";
import { channelColor, channelRowColor } from "./channelColors";
import {
  compositeScale,
  compositeWindow,
  dragSelection,
  layerAlpha,
  layerGain,
  pointerTime,
  rowPlayheadX,
  timeToX,
  validPeaks,
  visibleBins,
  type CompositeLayer,
} from "./waveformGeometry";

const layer = (values: number[], over: Partial<CompositeLayer> = {}): CompositeLayer => ({
  min: values.map((v) => -v),
  max: values,
  duration: 10,
  color: "#fff",
  enabled: true,
  label: "L",
  ...over,
});

describe("composite geometry", () => {
  it("windows fall back to the first layer's length, clamp the start and map times to x", () => {
    expect(compositeWindow(0, 8)).toEqual({ total: 8, start: 0, span: 8 });
    expect(compositeWindow(0, undefined)).toEqual({ total: 1, start: 0, span: 1 });
    const w = compositeWindow(100, 5, 95, 10);
    expect(w).toEqual({ total: 100, start: 90, span: 10 });
    expect(timeToX(95, w, 200)).toBe(100);
  });

  it("visible bins cover the window and at least one bin", () => {
    expect(visibleBins(100, 0, 10, 10)).toEqual({ i0: 0, i1: 100, count: 100 });
    expect(visibleBins(100, 2.5, 2.5, 10)).toEqual({ i0: 25, i1: 50, count: 25 });
    expect(visibleBins(100, 10, 0.0001, 10)).toEqual({ i0: 100, i1: 100, count: 1 });
  });

  it("scales the loudest visible bin to 97% of the half height, gains counting, capped at 72 × boost", () => {
    const w = compositeWindow(10, 10);
    expect(compositeScale([layer([0.5, 0.25])], w, 60, 1)).toBeCloseTo((30 * 0.97) / 0.5);
    // Volume 2 doubles the bars and counts double in the scale.
    expect(compositeScale([layer([0.5], { volume: 2 })], w, 60, 2)).toBeCloseTo(((30 * 0.97) / 1) * 2);
    // Hidden or disabled layers do not count: the floor peak hits the cap.
    expect(compositeScale([layer([0.5], { showOnComposite: false }), layer([0.9], { enabled: false })], w, 100, 2.6)).toBeCloseTo(72 * 2.6);
    expect(compositeScale([], w, 100, Number.NaN)).toBe(72);
  });

  it("gains and alphas follow the volume, with volume 0 still faintly drawn", () => {
    expect(layerGain(undefined)).toBe(1);
    expect(layerGain(Number.NaN)).toBe(1);
    expect(layerGain(3)).toBe(2);
    expect(layerAlpha(layerGain(0))).toBeCloseTo(0.32 + 0.53 * 0.12);
    expect(layerAlpha(2)).toBeCloseTo(0.85);
  });

  it("pointer times clamp to the box and drags under 0.1 s are clicks", () => {
    const w = { start: 10, span: 20 };
    expect(pointerTime(150, 100, 100, w)).toBe(20);
    expect(pointerTime(50, 100, 100, w)).toBe(10);
    expect(pointerTime(500, 100, 100, w)).toBe(30);
    expect(pointerTime(150, 100, 0, w)).toBe(0);
    expect(dragSelection(5, 5.05)).toBeNull();
    expect(dragSelection(5.2, 5)).toEqual({ start: 5, end: 5.2 });
  });
});

describe("strip and row geometry", () => {
  it("peaks of unequal length or no duration are not drawn", () => {
    expect(validPeaks({ min: [0], max: [0, 1], duration: 1 })).toBe(false);
    expect(validPeaks({ min: [0], max: [1], duration: 0 })).toBe(false);
    expect(validPeaks({ min: [0], max: [1], duration: 1 })).toBe(true);
  });

  it("the row playhead shows only within [0, D]", () => {
    expect(rowPlayheadX(5, 10, 200)).toBe(100);
    expect(rowPlayheadX(11, 10, 200)).toBeNull();
    expect(rowPlayheadX(-1, 10, 200)).toBeNull();
    expect(rowPlayheadX(1, 0, 200)).toBeNull();
  });

  it("channel colours wrap every four, negatives included", () => {
    expect([0, 1, 2, 3, 4, -1, 5.7].map(channelColor)).toEqual([
      "#3b82f6",
      "#10b981",
      "#f59e0b",
      "#ef4444",
      "#3b82f6",
      "#ef4444",
      "#10b981",
    ]);
    expect(channelRowColor(undefined)).toBe("#6b7280");
  });
});
