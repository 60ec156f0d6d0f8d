// Time texts of the audio screens: file positions, wall clocks, ruler ticks and short lengths.

function pad(n: number, w = 2): string {
  return String(n).padStart(w, "0");
}

function hms(totalMs: number): string {
  const ms = totalMs % 1000;
  const s = Math.floor(totalMs / 1000);
  return `${pad(Math.floor(s / 3600))}:${pad(Math.floor(s / 60) % 60)}:${pad(s % 60)}.${pad(ms, 3)}`;
}

/** HH:MM:SS.mmm of a position in the file. */
export function formatFilePosition(t: number): string {
  if (!Number.isFinite(t) || t < 0) return "00:00:00.000";
  return hms(Math.floor(t * 1000 + 0.000001));
}

/** The local time of start + t, or the elapsed time (MM:SS.mmm under an hour) without a start. */
export function formatWallClock(t: number, start?: string | Date | null): string {
  const base = start == null ? NaN : new Date(start).getTime();
  if (!Number.isFinite(t) || t < 0) t = 0;
  if (Number.isFinite(base)) {
    const d = new Date(base + Math.floor(t * 1000 + 0.000001));
    return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`;
  }
  const ms = Math.floor(t * 1000 + 0.000001);
  if (ms >= 3600000) return hms(ms);
  const s = Math.floor(ms / 1000);
  return `${pad(Math.floor(s / 60))}:${pad(s % 60)}.${pad(ms % 1000, 3)}`;
}

export function tickStepFor(span: number): number {
  if (span <= 10) return 1;
  if (span <= 30) return 5;
  if (span <= 90) return 10;
  if (span <= 300) return 30;
  if (span <= 900) return 60;
  return 300;
}

export function formatTickLabel(t: number): string {
  const s = Math.max(0, Math.floor(t));
  const h = Math.floor(s / 3600);
  const m = Math.floor(s / 60) % 60;
  return h > 0 ? `${h}:${pad(m)}:${pad(s % 60)}` : `${Math.floor(s / 60)}:${pad(s % 60)}`;
}

export interface RulerTick {
  time: number;
  percent: number;
  label: string;
}

// Label steps past the span's own, for rulers too narrow for its labels.
const LONGER_STEPS = [1, 5, 10, 30, 60, 300, 600, 900, 1800, 3600, 7200, 14400, 28800, 86400];
// The room one label of the ruler's 10-pixel type takes, a gap to the next included.
const labelRoom = (label: string) => label.length * 6 + 16;

/** The ruler's ticks; with the ruler's width in pixels, only as many as have room for their labels. */
export function rulerTicks(total: number, widthPx = 0): RulerTick[] {
  const start = 0;
  const span = Math.max(0.01, total);
  let step = tickStepFor(span);
  if (widthPx > 0) {
    const room = labelRoom(formatTickLabel(span));
    for (const longer of LONGER_STEPS) {
      if (longer < step) continue;
      step = longer;
      if ((Math.floor(span / step) + 1) * room <= widthPx) break;
    }
  }
  const out: RulerTick[] = [];
  for (let t = Math.ceil((start - 0.000000001) / step) * step; t <= start + span + 0.000001; t += step) {
    const pos = ((t - start) / span) * 100;
    if (pos < -2 || pos > 102) continue;
    out.push({ time: t, percent: Math.min(100, Math.max(0, pos)), label: formatTickLabel(t) });
  }
  return out;
}

/** m:ss, "0:00" when not finite. */
export function formatMinSec(t: number): string {
  if (!Number.isFinite(t) || t < 0) return "0:00";
  const s = Math.floor(t);
  return `${Math.floor(s / 60)}:${pad(s % 60)}`;
}

/** Below a minute the seconds with one decimal, else whole minutes and seconds. */
export function formatShortLength(t: number): string {
  if (!(t >= 60)) return `${(Number.isFinite(t) ? t : 0).toFixed(1)}s`;
  const s = Math.floor(t);
  return `${Math.floor(s / 60)}m ${s % 60}s`;
}
