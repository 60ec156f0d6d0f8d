// Checkpoints and alternative wordings: their records, how stored lists are read, and what adopting one does.
import type { WordJson } from "../../api/types";
import { randomBase36 } from "../../lib/ids";
import type { TimeRange } from "./playhead";
import { overlapsRange, sortByStart } from "./words";

export interface Checkpoint {
  id: string;
  time: number;
  note?: string;
}

export interface AlternativeTranscription {
  kind: "alt-transcription";
  id: string;
  createdAt: string;
  source: "mix" | "channel";
  range: TimeRange;
  channelIndex: number | null;
  words: WordJson[];
}

export const newCheckpointId = () => `cp_${Date.now()}_${randomBase36(5)}`;
export const newAlternativeId = () => `alt_${Date.now()}_${randomBase36(5)}`;

function parseArray(text: string | null | undefined): unknown[] {
  if (!text) return [];
  try {
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

/**
 * Stored checkpoints in their stored order. Entries without an id each get their own id: one shared id
 * would let deleting one of them in the insights drawer delete its siblings too.
 */
export function parseCheckpoints(text: string | null | undefined): Checkpoint[] {
  const out: Checkpoint[] = [];
  const used = new Set<string>();
  for (const raw of parseArray(text)) {
    if (!raw || typeof raw !== "object") continue;
    const e = raw as Record<string, unknown>;
    const time = e.time === undefined || e.time === null ? 0 : Number(e.time);
    if (!Number.isFinite(time) || (typeof e.time === "string" && e.time.trim() === "")) continue;
    let id = e.id !== undefined && e.id !== null && String(e.id) !== "" ? String(e.id) : "";
    if (!id) do id = newCheckpointId(); while (used.has(id));
    used.add(id);
    out.push(typeof e.note === "string" ? { id, time, note: e.note } : { id, time });
  }
  return out;
}

export const serializeCheckpoints = (list: Checkpoint[]): string =>
  JSON.stringify(list.map((c) => (c.note === undefined ? { id: c.id, time: c.time } : { id: c.id, time: c.time, note: c.note })));

export function parseAlternatives(text: string | null | undefined): AlternativeTranscription[] {
  return parseArray(text).filter(
    (e): e is AlternativeTranscription => !!e && typeof e === "object" && (e as { kind?: unknown }).kind === "alt-transcription",
  );
}

/** Adds a checkpoint in time order; equal times keep their order, the new one last. */
export function insertCheckpoint(list: Checkpoint[], time: number, note?: string): Checkpoint[] {
  const cp: Checkpoint = note === undefined ? { id: newCheckpointId(), time } : { id: newCheckpointId(), time, note };
  return [...list, cp].map((c, i) => ({ c, i })).sort((a, b) => a.c.time - b.c.time || a.i - b.i).map((x) => x.c);
}

/** The words with every word overlapping the alternative's range replaced by the alternative's words. */
export function adoptAlternative(words: WordJson[], alt: AlternativeTranscription): WordJson[] {
  return sortByStart([...words.filter((w) => !overlapsRange(w, alt.range)), ...alt.words]);
}

export function alternativeToastText(alt: AlternativeTranscription): string {
  return alt.words
    .map((w) => (typeof w.word === "string" ? w.word : ""))
    .join(" ")
    .slice(0, 120);
}
