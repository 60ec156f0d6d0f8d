// The library list's arithmetic: filters, sorting, counters, the row texts, the job percentages the
// background jobs report, their timing events, and the debug activity lines.
import { jsonList, jsonObject } from "../lib/json";
import type { JobRecord, TranscriptListItem } from "../api/types";
import { clockTime, formatMinSec } from "../lib/timeText";
import { describePipelineProgress, isFinishedStatus } from "./progress";
import { TEXT } from "./texts";

export type SortKey = "date" | "name" | "status";
export type SortDirection = "asc" | "desc";

export const STATUS_FILTERS: readonly { value: string; label: string }[] = [
  { value: "all", label: "All Status" },
  { value: "COMPLETED", label: "Completed" },
  { value: "CONVERTING_AUDIO", label: "Converting" },
  { value: "TRANSCRIBED", label: "Transcribing" },
  { value: "LLM_PROCESSING", label: "LLM Processing" },
  { value: "ERROR", label: "Error" },
];

const MAX_ACTIVITY_LINES = 18;

export function filterTranscripts<T extends TranscriptListItem>(list: readonly T[], search: string, statusFilter: string): T[] {
  const needle = search.toLowerCase();
  return list.filter(
    (t) => (t.filename ?? "").toLowerCase().includes(needle) && (statusFilter === "all" || t.status === statusFilter),
  );
}

// Made on the first sort, not when the interface loads: the collation tables are megabytes the start
// does not need.
let collator: Intl.Collator | undefined;

export function sortTranscripts<T extends TranscriptListItem>(list: readonly T[], key: SortKey, direction: SortDirection): T[] {
  let sorted: T[];
  if (key === "date") {
    // Each creation time read once, not once per comparison: a thousand records took some twenty
    // thousand date parses a sort.
    const times = new Map<T, number>();
    for (const t of list) {
      const v = Date.parse(t.createdAt);
      times.set(t, Number.isNaN(v) ? 0 : v);
    }
    sorted = [...list].sort((a, b) => times.get(a)! - times.get(b)!);
  } else {
    collator ??= new Intl.Collator();
    const c = collator;
    sorted = [...list].sort((a, b) => (key === "name" ? c.compare(a.filename ?? "", b.filename ?? "") : c.compare(a.status ?? "", b.status ?? "")));
  }
  return direction === "desc" ? sorted.reverse() : sorted;
}

export function countTranscripts(list: readonly TranscriptListItem[]) {
  const done = list.filter((t) => t.status === "COMPLETED").length;
  const errors = list.filter((t) => t.status === "ERROR").length;
  return { total: list.length, done, errors, working: list.length - done - errors };
}

function stepResultsOf(t: TranscriptListItem): Record<string, unknown>[] {
  return jsonList(t.stepResults).filter((x): x is Record<string, unknown> => !!x && typeof x === "object");
}

const positive = (v: unknown): v is number => typeof v === "number" && v > 0;
const pick = (t: TranscriptListItem, camel: string, snake: string): unknown => t[camel] ?? t[snake];

export function transcriptRunSummary(t: TranscriptListItem): string {
  const parts: string[] = [];
  if (positive(t.duration)) {
    const secs = Math.round(t.duration);
    parts.push(`audio ${formatMinSec(secs)}`);
  }
  const wall = stepResultsOf(t).reduce((sum, s) => sum + (typeof s.executionTime === "number" ? s.executionTime : 0), 0);
  if (wall > 500) parts.push(`steps ${(wall / 1000).toFixed(1)}s wall`);
  const cost = pick(t, "totalAiCostUsd", "total_ai_cost_usd");
  if (positive(cost)) parts.push(`AI $${cost.toFixed(3)}`);
  return parts.join(" · ");
}

export function wordsText(t: TranscriptListItem): string {
  const n = positive(t.wordCountFinal) ? t.wordCountFinal : positive(t.wordCountInitial) ? t.wordCountInitial : null;
  return n === null ? "--" : String(n);
}

export function aiCostText(t: TranscriptListItem): string {
  const cost = pick(t, "totalAiCostUsd", "total_ai_cost_usd");
  if (positive(cost)) return `$${cost.toFixed(4)}`;
  const inTok = pick(t, "totalInputTokens", "total_input_tokens");
  const outTok = pick(t, "totalOutputTokens", "total_output_tokens");
  if (typeof inTok === "number" || typeof outTok === "number") {
    const n = (v: unknown) => (typeof v === "number" ? v : 0);
    return `${n(inTok)}↓ ${n(outTok)}↑ tok`;
  }
  return TEXT.noCost;
}

export interface StatusBadge {
  text: string;
  tone: "green" | "red" | "yellow";
  working: boolean;
  tooltip?: string;
}

export function statusBadge(t: TranscriptListItem, jobPercent?: number): StatusBadge {
  if (t.status === "COMPLETED") return { text: "Ready", tone: "green", working: false };
  if (t.status === "ERROR") return { text: "Error", tone: "red", working: false };
  const progress = describePipelineProgress(t, jobPercent);
  if (!progress) return { text: t.status, tone: "yellow", working: false };
  return {
    text: progress.phaseTitle,
    tone: "yellow",
    working: true,
    tooltip: `Phase ${progress.phaseLetter} of 3 · ${progress.phaseTitle}`,
  };
}

/** The file whose format the row shows: the source, else the split mix, else the first channel. */
export function sourceAudioPath(t: TranscriptListItem): string {
  if (typeof t.fileUrl === "string" && t.fileUrl) return t.fileUrl;
  const v = jsonObject(t.channelFiles);
  if (v) {
    if (typeof v.allMixPath === "string" && v.allMixPath) return v.allMixPath;
    if (Array.isArray(v.channelPaths) && typeof v.channelPaths[0] === "string") return v.channelPaths[0];
  }
  return "";
}

/** The job's percentage folded into the transcript's highest so far; null when the event carries none. */
export function raisedJobPercent(previous: number | undefined, pct: unknown): number | null {
  if (typeof pct !== "number" || Number.isNaN(pct)) return null;
  const v = Math.min(100, Math.max(0, Math.round(pct)));
  return Math.max(previous ?? 0, v);
}

export interface TimingEvent {
  kind: "timing.job";
  value: {
    jobId: string;
    jobKind: string;
    queuedAt: number;
    startedAt: number;
    endedAt: number;
    durationMs: number;
    success: boolean;
  };
}

const TERMINAL = ["done", "failed", "cancelled"];

export function isTerminalJob(job: Pick<JobRecord, "status">): boolean {
  return typeof job.status === "string" && TERMINAL.includes(job.status.toLowerCase());
}

export function timingEventOf(job: Partial<JobRecord>, now: number = Date.now()): TimingEvent {
  const num = (v: unknown): v is number => typeof v === "number" && !Number.isNaN(v);
  const queuedAt = num(job.queuedAt) ? job.queuedAt : now;
  const startedAt = num(job.startedAt) ? job.startedAt : queuedAt;
  const endedAt = num(job.endedAt) ? job.endedAt : now;
  return {
    kind: "timing.job",
    value: {
      jobId: job.id || "unknown",
      jobKind: job.kind || "unknown",
      queuedAt,
      startedAt,
      endedAt,
      durationMs: Math.max(0, endedAt - startedAt),
      success: typeof job.status === "string" && job.status.toLowerCase() === "done",
    },
  };
}

function progressSignature(t: TranscriptListItem, jobPercent?: number): string {
  const len = (v: unknown) => (typeof v === "string" ? v.length : 0);
  const p = describePipelineProgress(t, jobPercent);
  const j = jobPercent === undefined ? "" : String(Math.round(jobPercent));
  return `${p?.phase ?? ""}|${t.status}|${len(t.stepResults)}|${len(t.chunkProgress)}|${len(t.channelFiles)}|j${j}`;
}

export function activityLine(t: TranscriptListItem, jobPercent?: number, at: Date = new Date()): string {
  const time = clockTime(at);
  const p = describePipelineProgress(t, jobPercent);
  if (!p) return `[${time}] ${t.filename}: ${t.status}`;
  const parts = [`[${p.phaseLetter} · ${p.phaseTitle}]`, p.headline];
  for (const extra of [p.encodeLine, p.chunkLine, p.trmLine]) if (extra) parts.push(extra);
  return `[${time}] ${t.filename}: ${parts.join(" · ")}`;
}

export interface ActivityState {
  lines: Map<string, string[]>;
  signatures: Map<string, string>;
  jobPercents: Map<string, number>;
}

/** The activity log after a change of the list, the job percentages or the debug switch. */
export function nextActivity(state: ActivityState, list: readonly TranscriptListItem[], debug: boolean, at = new Date()): ActivityState {
  if (!debug) return { lines: new Map(), signatures: new Map(), jobPercents: state.jobPercents };
  const lines = new Map(state.lines);
  const signatures = new Map(state.signatures);
  const jobPercents = new Map(state.jobPercents);
  for (const t of list) {
    if (isFinishedStatus(t.status)) {
      lines.delete(t.id);
      signatures.delete(t.id);
      jobPercents.delete(t.id);
      continue;
    }
    const pct = jobPercents.get(t.id);
    const sig = progressSignature(t, pct);
    if (signatures.get(t.id) === sig) continue;
    signatures.set(t.id, sig);
    const line = activityLine(t, pct, at);
    const previous = lines.get(t.id) ?? [];
    if (previous[previous.length - 1] !== line) lines.set(t.id, [...previous, line].slice(-MAX_ACTIVITY_LINES));
  }
  return { lines, signatures, jobPercents };
}
