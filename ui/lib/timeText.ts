// Text forms of times, durations and clocks, for every screen of the page. A time that is not a
// finite number, or lies before zero, reads as zero unless a function says otherwise.

export function pad(n: number, width = 2): string {
  return String(n).padStart(width, "0");
}

const orZero = (seconds: number): number => (Number.isFinite(seconds) && seconds > 0 ? seconds : 0);

/** Whole milliseconds of a time; the small addition keeps 1.001 s, whose product lies just below 1001, at 1001 ms. */
function wholeMilliseconds(seconds: number): number {
  return Math.floor(orZero(seconds) * 1000 + 1e-6);
}

function roundTo(value: number, decimals: number): number {
  const f = 10 ** decimals;
  return Math.round(value * f) / f;
}

export function parseStartDateMs(text: string | null | undefined): number | undefined {
  if (!text) return undefined;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : undefined;
}

/** HH:MM:SS of a date's local time. */
export function clockTime(d: Date = new Date()): string {
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

/** HH:MM:SS.mmm of a date's local time. */
export const clockWithMillis = (d: Date): string => `${clockTime(d)}.${pad(d.getMilliseconds(), 3)}`;

/** HH:MM:SS.mmm of a position or length. */
export function formatTimecode(seconds: number): string {
  const ms = wholeMilliseconds(seconds);
  const s = Math.floor(ms / 1000);
  return `${pad(Math.floor(s / 3600))}:${pad(Math.floor(s / 60) % 60)}:${pad(s % 60)}.${pad(ms % 1000, 3)}`;
}

/**
 * The local time of start + t, or the elapsed time (MM:SS.mmm under an hour) without a start. A start
 * of 0 ms is the empty value of a number field and reads as no start.
 */
export function formatWallClock(t: number, start?: string | number | Date | null): string {
  const base = start == null || start === 0 ? NaN : new Date(start).getTime();
  const ms = wholeMilliseconds(t);
  if (Number.isFinite(base)) return clockWithMillis(new Date(base + ms));
  if (ms >= 3_600_000) return formatTimecode(t);
  const s = Math.floor(ms / 1000);
  return `${pad(Math.floor(s / 60))}:${pad(s % 60)}.${pad(ms % 1000, 3)}`;
}

/** HH:MM:SS in whole seconds. */
export function formatHms(seconds: number): string {
  const total = Math.floor(orZero(seconds));
  return `${pad(Math.floor(total / 3600))}:${pad(Math.floor(total / 60) % 60)}:${pad(total % 60)}`;
}

/** HH:MM:SS of a duration text in seconds, "--:--:--" when it is not a number. */
export function formatProbeDuration(value: unknown): string {
  const n = typeof value === "string" ? Number(value) : typeof value === "number" ? value : NaN;
  if (value === undefined || value === null || value === "" || !Number.isFinite(n)) return "--:--:--";
  return formatHms(n);
}

/** m:ss in whole seconds: 125 → "2:05". */
export function formatMinSec(t: number): string {
  const s = Math.floor(orZero(t));
  return `${Math.floor(s / 60)}:${pad(s % 60)}`;
}

/** m:ss.s of a time. */
export function formatMinSecTenths(t: number): string {
  const v = orZero(t);
  let m = Math.floor(v / 60);
  let s = Math.round((v - m * 60) * 10) / 10;
  if (s >= 60) {
    m += 1;
    s -= 60;
  }
  return `${m}:${s.toFixed(1).padStart(4, "0")}`;
}

/** m:ss.hh of a time. */
export function formatPreviewTime(seconds: number): string {
  const v = orZero(seconds);
  const hundredths = Math.floor(v * 100 + 1e-6) % 100;
  return `${Math.floor(v / 60)}:${pad(Math.floor(v % 60))}.${pad(hundredths)}`;
}

/** A ruler label: m:ss, or h:mm:ss from an hour on. */
export function formatTickLabel(t: number): string {
  const s = Math.floor(orZero(t));
  const h = Math.floor(s / 3600);
  const m = Math.floor(s / 60) % 60;
  return h > 0 ? `${h}:${pad(m)}:${pad(s % 60)}` : `${Math.floor(s / 60)}:${pad(s % 60)}`;
}

/** Below a minute the seconds with one decimal, else whole minutes and seconds; rounded to a tenth first. */
export function formatShortLength(t: number): string {
  const v = roundTo(Number.isFinite(t) ? t : 0, 1);
  if (v < 60) return `${v.toFixed(1)}s`;
  return `${Math.floor(v / 60)}m ${Math.floor(v % 60)}s`;
}

/** Seconds with two decimals below a minute, else m:ss.hh. */
export function formatSecondsPrecise(seconds: number): string {
  const v = roundTo(seconds, 2);
  if (v < 60) return `${v.toFixed(2)}s`;
  return `${Math.floor(v / 60)}:${(v % 60).toFixed(2).padStart(5, "0")}`;
}

function subtitleStamp(seconds: number, sep: "," | "."): string {
  const total = Math.round(orZero(seconds) * 1000);
  const ms = total % 1000;
  const s = Math.floor(total / 1000) % 60;
  const m = Math.floor(total / 60000) % 60;
  const h = Math.floor(total / 3600000);
  return `${pad(h)}:${pad(m)}:${pad(s)}${sep}${pad(ms, 3)}`;
}

export const formatSrtTimestamp = (s: number): string => subtitleStamp(s, ",");
export const formatVttTimestamp = (s: number): string => subtitleStamp(s, ".");
