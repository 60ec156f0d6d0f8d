// Text forms of times and durations used across the proofreader.
import { EN_DASH_SEPARATOR } from "./constants";

function pad(value: number, digits: number): string {
  return String(value).padStart(digits, "0");
}

function wholeMilliseconds(seconds: number): number {
  // The small addition keeps 1.001 s, whose product lies just below 1001, at 1001 ms.
  return Math.floor(seconds * 1000 + 1e-6);
}

export function parseStartDateMs(text: string | null | undefined): number | undefined {
  if (!text) return undefined;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : undefined;
}

export function formatTimecode(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "00:00:00.000";
  const ms = wholeMilliseconds(seconds);
  const h = Math.floor(ms / 3_600_000);
  const m = Math.floor((ms % 3_600_000) / 60_000);
  const s = Math.floor((ms % 60_000) / 1000);
  return `${pad(h, 2)}:${pad(m, 2)}:${pad(s, 2)}.${pad(ms % 1000, 3)}`;
}

export function formatClockOrElapsed(seconds: number, startDateMs?: number | null): string {
  if (typeof startDateMs === "number" && startDateMs !== 0 && Number.isFinite(startDateMs)) {
    const at = new Date(startDateMs + seconds * 1000);
    return `${pad(at.getHours(), 2)}:${pad(at.getMinutes(), 2)}:${pad(at.getSeconds(), 2)}.${pad(at.getMilliseconds(), 3)}`;
  }
  if (!Number.isFinite(seconds) || seconds < 0) return formatTimecode(seconds);
  const ms = wholeMilliseconds(seconds);
  if (Math.floor(ms / 3_600_000) > 0) return formatTimecode(seconds);
  const m = Math.floor(ms / 60_000);
  const s = Math.floor((ms % 60_000) / 1000);
  return `${pad(m, 2)}:${pad(s, 2)}.${pad(ms % 1000, 3)}`;
}

function roundTo(value: number, decimals: number): number {
  const f = 10 ** decimals;
  return Math.round(value * f) / f;
}

export function formatDurationShort(seconds: number): string {
  const v = roundTo(seconds, 1);
  if (v < 60) return `${v.toFixed(1)}s`;
  return `${Math.floor(v / 60)}m ${Math.floor(v % 60)}s`;
}

export function formatSecondsPrecise(seconds: number): string {
  const v = roundTo(seconds, 2);
  if (v < 60) return `${v.toFixed(2)}s`;
  return `${Math.floor(v / 60)}:${(v % 60).toFixed(2).padStart(5, "0")}`;
}

export function formatTimeRange(a: number, b: number): string {
  return `${formatSecondsPrecise(a)}${EN_DASH_SEPARATOR}${formatSecondsPrecise(b)}`;
}

export function formatGutterTime(seconds: number): string {
  const v = Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  return `${Math.floor(v / 60)}:${pad(Math.floor(v % 60), 2)}`;
}
