// The proofreader header's rules as plain functions: levels, chunk offset, volume steps, layers, keys and diagnostics.
import type { AudioChunkRecord } from "../api/types";
import { channelColor } from "./channelColors";
import { clampVolume, soloRow, toggleRow, type ChannelConfigRow } from "./mixer";
import { DIAGNOSTIC_FLAT_NOTE } from "./texts";
import type { CompositeLayer, PeaksData } from "./waveformGeometry";

export const FADER_TICKS = [0, 0.5, 1, 1.5, 2] as const;

export function normalizeLevels(list: number[]): number[] {
  if (list.length === 0) return [];
  let max = 0;
  for (const v of list) if (v > max) max = v;
  return list.map((v) => v / (max + 0.000001));
}

export function pickLoudestChannel(list: number[]): { winner: number; margin: number } | null {
  if (list.length === 0) return null;
  let winner = 0;
  for (let i = 1; i < list.length; i++) if (list[i] > list[winner]) winner = i;
  const top = list[winner];
  if (!Number.isFinite(top)) return null;
  let second = -Infinity;
  list.forEach((v, i) => {
    if (i !== winner && v > second) second = v;
  });
  return { winner, margin: list.length > 1 && Number.isFinite(second) ? top - second : 0 };
}

export interface VolumeSeries {
  ch: number;
  rms: number[];
}

/** Relative per-channel levels at a time from the saved volume analysis. */
export function levelSlotsAt(series: VolumeSeries[] | null | undefined, time: number, length: number): number[] | null {
  if (!series || series.length === 0 || !(length > 0) || !Number.isFinite(time)) return null;
  let b = 1;
  let maxCh = 0;
  for (const s of series) {
    if (s.rms.length > b) b = s.rms.length;
    if (s.ch > maxCh) maxCh = s.ch;
  }
  const bin = Math.min(Math.max(Math.floor((time / length) * b), 0), b - 1);
  const slots = new Array(Math.max(3, maxCh) + 1).fill(0);
  for (const s of series) {
    if (s.ch >= 0 && s.ch < slots.length) slots[s.ch] = s.rms[bin] ?? 0;
  }
  return normalizeLevels(slots);
}

export function loudestChannelAt(series: VolumeSeries[] | null | undefined, time: number, length: number): number | null {
  const slots = levelSlotsAt(series, time, length);
  return slots ? (pickLoudestChannel(slots)?.winner ?? null) : null;
}

export function hintLength(volumeHintDurationSec?: number, duration?: number, totalDurationSec?: number): number {
  if (volumeHintDurationSec && volumeHintDurationSec > 0) return volumeHintDurationSec;
  if (duration && duration > 0) return duration;
  if (totalDurationSec && totalDurationSec > 0) return totalDurationSec;
  return 0;
}

/** The global start of the mix chunk the playhead is in (the prop's offset without mix chunks). */
export function chunkOffsetAt(chunks: AudioChunkRecord[] | null | undefined, t: number, fallback: number | undefined): number | undefined {
  const mix = (chunks ?? []).filter((c) => c.channelIndex === -1).sort((a, b) => a.chunkIndex - b.chunkIndex);
  if (mix.length === 0) return fallback;
  const first = mix[0];
  const last = mix[mix.length - 1];
  if (t < first.globalStartSec) return first.globalStartSec;
  if (t >= last.globalEndSec) return last.globalStartSec;
  const inside = mix.find((c) => c.globalStartSec <= t && t < c.globalEndSec);
  return inside ? inside.globalStartSec : last.globalStartSec;
}

export function selectedRow(rows: ChannelConfigRow[]): ChannelConfigRow | undefined {
  return rows.find((r) => r.enabled) ?? rows[0];
}

export function stepSelectedVolume(rows: ChannelConfigRow[], delta: number): ChannelConfigRow[] {
  const sel = selectedRow(rows);
  return rows.map((r) => (r === sel ? { ...r, volume: clampVolume((Number.isFinite(r.volume) ? r.volume : 1) + delta) } : r));
}

export function stepEnabledVolumes(rows: ChannelConfigRow[], delta: number): ChannelConfigRow[] {
  return rows.map((r) => (r.enabled ? { ...r, volume: clampVolume((Number.isFinite(r.volume) ? r.volume : 1) + delta) } : r));
}

export function compositeLayers(
  rows: ChannelConfigRow[],
  peaks: Record<number, PeaksData>,
  hidden: Record<number, boolean>,
): CompositeLayer[] {
  const out: CompositeLayer[] = [];
  for (const r of rows) {
    const p = peaks[r.index];
    if (!p || p.min.length === 0) continue;
    out.push({
      min: p.min,
      max: p.max,
      duration: p.duration,
      color: channelColor(r.index),
      enabled: r.enabled,
      label: r.label,
      channelIndex: r.index,
      showOnComposite: !hidden[r.index],
      volume: Number.isFinite(r.volume) ? clampVolume(r.volume) : 1,
    });
  }
  return out;
}

/** A finished fader move worth reporting, or null below a tenth of a percent. */
export function faderCommit(channelIndex: number, from: number, to: number) {
  const deltaPercent = Math.abs(to - from) * 100;
  return deltaPercent < 0.1 ? null : { channelIndex, fromVolume: from, toVolume: to, deltaPercent };
}

export type HeaderKeyAction =
  | { kind: "toggle"; origin: "keyboard" | "space" }
  | { kind: "seek"; time: number }
  | { kind: "rate"; rate: number }
  | { kind: "rows"; rows: ChannelConfigRow[] }
  | null;

export interface HeaderKeyContext {
  time: number;
  length: number;
  rate: number;
  rows: ChannelConfigRow[];
  filename?: string | null;
  commandPaletteOpen?: boolean;
  /** Focus on the plain-text transcript, an input, select, button, textarea or editable content. */
  focusBlocksSpace: boolean;
  /** The event's target or the focused element is a text field. */
  editableTarget: boolean;
}

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
}

/**
 * The playback keys that the proofreader's own hotkeys act on earlier in the same press. The header acts
 * on them too, from the state before the key, and its change is the one that stays: j goes 5 s back,
 * k toggles, l plays and goes 5 s forward, Cmd/Ctrl+Space toggles once, Cmd/Ctrl+ArrowUp/Down set the
 * rate. Any other key that the page already handled is left to it.
 */
export function sharedPlaybackKey(e: KeyLike): boolean {
  if (e.ctrlKey || e.metaKey) return e.key === " " || e.code === "Space" || e.key === "ArrowUp" || e.key === "ArrowDown";
  return !e.altKey && ["j", "k", "l"].includes(e.key.toLowerCase());
}

function clampSeek(t: number, len: number): number {
  return len > 0 ? Math.min(Math.max(t, 0), len) : Math.max(0, t);
}

export function headerKeyAction(e: KeyLike, c: HeaderKeyContext): HeaderKeyAction {
  const mod = e.ctrlKey || e.metaKey;
  const space = e.key === " " || e.code === "Space";
  if (space && mod) return e.repeat ? null : { kind: "toggle", origin: "keyboard" };
  if (space && !e.altKey && !e.shiftKey) {
    if (e.repeat || c.commandPaletteOpen || c.focusBlocksSpace) return null;
    return { kind: "toggle", origin: "space" };
  }
  if (c.editableTarget) return null;
  const key = e.key.toLowerCase();
  if (mod && key === "k") return null;
  if (!mod && !e.altKey && !e.repeat && (key === "j" || key === "k" || key === "l")) {
    if (key === "k") return { kind: "toggle", origin: "keyboard" };
    return { kind: "seek", time: clampSeek(c.time + (key === "j" ? -5 : 5), c.length) };
  }
  if (mod && e.key === "/") return { kind: "seek", time: e.shiftKey ? c.time + 2 : Math.max(0, c.time - 2) };
  if (mod && e.key === "?") return { kind: "seek", time: c.time + 2 };
  if (mod && (e.key === "ArrowUp" || e.key === "ArrowDown")) {
    if (e.repeat) return null;
    const next = c.rate + (e.key === "ArrowUp" ? 0.1 : -0.1);
    return { kind: "rate", rate: Math.round(Math.min(3, Math.max(0.5, next)) * 1000) / 1000 };
  }
  if (mod && e.shiftKey && key === "m") {
    if (!/\.trm$/i.test(c.filename ?? "")) return null;
    const sel = selectedRow(c.rows);
    return sel ? { kind: "rows", rows: toggleRow(c.rows, sel.index) } : null;
  }
  const digit = /^Digit([1-4])$/.exec(e.code);
  if (digit && !mod) {
    const i = Number(digit[1]) - 1;
    if (!c.rows.some((r) => r.index === i)) return null;
    if (e.altKey) return { kind: "rows", rows: soloRow(c.rows, i) };
    if (e.shiftKey) return { kind: "rows", rows: toggleRow(c.rows, i) };
  }
  return null;
}

export interface PeaksSummary {
  bins: number;
  durationSec: number;
  minOfMinArray: number;
  maxOfMaxArray: number;
  meanHalfEnvelope: number;
  firstBin: { min: number; max: number };
  midBin: { min: number; max: number };
}

export function summarizePeaks(p: PeaksData | null | undefined): PeaksSummary | null {
  if (!p || p.min.length === 0 || p.min.length !== p.max.length) return null;
  const n = p.min.length;
  let lo = Infinity;
  let hi = -Infinity;
  let env = 0;
  for (let i = 0; i < n; i++) {
    if (p.min[i] < lo) lo = p.min[i];
    if (p.max[i] > hi) hi = p.max[i];
    env += (Math.abs(p.min[i]) + Math.abs(p.max[i])) / 2;
  }
  const mid = Math.floor(n / 2);
  return {
    bins: n,
    durationSec: p.duration,
    minOfMinArray: lo,
    maxOfMaxArray: hi,
    meanHalfEnvelope: env / n,
    firstBin: { min: p.min[0], max: p.max[0] },
    midBin: { min: p.min[mid], max: p.max[mid] },
  };
}

export interface ChannelDebug {
  listPosition: number;
  channelIndex: number;
  label: string;
  enabled: boolean;
  volume: number;
  path: string;
  peakSource: "precomputed_db" | "client_fetch" | "none";
  ipcDecodeChannelIndexUsed: number;
  peakFetch: { ok: boolean; error?: string } | null;
  peaks: PeaksSummary | null;
}

export interface CompositeWaveformDebug {
  capturedAtIso: string;
  transcriptId: string | null;
  filename: string | null;
  hasMultiChannel: boolean;
  compositeOverlayLayerCount: number | null;
  mixPeaks: PeaksSummary | null;
  channelVolumeRms: { seriesCount: number; byChannel: { ch: number; rmsBins: number }[] } | null;
  channels: ChannelDebug[];
  notes: string[];
}

export function diagnosticNotes(channels: ChannelDebug[]): string[] {
  const withPeaks = channels.filter((c) => c.peakSource !== "none" && c.peaks);
  const flat = withPeaks.some((c) => c.peaks!.meanHalfEnvelope < 0.000001);
  const loud = withPeaks.some((c) => c.peaks!.meanHalfEnvelope > 0.0001);
  return flat && loud ? [DIAGNOSTIC_FLAT_NOTE] : [];
}
