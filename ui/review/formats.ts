// Small display formats shared by the review panels.

export function localDateTime(value: string | number | Date | null | undefined): string | null {
  if (value === null || value === undefined || value === "") return null;
  const d = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(d.getTime())) return null;
  return d.toLocaleString(undefined, { hourCycle: "h23" });
}

const pad = (n: number, w = 2) => String(n).padStart(w, "0");

/** HH:MM:SS.mmm of a duration in seconds. */
export function formatDurationMs(seconds: number): string {
  const ms = Math.max(0, Math.floor(seconds * 1000 + 0.000001));
  const h = Math.floor(ms / 3600000);
  const m = Math.floor(ms / 60000) % 60;
  const s = Math.floor(ms / 1000) % 60;
  return `${pad(h)}:${pad(m)}:${pad(s)}.${pad(ms % 1000, 3)}`;
}

/** Bytes as "B" below 1,024, then KB, MB or GB with two decimals. */
export function formatFileSize(bytes: number | string | null | undefined): string {
  const n = typeof bytes === "string" ? Number(bytes) : bytes;
  if (n === null || n === undefined || !Number.isFinite(n)) return "--";
  if (n < 1024) return `${n} B`;
  const units = ["KB", "MB", "GB"];
  let v = n / 1024;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${v.toFixed(2)} ${units[i]}`;
}

export function formatBitrate(bitsPerSecond: number | string | null | undefined): string {
  const n = typeof bitsPerSecond === "string" ? Number(bitsPerSecond) : bitsPerSecond;
  if (n === null || n === undefined || !Number.isFinite(n)) return "--";
  return `${(n / 1000).toFixed(0)} kbps`;
}

/** HH:MM:SS of a duration text in seconds, "--:--:--" when it is not a number. */
export function formatProbeDuration(value: unknown): string {
  const n = typeof value === "string" ? Number(value) : typeof value === "number" ? value : NaN;
  if (value === undefined || value === null || value === "" || !Number.isFinite(n)) return "--:--:--";
  const total = Math.floor(n);
  return `${pad(Math.floor(total / 3600))}:${pad(Math.floor(total / 60) % 60)}:${pad(total % 60)}`;
}

/** Minutes and two-digit seconds: 125 → "2:05". */
export const formatMinSec = (seconds: number) => {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${pad(s % 60)}`;
};
