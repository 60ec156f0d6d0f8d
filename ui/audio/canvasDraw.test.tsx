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

// The calls of the drawings that neither fake context follows.
const untracked = { save() {}, restore() {}, beginPath() {}, moveTo() {}, lineTo() {}, stroke() {}, setLineDash() {} };

// Every element measures 400 by 64 CSS pixels; mocks and the rendered tree go after each test.
function inA400PixelBox() {
  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ width: 400, height: 64, left: 0, top: 0, right: 400, bottom: 64, x: 0, y: 0, toJSON() {} } as DOMRect);
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });
}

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
      ...untracked,
    } as unknown as CanvasRenderingContext2D;
  } as never);
  return byCanvas;
}

describe("the mix waveform while playing", () => {
  inA400PixelBox();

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

// A 2D context over a grid of device pixels, each the list of what was painted on it in order: enough to
// tell whether two ways of drawing leave the same picture. Fills touch every pixel they overlap at all
// (as smoothed edges do); copies put the source's list after what the pixel held.
function rasterContexts() {
  const grids = new Map<HTMLCanvasElement, { w: number; h: number; px: string[] }>();
  const copies: number[] = [];
  const grid = (c: HTMLCanvasElement) => {
    let g = grids.get(c);
    if (!g || g.w !== c.width || g.h !== c.height) grids.set(c, (g = { w: c.width, h: c.height, px: new Array(c.width * c.height).fill("") }));
    return g;
  };
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    const canvas = this;
    let t = [1, 1, 0, 0];
    const each = (x: number, y: number, w: number, h: number, f: (i: number) => void) => {
      const g = grid(canvas);
      const [x0, x1] = [t[0] * x + t[2], t[0] * (x + w) + t[2]].sort((a, b) => a - b);
      const [y0, y1] = [t[1] * y + t[3], t[1] * (y + h) + t[3]].sort((a, b) => a - b);
      for (let j = Math.max(0, Math.floor(y0)); j < Math.min(g.h, Math.ceil(y1)); j++)
        for (let i = Math.max(0, Math.floor(x0)); i < Math.min(g.w, Math.ceil(x1)); i++) f(j * g.w + i);
    };
    const ctx = {
      fillStyle: "",
      globalAlpha: 1,
      setTransform: (a: number, _b: number, _c: number, d: number, e: number, f: number) => void (t = [a, d, e, f]),
      fillRect: (x: number, y: number, w: number, h: number) => {
        const paint = `${ctx.fillStyle}@${ctx.globalAlpha}`;
        each(x, y, w, h, (i) => (grid(canvas).px[i] += `|${paint}`));
      },
      clearRect: (x: number, y: number, w: number, h: number) => each(x, y, w, h, (i) => (grid(canvas).px[i] = "")),
      drawImage: (src: HTMLCanvasElement, ...a: number[]) => {
        const s = grid(src);
        const [sx, sy, sw, sh, dx, dy] = a.length === 2 ? [0, 0, s.w, s.h, a[0], a[1]] : a;
        copies.push(sw);
        const g = grid(canvas);
        for (let j = 0; j < sh; j++) for (let i = 0; i < sw; i++) g.px[(dy + j) * g.w + dx + i] += `|${s.px[(sy + j) * s.w + sx + i]}`;
      },
      ...untracked,
    };
    return ctx as unknown as CanvasRenderingContext2D;
  } as never);
  return { picture: (c: HTMLCanvasElement) => grid(c).px.join("\n"), copies };
}

describe("a frame while playing draws only the playhead", () => {
  inA400PixelBox();

  it.each([1, 2, 1.25])("at pixel ratio %s the canvas after many frames is the one drawing of the last frame", (ratio) => {
    vi.spyOn(window, "devicePixelRatio", "get").mockReturnValue(ratio);
    const raster = rasterContexts();
    const min = new Float32Array(20000).map((_, i) => -0.2 - 0.7 * Math.abs(Math.sin(i / 37)));
    const max = min.map((v) => -v);
    const layer: CompositeLayer = { min, max, duration: 600, color: "#f00", enabled: true, label: "Judge", volume: 1 };
    const view = (t: number, marker: number | null = null) => (
      <CompositeChannelWaveform channels={[layer]} currentTime={t} duration={600} markerTime={marker} />
    );
    // Forward by fractions of a pixel, a jump back, the first and last columns, and a marker that redraws the bars.
    const times = [0, 0.1, 0.37, 1.9, 2, 300.2, 300.25, 12, 599.9, 600, 4, 4.01];
    const playing = render(view(times[0]));
    const shown = () => playing.container.querySelector("canvas")!;
    for (const t of times) {
      const copied = raster.copies.length;
      playing.rerender(view(t));
      // The frame copied back a strip around the playhead, never the whole picture.
      for (const w of raster.copies.slice(copied)) expect(w).toBeLessThan(12 * ratio + 4);
    }
    const once = render(view(times[times.length - 1]));
    expect(raster.picture(shown())).toBe(raster.picture(once.container.querySelector("canvas")!));
    playing.rerender(view(200, 150));
    once.rerender(view(200, 150));
    expect(raster.picture(shown())).toBe(raster.picture(once.container.querySelector("canvas")!));
  });
});
