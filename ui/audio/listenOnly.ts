// The listen-only page's record rules: checkpoints read from and written to the transcript, and review updates.
import { ChannelPeaksEntrySchema, type ChannelPeaks } from "../api/records";
import { isObject, jsonList, jsonObject } from "../lib/json";
import type { ReviewMetadataPatch } from "../api/transcripts";
import type { TranscriptRecord } from "../api/types";

export interface Checkpoint {
  id: string;
  time: number;
  note?: string;
}

export function newCheckpointId(now = Date.now(), random = Math.random): string {
  let tail = "";
  while (tail.length < 5) tail += Math.floor(random() * 36).toString(36);
  return `cp_${now}_${tail}`;
}

export function parseCheckpoints(json: unknown, now = Date.now()): Checkpoint[] {
  const v = jsonList(json);
  const out: Checkpoint[] = [];
  for (const e of v) {
    if (!e || typeof e !== "object") continue;
    const o = e as Record<string, unknown>;
    const time = o.time === undefined || o.time === null ? 0 : Number(o.time);
    if (!Number.isFinite(time)) continue;
    const cp: Checkpoint = { id: o.id !== undefined && o.id !== null ? String(o.id) : `cp_${now}`, time };
    if (typeof o.note === "string") cp.note = o.note;
    out.push(cp);
  }
  return out;
}

export function insertCheckpoint(list: Checkpoint[], cp: Checkpoint): Checkpoint[] {
  return [...list, cp].sort((a, b) => a.time - b.time);
}

function serializeCheckpoints(list: Checkpoint[]): string {
  return JSON.stringify(list.map((c) => ({ id: c.id, time: c.time, note: c.note })));
}

/**
 * Every review update carries all seven fields, since the store clears what a call leaves out: the page's
 * current checkpoints and start, and the other five as the loaded record holds them.
 */
export function reviewPatch(
  loaded: TranscriptRecord,
  current: { checkpoints: Checkpoint[]; scheduledStartAt: string | null },
): ReviewMetadataPatch {
  const text = (k: string) => (typeof loaded[k] === "string" ? (loaded[k] as string) : null);
  const pct = loaded.progressPercent;
  return {
    caseTitle: text("caseTitle"),
    reviewerStatus: text("reviewerStatus"),
    progressPercent: typeof pct === "number" ? pct : null,
    notesJson: text("notesJson"),
    selectionHistoryJson: text("selectionHistoryJson"),
    checkpointsJson: serializeCheckpoints(current.checkpoints),
    scheduledStartAt: current.scheduledStartAt,
  };
}

/** Saved channel peaks keyed by decimal index, or an empty map. */
/** The stored peaks by channel: entries under a key that is not a channel number, or that are not peaks, are left out. */
export function parseChannelPeaksJson(json: unknown): ChannelPeaks {
  const v = typeof json === "string" ? jsonObject(json) : json;
  if (!isObject(v)) return {};
  const out: ChannelPeaks = {};
  for (const [k, p] of Object.entries(v)) {
    if (!/^\d+$/.test(k)) continue;
    const read = ChannelPeaksEntrySchema.safeParse(p);
    if (read.success) out[Number(k)] = read.data;
  }
  return out;
}

export function formatAudioDuration(seconds: number | null | undefined): string | null {
  if (typeof seconds !== "number" || !(seconds > 0)) return null;
  return `${Math.floor(seconds / 60)}m ${Math.floor(seconds % 60)}s`;
}
