// The mixer's rows and actions as plain functions: building, merging with saved rows, and each action's result.
import type { ChannelConfigRow } from "../api/records";

export type { ChannelConfigRow };

export const MIXER_MAX_VOLUME = 2;

export function clampVolume(v: number, max = MIXER_MAX_VOLUME): number {
  return Math.min(max, Math.max(0, Number.isFinite(v) ? v : 1));
}

export function defaultRows(paths: string[]): ChannelConfigRow[] {
  return paths.map((path, index) => ({ index, label: `Channel ${index + 1}`, path, enabled: true, volume: 1 }));
}

export function recorderRows(path: string, count: number): ChannelConfigRow[] {
  return Array.from({ length: count }, (_, index) => ({ index, label: `Channel ${index + 1}`, path, enabled: true, volume: 1 }));
}

/** Each row takes the saved row of the same index: a non-empty label, and enabled and volume when present. */
export function mergeRows(rows: ChannelConfigRow[], saved: Partial<ChannelConfigRow>[] | null | undefined): ChannelConfigRow[] {
  if (!saved || saved.length === 0) return rows;
  return rows.map((r) => {
    const s = saved.find((x) => x && x.index === r.index);
    if (!s) return r;
    return {
      ...r,
      label: typeof s.label === "string" && s.label.trim() !== "" ? s.label : r.label,
      enabled: typeof s.enabled === "boolean" ? s.enabled : r.enabled,
      volume: typeof s.volume === "number" && Number.isFinite(s.volume) ? s.volume : r.volume,
    };
  });
}

export function sameRows(a: ChannelConfigRow[], b: ChannelConfigRow[]): boolean {
  return (
    a.length === b.length &&
    a.every(
      (r, i) =>
        r.index === b[i].index && r.path === b[i].path && r.label === b[i].label && r.enabled === b[i].enabled && r.volume === b[i].volume,
    )
  );
}

/** The host's rows over the panel's own when the host has as many. */
export function effectiveRows(own: ChannelConfigRow[], host: ChannelConfigRow[] | null | undefined): ChannelConfigRow[] {
  if (!host || host.length !== own.length) return own;
  return own.map((r) => ({ ...r, ...(host.find((h) => h.index === r.index) ?? {}) }));
}

export function toggleRow(rows: ChannelConfigRow[], i: number): ChannelConfigRow[] {
  return rows.map((r) => (r.index === i ? { ...r, enabled: !r.enabled } : r));
}
export function setRowVolume(rows: ChannelConfigRow[], i: number, v: number): ChannelConfigRow[] {
  return rows.map((r) => (r.index === i ? { ...r, volume: clampVolume(v) } : r));
}
export function renameRow(rows: ChannelConfigRow[], i: number, text: string): ChannelConfigRow[] {
  const t = text.trim();
  return rows.map((r) => (r.index === i && t !== "" ? { ...r, label: t } : r));
}
export function setAllEnabled(rows: ChannelConfigRow[], enabled: boolean): ChannelConfigRow[] {
  return rows.map((r) => ({ ...r, enabled }));
}
export function soloRow(rows: ChannelConfigRow[], i: number): ChannelConfigRow[] {
  return rows.map((r) => ({ ...r, enabled: r.index === i }));
}

/** The gain a channel is heard at in single-file mode. */
export function rowGain(r: ChannelConfigRow | undefined): number {
  if (!r) return 1;
  return r.enabled ? clampVolume(r.volume) : 0;
}
/** An element's volume in per-channel mode (elements cannot go above 1). */
export function elementVolume(v: number): number {
  return Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 1;
}

/** A level from 256 byte samples of an analyser. */
export function byteLevel(bytes: ArrayLike<number>): number {
  let sum = 0;
  for (let i = 0; i < bytes.length; i++) {
    const v = (bytes[i] - 128) / 128;
    sum += v * v;
  }
  return Math.min(1, Math.sqrt(sum / Math.max(1, bytes.length)) * 4);
}

const LEVEL_REPORT_PLAYING_MS = 48;
const LEVEL_REPORT_PAUSED_MS = 180;
/** Whether a level report is due, given the time since the last one and whether the main element plays. */
export function levelReportDue(sinceLastMs: number, playing: boolean): boolean {
  return sinceLastMs > (playing ? LEVEL_REPORT_PLAYING_MS : LEVEL_REPORT_PAUSED_MS);
}

export function baseName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}
