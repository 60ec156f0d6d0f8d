// Review metadata of one transcript: the values the page owns (notes, checkpoints, alternatives,
// recording start) and their writes. The other review fields belong to other screens, so each write
// takes them from the freshest record rather than from what the page loaded.
import { updateTranscriptReviewMetadata, type ReviewMetadataPatch } from "../../api/transcripts";
import { parseJsonField } from "./words";
import type { AlternativeTranscription, Checkpoint, TranscriptRecord } from "./types";

export interface OwnedReview {
  notes: string;
  checkpoints: Checkpoint[];
  alternatives: AlternativeTranscription[];
  scheduledStartAt: string | null;
}

const obj = (v: unknown): Record<string, unknown> | null =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

function notesObject(record: TranscriptRecord | null): Record<string, unknown> {
  return obj(parseJsonField(record?.notesJson ?? record?.notes_json)) ?? {};
}

function notesFromRecord(record: TranscriptRecord): string {
  const s = notesObject(record).proofreaderSummary;
  return typeof s === "string" ? s : "";
}

function checkpointsFromRecord(record: TranscriptRecord, now = Date.now()): Checkpoint[] {
  const list = parseJsonField(record.checkpointsJson);
  if (!Array.isArray(list)) return [];
  const used = new Set<string>();
  const out: Checkpoint[] = [];
  let n = 0;
  for (const el of list) {
    const o = obj(el);
    if (!o) continue;
    const time = typeof o.time === "number" ? o.time : o.time === undefined ? 0 : Number(o.time);
    if (!Number.isFinite(time)) continue;
    let id = o.id !== undefined && o.id !== null && String(o.id) !== "" ? String(o.id) : "";
    // Checkpoints stored without an id each get their own, so deleting one never deletes its twins.
    if (!id || used.has(id)) {
      do id = `cp_${now}_${n++}`;
      while (used.has(id));
    }
    used.add(id);
    const cp: Checkpoint = { id, time };
    if (typeof o.note === "string") cp.note = o.note;
    out.push(cp);
  }
  return out;
}

function historyList(record: TranscriptRecord | null): unknown[] {
  const list = parseJsonField(record?.selectionHistoryJson);
  return Array.isArray(list) ? list : [];
}

function alternativesFromRecord(record: TranscriptRecord): AlternativeTranscription[] {
  return historyList(record).filter((e) => obj(e)?.kind === "alt-transcription") as AlternativeTranscription[];
}

/** Saved selections of the history (other screens add them); entries without an id or times are not shown. */
export function selectionsFromRecord(record: TranscriptRecord | null): SavedSelectionEntry[] {
  return historyList(record).filter((e): e is SavedSelectionEntry => {
    const o = obj(e);
    return (
      !!o &&
      o.kind !== "alt-transcription" &&
      typeof o.id === "string" &&
      o.id !== "" &&
      typeof o.start === "number" &&
      typeof o.end === "number"
    );
  });
}

export interface SavedSelectionEntry {
  id: string;
  start: number;
  end: number;
  [key: string]: unknown;
}

export function ownedFromRecord(record: TranscriptRecord): OwnedReview {
  return {
    notes: notesFromRecord(record),
    checkpoints: checkpointsFromRecord(record),
    alternatives: alternativesFromRecord(record),
    scheduledStartAt: typeof record.scheduledStartAt === "string" ? record.scheduledStartAt : null,
  };
}

const text = (v: unknown) => (typeof v === "string" ? v : null);
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

/**
 * The full set of seven fields. Other keys of the stored notes object and selection-history entries
 * that are not alternatives are kept as they are (less the saved selections the reviewer deleted): the
 * page owns only its own parts of those documents.
 */
export function reviewPatch(owned: OwnedReview, latest: TranscriptRecord | null, droppedSelections: ReadonlySet<string> = new Set()): ReviewMetadataPatch {
  const others = historyList(latest).filter((e) => {
    const o = obj(e);
    if (o?.kind === "alt-transcription") return false;
    return !(o && typeof o.id === "string" && droppedSelections.has(o.id));
  });
  return {
    caseTitle: text(latest?.caseTitle),
    scheduledStartAt: owned.scheduledStartAt,
    reviewerStatus: text(latest?.reviewerStatus),
    progressPercent: num(latest?.progressPercent),
    notesJson: JSON.stringify({ ...notesObject(latest), proofreaderSummary: owned.notes }),
    selectionHistoryJson: JSON.stringify([...others, ...owned.alternatives]),
    checkpointsJson: JSON.stringify(
      owned.checkpoints.map((c) => (c.note === undefined ? { id: c.id, time: c.time } : { id: c.id, time: c.time, note: c.note })),
    ),
  };
}

const ownedKey = (o: OwnedReview) => JSON.stringify([o.notes, o.checkpoints, o.alternatives, o.scheduledStartAt]);

const AUTOSAVE_MS = 800;

export interface ReviewWriterOptions {
  id: string;
  /** The freshest record (a re-read); null when it cannot be read. */
  readLatest: () => Promise<TranscriptRecord | null>;
  /** The page's record, used when the re-read gives nothing. */
  pageRecord: () => TranscriptRecord | null;
}

/** Review writes of one open transcript, one at a time and in order. */
export class ReviewWriter {
  private owned: OwnedReview;
  private written: string;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private chain: Promise<unknown> = Promise.resolve();
  private closed = false;
  private readonly dropped = new Set<string>();

  constructor(
    private readonly opts: ReviewWriterOptions,
    initial: OwnedReview,
  ) {
    this.owned = initial;
    this.written = ownedKey(initial);
  }

  get values(): OwnedReview {
    return this.owned;
  }

  /** Changes owned values without writing (the autosave picks them up). */
  update(patch: Partial<OwnedReview>): void {
    this.owned = { ...this.owned, ...patch };
  }

  /** Changes owned values and writes at once; resolves true when stored. */
  writeNow(patch: Partial<OwnedReview>, failureLog?: string): Promise<boolean> {
    this.update(patch);
    return this.enqueue(failureLog, true);
  }

  /**
   * Deletes saved selections from the stored history at once. Selections belong to other screens, so
   * the ids are remembered and left out of every later write too, whatever the re-read holds.
   */
  dropSelections(ids: string[], failureLog?: string): Promise<boolean> {
    for (const id of ids) this.dropped.add(id);
    return this.enqueue(failureLog, true);
  }

  /** Restarts the 800 ms wait; when it ends, writes only if an owned value changed since the last write. */
  scheduleAutosave(): void {
    if (this.closed) return;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.enqueue(undefined, false);
    }, AUTOSAVE_MS);
  }

  /** Writes at once what the autosave is still waiting to write (the page or the window is closing). */
  flushPending(): void {
    if (!this.timer) return;
    clearTimeout(this.timer);
    this.timer = null;
    void this.enqueue(undefined, false);
  }

  /** Whether an owned value changed since the last write that stored it (or is waiting for the autosave). */
  get pending(): boolean {
    return this.timer !== null || ownedKey(this.owned) !== this.written;
  }

  /** Resolves once every write asked for so far, and any asked for meanwhile, has ended. */
  async settled(): Promise<void> {
    for (let seen: Promise<unknown> | null = null; seen !== this.chain; ) {
      seen = this.chain;
      await seen.catch(() => {});
    }
  }

  /** Ends the writer: a change still waiting for the autosave is written first. */
  close(): void {
    if (this.closed) return;
    this.flushPending();
    this.closed = true;
  }

  private enqueue(failureLog: string | undefined, force: boolean): Promise<boolean> {
    const run = async () => {
      // The values as they stand when the write starts: what is changed while it reads and writes
      // is left to the next write, and `written` names exactly what was stored.
      const owned = this.owned;
      const key = ownedKey(owned);
      if (!force && key === this.written) return true;
      let latest: TranscriptRecord | null = null;
      try {
        latest = await this.opts.readLatest();
      } catch {
        latest = null;
      }
      const patch = reviewPatch(owned, latest ?? this.opts.pageRecord(), this.dropped);
      try {
        await updateTranscriptReviewMetadata(this.opts.id, patch);
        this.written = key;
        return true;
      } catch (e) {
        if (failureLog) console.error(failureLog, e);
        return false;
      }
    };
    const next = this.chain.then(run, run);
    this.chain = next;
    return next;
  }
}
