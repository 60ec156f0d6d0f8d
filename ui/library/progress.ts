// Where an unfinished transcript stands in its pipeline: phase, percentage, headline and detail lines,
// read from its status, step results, chunk progress and channel files.
import { isObject, jsonList, parseJson } from "../lib/json";
import { FULL_CONTEXT_STEP_ORDER, SHORT_STEP_ORDER, STANDARD_STEP_ORDER } from "../pipeline/builtInSteps";
import { TEXT } from "./texts";

export type PipelinePhaseKey = "audio_cleaning" | "text_convention" | "polish";

export interface PipelinePhase {
  key: PipelinePhaseKey;
  letter: "A" | "B" | "C";
  title: string;
}

export interface PipelineProgress {
  phase: PipelinePhaseKey;
  phaseLetter: string;
  phaseTitle: string;
  percent: number;
  headline: string;
  encodeLine?: string;
  chunkLine?: string;
  trmLine?: string;
}

/** The fields of a transcript record that the description reads. */
export interface ProgressSource {
  status?: string | null;
  stepResults?: string | null;
  chunkProgress?: string | null;
  channelFiles?: string | null;
  fileUrl?: string | null;
  filename?: string | null;
  [key: string]: unknown;
}

const PIPELINE_PHASES: Record<PipelinePhaseKey, PipelinePhase> = {
  audio_cleaning: { key: "audio_cleaning", letter: "A", title: "Audio cleaning" },
  text_convention: { key: "text_convention", letter: "B", title: "Text convention" },
  polish: { key: "polish", letter: "C", title: "Polish" },
};

const POLISH_STATUSES = ["speaker-summary", "channel-based-speaker-assignment", "save-transcript", "LLM_PROCESSING"];
const TEXT_STATUSES = ["whisperx-transcription-chunked", "whisperx-transcription", "TRANSCRIBED"];

const STEP_LABELS: Record<string, string> = {
  "multi-trm-channel-chunker": "Splitting TRM / sources into channels and timed segments",
  "chunk-manifest-to-channel-split-adapter": "Building per-channel audio from chunk manifest",
  "channel-volume-analysis": "Analyzing per-channel volume & overtalk",
  "channel-split-to-audio-location-adapter": "Preparing combined mix for transcription",
  "channel-split-to-audio-location-full": "Preparing combined mix (full context)",
  "audio-activity-scanner": "Scanning recording activity & silence",
  "activity-to-audio-location-adapter": "Routing audio after activity scan",
  "activity-to-audio-location-full": "Routing audio after activity scan",
  "whisperx-transcription-chunked": "Transcribing with WhisperX (chunked)",
  "whisperx-transcription": "Transcribing with WhisperX",
  "speaker-summary": "Summarizing speakers",
  "channel-based-speaker-assignment": "Assigning speakers from channel activity",
  "save-transcript": "Saving transcript",
  "trm-4ch-split": "Splitting TRM into 4 channels + mix",
  "TRM-4CH-SPLIT": "Splitting TRM into 4 channels + mix",
  "audio-to-mp3": "Converting audio to MP3",
  "AUDIO-TO-MP3": "Normalizing audio (MP3)",
  CONVERTING_AUDIO: "Converting source audio",
  TRANSCRIBED: "Transcription stage",
  LLM_PROCESSING: "LLM post-processing",
  PROCESSING: TEXT.queuedStarting,
};

export function pipelineStepLabel(id: string): string {
  return Object.prototype.hasOwnProperty.call(STEP_LABELS, id) ? STEP_LABELS[id] : id.replace(/-/g, " ");
}

export function isFinishedStatus(status: string | null | undefined): boolean {
  const s = (status ?? "").toUpperCase();
  return s === "COMPLETED" || s === "ERROR";
}

function pipelinePhaseOf(status: string | null | undefined): PipelinePhase {
  const s = (status ?? "").trim();
  const u = s.toUpperCase();
  const inList = (list: string[]) => list.includes(s) || list.includes(u);
  if (inList(POLISH_STATUSES)) return PIPELINE_PHASES.polish;
  if (inList(TEXT_STATUSES)) return PIPELINE_PHASES.text_convention;
  return PIPELINE_PHASES.audio_cleaning;
}

/** A JSON text holding an array, else an empty list; false-like entries dropped. */
function parseList(text: unknown): Record<string, unknown>[] {
  return jsonList(text).filter(Boolean) as Record<string, unknown>[];
}

function expectedStepOrder(status: string, stepIds: Iterable<string>): readonly string[] {
  const has = (list: readonly string[]) => list.includes(status);
  if (has(STANDARD_STEP_ORDER)) return STANDARD_STEP_ORDER;
  if (has(FULL_CONTEXT_STEP_ORDER)) return FULL_CONTEXT_STEP_ORDER;
  if (has(SHORT_STEP_ORDER)) return SHORT_STEP_ORDER;
  const ids = new Set(stepIds);
  ids.add(status);
  if (["channel-volume-analysis", "channel-based-speaker-assignment", "activity-to-audio-location-adapter"].some((i) => ids.has(i)))
    return STANDARD_STEP_ORDER;
  if (["channel-split-to-audio-location-full", "activity-to-audio-location-full"].some((i) => ids.has(i)))
    return FULL_CONTEXT_STEP_ORDER;
  return SHORT_STEP_ORDER;
}

const clampPct = (n: number) => Math.min(100, Math.max(0, n));
// Math.round rounds halves up, as the percentages need.
const roundPct = (f: number) => clampPct(Math.round(f * 100));

function encodeLineOf(steps: Record<string, unknown>[]): string {
  const prep = steps.find((s) => s.stepId === "audio-to-mp3");
  const meta = prep && typeof prep.metadata === "object" && prep.metadata !== null ? (prep.metadata as Record<string, unknown>) : {};
  const stage = typeof meta.prepStage === "string" ? meta.prepStage : undefined;
  const pct =
    typeof meta.prepProgressPercent === "number" && !Number.isNaN(meta.prepProgressPercent)
      ? clampPct(Math.round(meta.prepProgressPercent))
      : undefined;
  const tail = Array.isArray(meta.prepLogTail) ? meta.prepLogTail.filter((x): x is string => typeof x === "string") : [];
  if (stage === undefined && pct === undefined) return TEXT.encodingAudio;
  const parts = ["Preparing audio"];
  if (stage) parts.push(stage);
  if (pct !== undefined) parts.push(`${pct}%`);
  const last = tail.length > 0 ? tail[tail.length - 1].replace(/^\[[^\]]*\]\s*/, "") : "";
  if (last) parts.push(last);
  return parts.join(" · ");
}

function trmLineOf(t: ProgressSource): string | undefined {
  const endsTrm = (v: unknown): v is string => typeof v === "string" && v.toLowerCase().endsWith(".trm");
  const source = endsTrm(t.fileUrl) ? t.fileUrl : endsTrm(t.filename) ? t.filename : null;
  const filesText = typeof t.channelFiles === "string" ? t.channelFiles : null;
  if (!source && !filesText) return undefined;
  let files: Record<string, unknown> = {};
  if (filesText) {
    const v = parseJson(filesText, undefined);
    if (v === undefined) return source ? TEXT.trmPreparingSplit : undefined;
    if (isObject(v)) files = v;
  }
  const paths = Array.isArray(files.channelPaths) ? files.channelPaths : null;
  const count = paths ? paths.length : typeof files.channelCount === "number" ? files.channelCount : 0;
  if (count > 0) {
    const ext = (p: unknown, e: string) => typeof p === "string" && p.toLowerCase().endsWith(e);
    const mp3 = (paths ?? []).filter((p) => ext(p, ".mp3")).length;
    const wav = (paths ?? []).filter((p) => ext(p, ".wav")).length;
    const split = Array.isArray(files.channelWavPaths) ? files.channelWavPaths.length : 0;
    const parts: string[] = [];
    if (mp3) parts.push(`${mp3}× MP3`);
    if (wav) parts.push(`${wav}× WAV`);
    if (split) parts.push(`${split} split WAV`);
    const body = parts.length > 0 ? parts.join(" · ") : `${count} channel file${count === 1 ? "" : "s"}`;
    const mix = typeof files.allMixPath === "string" && files.allMixPath !== "";
    return `TRM: ${body}${mix ? " + stereo mix for transcription" : " + combined mix for transcription"}`;
  }
  return source ? TEXT.trmSplitting : undefined;
}

export function describePipelineProgress(transcript: ProgressSource, jobPercent?: number | null): PipelineProgress | undefined {
  const status = typeof transcript.status === "string" ? transcript.status : "";
  if (isFinishedStatus(status)) return undefined;
  const steps = parseList(transcript.stepResults);
  const chunks = parseList(transcript.chunkProgress);
  const stepIds = steps.map((s) => s.stepId).filter((x): x is string => typeof x === "string");
  const list = expectedStepOrder(status, stepIds);
  const L = list.length || 1;
  const successes = steps.filter((s) => s.success === true);
  const D = successes.length;
  const pIndex = list.indexOf(status);
  const P = pIndex >= 0 ? pIndex : undefined;
  const chunkStatus = (c: Record<string, unknown>) => (typeof c.status === "string" ? c.status.toUpperCase() : "");
  const total = chunks.length;
  const done = chunks.filter((c) => chunkStatus(c) === "COMPLETED").length;
  const failed = chunks.filter((c) => chunkStatus(c) === "FAILED").length;
  const running = chunks.filter((c) => chunkStatus(c) === "RUNNING").length;

  let f = D / L;
  if ((status === "whisperx-transcription-chunked" || status === "whisperx-transcription") && total > 0) {
    const c = list.indexOf("whisperx-transcription-chunked");
    f = ((c >= 0 ? c : D) + done / total) / L;
  } else if (P !== undefined && P === D) f = (D + 0.12) / L;
  else if (P !== undefined && P > D) f = (P + 0.12) / L;
  else if (P === undefined) f = Math.min(0.97, (D + 0.08) / L);
  let percent = roundPct(f);
  if (typeof jobPercent === "number" && !Number.isNaN(jobPercent)) percent = Math.max(percent, clampPct(Math.round(jobPercent)));

  let headline = P !== undefined ? pipelineStepLabel(status) : status;
  if (headline === "") {
    const last = successes.length > 0 ? successes[successes.length - 1].stepId : undefined;
    headline = typeof last === "string" ? `Last finished: ${pipelineStepLabel(last)}` : TEXT.startingPipeline;
  }
  if (status.toUpperCase() === "PROCESSING" && P === undefined && D === 0) headline = TEXT.queuedIngestion;

  const phase = pipelinePhaseOf(status);
  const out: PipelineProgress = { phase: phase.key, phaseLetter: phase.letter, phaseTitle: phase.title, percent, headline };
  if (total > 0) {
    let line = `Transcription chunks: ${done}/${total} done`;
    if (running > 0) line += ` (${running} in flight)`;
    if (failed > 0) line += ` · ${failed} failed`;
    out.chunkLine = line;
  }
  const upper = status.toUpperCase();
  if (upper === "AUDIO-TO-MP3" || upper === "CONVERTING_AUDIO") out.encodeLine = encodeLineOf(steps);
  const trm = trmLineOf(transcript);
  if (trm !== undefined) out.trmLine = trm;
  return out;
}
