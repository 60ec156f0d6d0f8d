// The ruler under the audio screens' waveform: tick steps for a span and the labelled ticks.
import { formatTickLabel } from "../lib/timeText";

export function tickStepFor(span: number): number {
  if (span <= 10) return 1;
  if (span <= 30) return 5;
  if (span <= 90) return 10;
  if (span <= 300) return 30;
  if (span <= 900) return 60;
  return 300;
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
