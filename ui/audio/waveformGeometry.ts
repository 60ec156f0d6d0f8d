// The waveform views' geometry as plain functions: windows, visible bins, scales and pointer times.
export interface PeaksData {
  min: ArrayLike<number>;
  max: ArrayLike<number>;
  duration: number;
}

export interface CompositeLayer extends PeaksData {
  color: string;
  enabled: boolean;
  label: string;
  channelIndex?: number;
  showOnComposite?: boolean;
  volume?: number;
}

export interface ViewWindow {
  total: number;
  start: number;
  span: number;
}

const MAX_SCALE_PER_UNIT = 72;
const PEAK_FLOOR = 0.00000001;

export function layerGain(volume: number | undefined): number {
  return typeof volume === "number" && Number.isFinite(volume) ? Math.min(2, Math.max(0, volume)) : 1;
}

export function isLayerDrawn(l: CompositeLayer): boolean {
  return l.enabled && l.showOnComposite !== false && l.min.length > 0 && l.max.length > 0;
}

export function compositeWindow(
  duration: number,
  firstLayerDuration: number | undefined,
  windowStartSec?: number,
  windowDurationSec?: number,
): ViewWindow {
  const total = duration > 0 ? duration : firstLayerDuration && firstLayerDuration > 0 ? firstLayerDuration : 1;
  const span = Math.max(0.01, Math.min(windowDurationSec ?? total, total));
  const start = Math.min(Math.max(windowStartSec ?? 0, 0), Math.max(0, total - span));
  return { total, start, span };
}

export function timeToX(t: number, w: ViewWindow, width: number): number {
  return ((t - w.start) / w.span) * width;
}

/** The bins of a list of n that the window shows, over a recording of `total` seconds. */
export function visibleBins(n: number, start: number, span: number, total: number): { i0: number; i1: number; count: number } {
  const f0 = Math.min(Math.max(start / total, 0), 1);
  const f1 = Math.max(f0, Math.min(1, (start + span) / total));
  const i0 = Math.max(0, Math.floor(f0 * n));
  const i1 = Math.min(n, Math.max(i0 + 1, Math.ceil(f1 * n)));
  return { i0, i1, count: Math.max(1, i1 - i0) };
}

export function compositeScale(layers: CompositeLayer[], w: ViewWindow, height: number, boost: number | undefined): number {
  let peak = PEAK_FLOOR;
  for (const l of layers) {
    if (!isLayerDrawn(l)) continue;
    const g = layerGain(l.volume);
    const { i0, i1 } = visibleBins(l.min.length, w.start, w.span, w.total);
    for (let i = i0; i < i1; i++) {
      const a = Math.abs(l.min[i]) * g;
      const b = Math.abs(l.max[i]) * g;
      if (a > peak) peak = a;
      if (b > peak) peak = b;
    }
  }
  const k = typeof boost === "number" && Number.isFinite(boost) && boost > 0 ? boost : 1;
  return Math.min(MAX_SCALE_PER_UNIT, ((height / 2) * 0.97) / peak) * k;
}

export function layerAlpha(gain: number): number {
  return 0.32 + 0.53 * Math.min(1, Math.max(0.12, gain));
}

/** The waveform time under a pointer at x within a box starting at `left` and `width` wide. */
export function pointerTime(x: number, left: number, width: number, w: { start: number; span: number }): number {
  if (!(width > 0)) return 0;
  return w.start + Math.min(Math.max((x - left) / width, 0), 1) * Math.max(0.001, w.span);
}

/** Whether a press-to-release drag counts as a selection rather than a click. */
export function dragSelection(pressTime: number, t: number): { start: number; end: number } | null {
  const a = Math.min(pressTime, t);
  const b = Math.max(pressTime, t);
  return b - a > 0.1 ? { start: a, end: b } : null;
}

export function validPeaks(p: PeaksData | null | undefined): p is PeaksData {
  return !!p && p.min.length > 0 && p.min.length === p.max.length && p.duration > 0;
}

export function toFloatPeaks(p: { min: ArrayLike<number>; max: ArrayLike<number>; duration: number }): {
  min: Float32Array;
  max: Float32Array;
  duration: number;
} {
  return { min: Float32Array.from(p.min), max: Float32Array.from(p.max), duration: p.duration };
}

/** Where the bar of a fixed canvas draws a value: y(v) = floor(mid + v × (mid − 2)). */
export function barY(v: number, height: number): number {
  const mid = Math.floor(height / 2);
  return Math.floor(mid + v * (mid - 2));
}

/** The playhead column of a channel row, or null when the time is outside [0, D]. */
export function rowPlayheadX(time: number, d: number, width: number): number | null {
  if (!(d > 0) || !(time >= 0) || time > d) return null;
  return (time / d) * width;
}
