import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, render } from "@testing-library/react";
import { forEachBar } from "./canvasDraw";
import { CompositeChannelWaveform } from "./CompositeChannelWaveform";
import type { CompositeLayer } from "./waveformGeometry";

type Bar = [number, number, number, number];
const bars = (min: number[], max: number[], i0: number, count: number, width: number, ratio = 1): Bar[] => {
  const out: Bar[] = [];
  forEachBar(min, max, i0, count, width, ratio, (x, w, up, down) => out.push([x, w, up, down]));
  return out;
};

describe("bars per bin or per pixel column", () => {
  it.each([
    // bins, window, width → bars drawn
    { name: "fewer bins than pixels: a bar a bin", n: 4, i0: 0, count: 4, width: 8, ratio: 1, want: 4 },
    { name: "more bins than pixels: a bar a column", n: 1000, i0: 0, count: 1000, width: 100, ratio: 1, want: 100 },
    { name: "a sharper screen has more columns", n: 1000, i0: 0, count: 1000, width: 100, ratio: 2, want: 200 },
    { name: "a window past the end draws what exists", n: 10, i0: 6, count: 8, width: 100, ratio: 1, want: 4 },
  ])("$name", ({ n, i0, count, width, ratio, want }) => {
    const min = Array.from({ length: n }, () => -0.1);
    const max = Array.from({ length: n }, () => 0.1);
    const got = bars(min, max, i0, count, width, ratio);
    expect(got).toHaveLength(want);
    for (const [x, w] of got) expect(x + w).toBeLessThanOrEqual(width + 1e-9);
  });

  it("keeps a single loud bin and its side in the column that covers it", () => {
    const min = new Array(1000).fill(-0.05);
    const max = new Array(1000).fill(0.05);
    max[517] = 0.9;
    min[903] = -0.8;
    const got = bars(min, max, 0, 1000, 100);
    expect(got[51][2]).toBeCloseTo(0.9);
    expect(got[51][3]).toBeCloseTo(0.05);
    expect(got[90][3]).toBeCloseTo(0.8);
    expect(got.filter((b) => b[2] > 0.5)).toHaveLength(1);
  });

  it("answers nothing for no bins or no width", () => {
    expect(bars([], [], 0, 1, 100)).toEqual([]);
    expect(bars([-1], [1], 0, 1, 0)).toEqual([]);
  });
});

// A 2D context that counts what each canvas was asked to draw.
function fakeContexts() {
  const byCanvas = new Map<HTMLCanvasElement, { fillRect: number; drawImage: number }>();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    let counts = byCanvas.get(this);
    if (!counts) byCanvas.set(this, (counts = { fillRect: 0, drawImage: 0 }));
    const c = counts;
    return {
      fillRect: () => void (c.fillRect += 1),
      drawImage: () => void (c.drawImage += 1),
      clearRect() {},
      setTransform() {},
      save() {},
      restore() {},
      beginPath() {},
      moveTo() {},
      lineTo() {},
      stroke() {},
      setLineDash() {},
    } as unknown as CanvasRenderingContext2D;
  } as never);
  return byCanvas;
}

describe("the mix waveform while playing", () => {
  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ width: 400, height: 64, left: 0, top: 0, right: 400, bottom: 64, x: 0, y: 0, toJSON() {} } as DOMRect);
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it("draws the bars once and only the kept picture and playhead as time moves; a gain change draws them again", () => {
    const contexts = fakeContexts();
    const min = new Float32Array(20000).fill(-0.3);
    const max = new Float32Array(20000).fill(0.3);
    const layer = (volume: number): CompositeLayer => ({ min, max, duration: 600, color: "#f00", enabled: true, label: "Judge", volume });
    const view = (t: number, volume = 1) => <CompositeChannelWaveform channels={[layer(volume)]} currentTime={t} duration={600} />;
    const { container, rerender } = render(view(0));
    const shown = container.querySelector("canvas")!;
    const kept = () => [...contexts.keys()].find((c) => c !== shown)!;
    const barsDrawn = () => contexts.get(kept())!.fillRect;
    const first = barsDrawn();
    expect(first).toBeGreaterThan(100);
    expect(first).toBeLessThan(1000); // a bar a pixel column, not one per bin
    for (let t = 1; t <= 30; t++) rerender(view(t));
    expect(barsDrawn()).toBe(first);
    expect(contexts.get(shown)!.drawImage).toBeGreaterThanOrEqual(31);
    rerender(view(31, 0.5));
    expect(barsDrawn()).toBe(first * 2);
  });
});
