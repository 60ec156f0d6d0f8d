// Helpers of the selection preview that need no React: media readiness, placement, level and range waveform drawing.
import type { PreviewRange } from "../timing/channels";

export interface MixPeaks {
  duration: number;
  min: readonly number[];
  max: readonly number[];
}

export interface PreviewAnchor {
  left: number;
  top: number;
}

export const PREVIEW_WIDTH_PX = 320;
export const LEVEL_HISTORY = 80;
export const END_MARGIN_SEC = 0.02;

/** Resolves once the element holds data for its position; fails with "audio load failed". */
export function waitForMediaData(audio: HTMLMediaElement): Promise<void> {
  if (audio.readyState >= 2) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const done = (ok: boolean) => {
      audio.removeEventListener("loadeddata", onReady);
      audio.removeEventListener("canplay", onReady);
      audio.removeEventListener("error", onError);
      if (ok) resolve();
      else reject(new Error("audio load failed"));
    };
    const onReady = () => done(true);
    const onError = () => done(false);
    audio.addEventListener("loadeddata", onReady);
    audio.addEventListener("canplay", onReady);
    audio.addEventListener("error", onError);
  });
}

export type PreviewPlacement = { left: number; top: number } | { right: number; bottom: number };

export function previewPlacement(anchor: PreviewAnchor | undefined, windowWidth: number, windowHeight: number): PreviewPlacement {
  if (!anchor) return { right: 16, bottom: 16 };
  const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));
  return {
    left: clamp(anchor.left, 8, Math.max(8, windowWidth - 328)),
    top: clamp(anchor.top + 6, 8, Math.max(8, windowHeight - 248)),
  };
}

/** Root mean square of analyser bytes around the 128 midpoint. */
export function levelOfBytes(bytes: ArrayLike<number>): number {
  if (bytes.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < bytes.length; i++) {
    const v = (bytes[i] - 128) / 128;
    sum += v * v;
  }
  return Math.sqrt(sum / bytes.length);
}

export interface RangeBins {
  a: number;
  b: number;
  x0: number;
  x1: number;
}

/** The part of the peaks that the range covers; none without a usable peak list. */
export function rangeWaveformBins(peaks: MixPeaks | undefined, range: PreviewRange): RangeBins | undefined {
  if (!peaks || !(peaks.duration > 0)) return undefined;
  const m = Math.min(peaks.min.length, peaks.max.length);
  if (m < 2) return undefined;
  const d = peaks.duration;
  const a = Math.max(0, Math.min(d, range.start));
  const b = Math.max(a + 0.02, Math.min(range.end, d));
  const x0 = Math.max(0, Math.floor((a / d) * (m - 1)));
  const x1 = Math.min(m - 1, Math.ceil((b / d) * (m - 1)));
  return { a, b, x0: Math.min(x0, m - 1), x1: Math.max(x1, Math.min(x0, m - 1)) };
}

/** Playhead x of the range waveform for a dialog time (offset into the range). */
export function rangePlayheadX(bins: RangeBins, range: PreviewRange, dialogTime: number, width: number): number {
  const at = Math.max(bins.a, Math.min(bins.b, range.start + dialogTime));
  return ((at - bins.a) / (bins.b - bins.a)) * width;
}

function sizeCanvas(canvas: HTMLCanvasElement): { ctx: CanvasRenderingContext2D; width: number; height: number } | undefined {
  const ctx = canvas.getContext?.("2d");
  if (!ctx) return undefined;
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth || canvas.width;
  const height = canvas.clientHeight || canvas.height;
  canvas.width = Math.max(1, Math.round(width * ratio));
  canvas.height = Math.max(1, Math.round(height * ratio));
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  return { ctx, width, height };
}

export function drawRangeWaveform(canvas: HTMLCanvasElement, peaks: MixPeaks | undefined, range: PreviewRange, dialogTime: number): void {
  const bins = rangeWaveformBins(peaks, range);
  if (!bins || !peaks) return;
  const sized = sizeCanvas(canvas);
  if (!sized) return;
  const { ctx, width, height } = sized;
  ctx.fillStyle = "rgba(15, 23, 42, 0.95)";
  ctx.fillRect(0, 0, width, height);
  const centre = height * 0.52;
  const scale = height * 0.38;
  ctx.strokeStyle = "rgba(148, 163, 184, 0.55)";
  ctx.lineWidth = 1;
  ctx.beginPath();
  const span = Math.max(1, bins.x1 - bins.x0);
  for (let j = bins.x0; j <= bins.x1; j++) {
    const x = ((j - bins.x0) / span) * width;
    ctx.moveTo(x, centre - (peaks.max[j] ?? 0) * scale);
    ctx.lineTo(x, centre + Math.abs(peaks.min[j] ?? 0) * scale);
  }
  ctx.stroke();
  ctx.strokeStyle = "rgba(52, 211, 153, 0.95)";
  ctx.lineWidth = 1.5;
  const px = rangePlayheadX(bins, range, dialogTime, width);
  ctx.beginPath();
  ctx.moveTo(px, 0);
  ctx.lineTo(px, height);
  ctx.stroke();
}

export function drawLevelTrace(canvas: HTMLCanvasElement, levels: readonly number[]): void {
  const sized = sizeCanvas(canvas);
  if (!sized) return;
  const { ctx, width, height } = sized;
  ctx.clearRect(0, 0, width, height);
  const baseline = height * 0.55;
  ctx.strokeStyle = "rgba(148, 163, 184, 0.35)";
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(0, baseline);
  ctx.lineTo(width, baseline);
  ctx.stroke();
  const n = levels.length;
  if (n < 2) return;
  ctx.strokeStyle = "rgba(52, 211, 153, 0.85)";
  ctx.lineWidth = 1.25;
  ctx.beginPath();
  levels.forEach((level, i) => {
    const x = (i / (n - 1)) * (width - 4) + 2;
    const y = baseline - Math.min(1, level * 4.2) * 0.42 * height;
    if (i === 0) ctx.moveTo(x, y);
    else ctx.lineTo(x, y);
  });
  ctx.stroke();
}
