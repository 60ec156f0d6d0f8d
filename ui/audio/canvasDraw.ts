// Canvas strokes shared by the waveform views: the dashed jump-origin marker, the playhead, sizing,
// the kept still layer under the playhead and the bars per pixel column.
import { useEffect, useRef, type RefObject } from "react";
import { devicePixelRatioOr1 } from "./useElementWidth";
export interface MarkerStyle {
  dash: [number, number];
  lineWidth: number;
  footWidth: number;
  footHeight: number;
}

export function drawMarker(ctx: CanvasRenderingContext2D, x: number, height: number, s: MarkerStyle): void {
  ctx.save();
  ctx.setLineDash?.(s.dash);
  ctx.strokeStyle = "rgba(167,139,250,0.85)";
  ctx.lineWidth = s.lineWidth;
  ctx.beginPath();
  ctx.moveTo(x, 0);
  ctx.lineTo(x, height);
  ctx.stroke();
  ctx.restore();
  ctx.fillStyle = "#c4b5fd";
  ctx.fillRect(x - s.footWidth / 2, height - s.footHeight, s.footWidth, s.footHeight);
}

/** The horizontal span, in CSS pixels, that a moving layer painted over: what the next frame restores. */
export type PaintedSpan = readonly [left: number, right: number] | null;

/** Draws the playhead at x and answers the span it covers. */
export function drawPlayhead(ctx: CanvasRenderingContext2D, x: number, height: number, glow: string, line: string): PaintedSpan {
  ctx.fillStyle = glow;
  ctx.fillRect(x - 3, 0, 6, height);
  ctx.fillStyle = line;
  ctx.fillRect(x - 1.25, 0, 2.5, height);
  ctx.fillStyle = "#fda4af";
  ctx.fillRect(x - 4, 0, 8, 2);
  return [x - 4, x + 4];
}

/** Whether two dependency lists hold the same values (compared as React compares hook dependencies). */
function sameValues(a: readonly unknown[], b: readonly unknown[]): boolean {
  return a.length === b.length && a.every((v, i) => Object.is(v, b[i]));
}

interface KeptLayer {
  canvas: HTMLCanvasElement;
  deps: unknown[];
  width: number;
  height: number;
}

/** What the shown canvas holds: the kept picture it was filled from, and where the moving layer sits on it. */
interface ShownState {
  canvas: HTMLCanvasElement;
  kept: KeptLayer;
  ratio: number;
  span: PaintedSpan;
}

/** Device columns [x0, x1) to copy back from the kept picture over a span, with a column of margin for smoothed edges. */
function restoredColumns(span: readonly [number, number], ratio: number, deviceWidth: number): [number, number] {
  const x0 = Math.max(0, Math.floor(Math.min(span[0], span[1]) * ratio) - 1);
  const x1 = Math.min(deviceWidth, Math.ceil(Math.max(span[0], span[1]) * ratio) + 1);
  return [x0, Math.max(x0, x1)];
}

/**
 * Draws a canvas in two layers on every render: `still` (bars, selection, markers: everything that
 * does not move with the playhead) into a kept offscreen canvas, drawn again only when the size or
 * one of `deps` changes; then `moving` (the playhead) on top. `moving` answers the span it painted, so
 * while a recording plays a frame copies back only the columns the playhead left and draws it anew;
 * anything else (a new picture, size, pixel ratio or canvas) copies the whole picture first.
 */
export function useLayeredCanvas(
  canvasRef: RefObject<HTMLCanvasElement | null>,
  width: number,
  height: number,
  deps: readonly unknown[],
  still: (ctx: CanvasRenderingContext2D, width: number, height: number, ratio: number) => void,
  moving: (ctx: CanvasRenderingContext2D, width: number, height: number) => PaintedSpan | void,
  draw = true,
): void {
  const kept = useRef<KeptLayer | null>(null);
  const shown = useRef<ShownState | null>(null);
  useEffect(() => {
    const c = canvasRef.current;
    if (!c || !draw || width <= 0 || height <= 0) return;
    const ratio = devicePixelRatioOr1();
    const pw = Math.floor(width * ratio);
    const ph = Math.floor(height * ratio);
    // Setting a canvas's size clears it and makes a new bitmap, so only when it changes.
    let cleared = false;
    if (c.width !== pw) {
      c.width = pw;
      cleared = true;
    }
    if (c.height !== ph) {
      c.height = ph;
      cleared = true;
    }
    const ctx = c.getContext("2d");
    if (!ctx) return;
    let k = kept.current;
    if (!k || k.width !== pw || k.height !== ph || !sameValues(k.deps, deps)) {
      const off = k?.canvas ?? document.createElement("canvas");
      off.width = pw;
      off.height = ph;
      const octx = off.getContext("2d");
      if (!octx) {
        shown.current = null;
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        still(ctx, width, height, ratio);
        moving(ctx, width, height);
        return;
      }
      octx.setTransform(ratio, 0, 0, ratio, 0, 0);
      still(octx, width, height, ratio);
      k = kept.current = { canvas: off, deps: [...deps], width: pw, height: ph };
    }
    const was = shown.current;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    if (!cleared && was && was.canvas === c && was.kept === k && was.ratio === ratio) {
      if (was.span) {
        const [x0, x1] = restoredColumns(was.span, ratio, pw);
        if (x1 > x0) {
          ctx.clearRect(x0, 0, x1 - x0, ph);
          ctx.drawImage(k.canvas, x0, 0, x1 - x0, ph, x0, 0, x1 - x0, ph);
        }
      }
    } else {
      ctx.clearRect(0, 0, pw, ph);
      ctx.drawImage(k.canvas, 0, 0);
    }
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    const span = moving(ctx, width, height);
    // A layer that does not say where it painted is copied over whole next time.
    shown.current = span === undefined ? null : { canvas: c, kept: k, ratio, span };
  });
}

/**
 * Calls `bar` (left edge, width, magnitude above and below the middle) once per bar to draw for
 * `count` bins from `i0` across `width` CSS pixels: one bar a bin while bins are wider than a device
 * pixel, else one a pixel column holding the largest magnitudes of the bins under it (what the bins
 * drawn one by one would cover, without thousands of overlapping bars). Bars leave half a pixel
 * between them, as the bins always did.
 */
export function forEachBar(
  min: ArrayLike<number>,
  max: ArrayLike<number>,
  i0: number,
  count: number,
  width: number,
  ratio: number,
  bar: (x: number, w: number, up: number, down: number) => void,
): void {
  const n = Math.min(count, Math.max(0, min.length - i0), Math.max(0, max.length - i0));
  if (n <= 0 || width <= 0) return;
  const columns = Math.max(1, Math.floor(width * ratio));
  const bw = width / count;
  if (count <= columns) {
    const rw = Math.max(0.5, bw - 0.5);
    for (let k = 0; k < n; k++) bar(k * bw, rw, Math.abs(max[i0 + k]), Math.abs(min[i0 + k]));
    return;
  }
  const cw = width / columns;
  const cbar = Math.max(0.5, cw - 0.5);
  for (let col = 0; col < columns; col++) {
    const a = Math.floor((col * count) / columns);
    const b = Math.min(n, Math.max(a + 1, Math.floor(((col + 1) * count) / columns)));
    if (a >= n) break;
    let up = 0;
    let down = 0;
    for (let i = i0 + a; i < i0 + b; i++) {
      const u = Math.abs(max[i]);
      const d = Math.abs(min[i]);
      if (u > up) up = u;
      if (d > down) down = d;
    }
    bar(col * cw, cbar, up, down);
  }
}
