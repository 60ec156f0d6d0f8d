// One awaitable function per native command, with the command's argument keys, and the composite
// operations that chain several commands.
import { invoke, listen } from "./bridge";
import { pipeline, type StepResultLike, type UsageEvent, type UsageRollUp } from "./pipeline";
import { cuesToWords, parseSrt, parseVtt } from "./subtitles";
import type { AudioChunkRecord, AudioLocation, JobRecord, TranscriptRecord, WaveformPeaks, WordJson } from "./types";

type Args = Record<string, unknown>;
const call = <T = unknown>(cmd: string, args: Args = {}) => invoke<T>(cmd, args);

// ---- waveform peaks ----

export function saveWaveformPeaks(transcriptId: string, peaks: WaveformPeaks): Promise<void> {
  return call("save_waveform_peaks", {
    transcriptId,
    bins: peaks.bins,
    duration: peaks.duration,
    peaksMin: JSON.stringify(peaks.min),
    peaksMax: JSON.stringify(peaks.max),
  });
}

export async function getWaveformPeaks(transcriptId: string): Promise<WaveformPeaks | null> {
  return (await call<WaveformPeaks | null>("get_waveform_peaks", { transcriptId })) ?? null;
}

export const computeAndSaveWaveformPeaks = (transcriptId: string, filePath: string, maxBins?: number) =>
  call<WaveformPeaks>("compute_and_save_waveform_peaks", { transcriptId, filePath, maxBins });

export const enqueueWaveformPeaksForTranscript = (transcriptId: string, filePath?: string | null) =>
  call("enqueue_waveform_peaks_for_transcript", { transcriptId, filePath: filePath ?? null });

export const computeWaveformPeaksForChannel = (filePath: string, channelIndex: number, maxBins?: number) =>
  call<WaveformPeaks>("compute_waveform_peaks_for_channel", { filePath, channelIndex, maxBins });

export const computeStitchedWaveformPeaksForMixChunks = (
  chunkFilePaths: string[],
  channelIndex: number,
  binsPerChunk?: number,
) => call<WaveformPeaks>("compute_stitched_waveform_peaks_for_mix_chunks", { chunkFilePaths, channelIndex, binsPerChunk });

export const computeAndSaveAllChannelPeaks = (transcriptId: string, channelPaths: string[], maxBinsPerChannel?: number) =>
  call<void>("compute_and_save_all_channel_peaks", { transcriptId, channelPaths, maxBinsPerChannel });

// ---- transcripts ----

export const getAllTranscripts = () => call<TranscriptRecord[]>("get_all_transcripts");
export const getTranscript = (id: string) => call<TranscriptRecord | null>("get_transcript", { id });
export const deleteTranscript = (id: string) => call<void>("delete_transcript", { id });
export const updateTranscriptStatus = (id: string, status: string) => call<void>("update_transcript_status", { id, status });
export const updateTranscriptError = (id: string, errorMessage: string) =>
  call<void>("update_transcript_error", { id, errorMessage });
export const updateTranscriptWordCounts = (id: string, initial: number, finalCount: number) =>
  call<void>("update_transcript_word_counts", { id, initial, finalCount });
export const updateTranscriptStepResults = (id: string, stepResults: string) =>
  call<void>("update_transcript_step_results", { id, stepResults });

export interface UsageLedger {
  usageEvents: string;
  totalAiCostUsd?: number | null;
  totalInputTokens?: number | null;
  totalOutputTokens?: number | null;
  lastAiUsageAt?: string | null;
  totalAsrCostUsd?: number | null;
  totalLlmCostUsd?: number | null;
  costByStageJson?: string | null;
}

export const updateTranscriptUsageLedger = (id: string, ledger: UsageLedger) =>
  call<void>("update_transcript_usage_ledger", {
    id,
    usageEvents: ledger.usageEvents,
    totalAiCostUsd: ledger.totalAiCostUsd,
    totalInputTokens: ledger.totalInputTokens,
    totalOutputTokens: ledger.totalOutputTokens,
    lastAiUsageAt: ledger.lastAiUsageAt,
    totalAsrCostUsd: ledger.totalAsrCostUsd ?? null,
    totalLlmCostUsd: ledger.totalLlmCostUsd ?? null,
    costByStageJson: ledger.costByStageJson ?? null,
  });

export const updateTranscriptAudioAnalysis = (id: string, audioAnalysis: string) =>
  call<void>("update_transcript_audio_analysis", { id, audioAnalysis });
export const updateTranscriptChannelFiles = (id: string, channelFiles: string) =>
  call<void>("update_transcript_channel_files", { id, channelFiles });
export const updateTranscriptChannelConfig = (id: string, channelConfig: string) =>
  call<void>("update_transcript_channel_config", { id, channelConfig });
export const updateTranscriptChannelPeaks = (id: string, channelPeaksJson: string) =>
  call<void>("update_transcript_channel_peaks", { id, channelPeaksJson });
export const updateTranscriptActivityAnalysis = (id: string, activityAnalysis: string) =>
  call<void>("update_transcript_activity_analysis", { id, activityAnalysis });
export const updateTranscriptParagraphs = (id: string, paragraphsJson: string) =>
  call<void>("update_transcript_paragraphs", { id, paragraphsJson });
export const updateTranscriptCaseMetadata = (id: string, caseMetadata: unknown) =>
  call<void>("update_transcript_case_metadata", { id, caseMetadata: JSON.stringify(caseMetadata) });

export interface ReviewMetadataPatch {
  caseTitle?: string | null;
  scheduledStartAt?: string | null;
  reviewerStatus?: string | null;
  progressPercent?: number | null;
  notesJson?: string | null;
  selectionHistoryJson?: string | null;
  checkpointsJson?: string | null;
}

const REVIEW_KEYS = [
  "caseTitle",
  "scheduledStartAt",
  "reviewerStatus",
  "progressPercent",
  "notesJson",
  "selectionHistoryJson",
  "checkpointsJson",
] as const;

/** Sends exactly the keys the patch holds; a held key without a value is sent as null (clears it). */
export function updateTranscriptReviewMetadata(id: string, patch: ReviewMetadataPatch): Promise<void> {
  const args: Args = { id };
  for (const key of REVIEW_KEYS) {
    if (!Object.prototype.hasOwnProperty.call(patch, key)) continue;
    let value: unknown = patch[key] ?? null;
    if (key === "progressPercent" && typeof value === "number" && Number.isNaN(value)) value = null;
    args[key] = value;
  }
  return call("update_transcript_review_metadata", args);
}

export const updateTranscriptFileUrl = (id: string, fileUrl: string) => call<void>("update_transcript_file_url", { id, fileUrl });
export const updateTranscriptData = (id: string, fullText: string, rawJson: string, renderedText?: string | null) =>
  call<void>("update_transcript_data", { id, fullText, rawJson, renderedText });

// ---- audio tools and files ----

export const ffprobeAudio = (filePath: string) => call<unknown>("ffprobe_audio", { filePath });
export const selectFiles = () => call<string[]>("select_files");
export const getAudioChunks = (transcriptId: string) => call<AudioChunkRecord[]>("get_audio_chunks", { transcriptId });
export const saveAudioChunks = (transcriptId: string, chunks: unknown[]) => call<void>("save_audio_chunks", { transcriptId, chunks });
export const readTextFile = (filePath: string) => call<string>("read_text_file", { filePath });
export const getFileSize = (filePath: string) => call<number>("get_file_size", { filePath });
export const exportChannelWithGain = (filePath: string, channelIndex: number, gain: number) =>
  call<string>("export_channel_with_gain", { filePath, channelIndex, gain });
export const remixWithChannelBoosts = (filePath: string, boosts: number[]) =>
  call<string>("remix_with_channel_boosts", { filePath, boosts });
export const ensureTrmPlaybackAssets = (transcriptId: string) =>
  call<{ repaired: boolean; message: string }>("ensure_trm_playback_assets", { transcriptId });

export function extractAudioSegment(filePath: string, startSec: number, endSec: number, channelIndex?: number): Promise<string> {
  const args: Args = { filePath, startSec, endSec };
  if (channelIndex !== undefined && channelIndex !== null) args.channelIndex = channelIndex;
  return call<string>("extract_audio_segment", args);
}

// ---- settings ----

export const saveSetting = (key: string, value: string) => call<void>("save_setting", { key, value });
export const getSetting = (key: string) => call<string | null>("get_setting", { key });
export const getUserSettings = <T = Record<string, unknown>>() => call<T>("get_user_settings");
export const updateUserSettings = (settings: unknown) => call<void>("update_user_settings", { settings });

// ---- dialogs, side files and packages ----

export interface SaveTextOptions {
  openAfterSave?: boolean;
  openPromptMessage?: string | null;
}

export async function saveTextFileWithDialog(
  content: string,
  defaultFileName: string,
  fileExtension?: string | null,
  options?: SaveTextOptions,
): Promise<string | null> {
  const saved = await call<string | null>("save_text_file_with_dialog", {
    content,
    defaultFileName,
    fileExtension: fileExtension ?? null,
  });
  if (saved === null || saved === undefined) return null;
  if (options?.openAfterSave) {
    const custom = options.openPromptMessage?.trim();
    const question = custom ? custom : "File saved successfully.\n\nOpen it now?";
    if (window.confirm(question)) await call("open_path_in_default_app", { path: saved });
  }
  return saved;
}

export async function saveDocxFileWithDialog(content: string, defaultFileName: string): Promise<string | null> {
  return (await call<string | null>("save_docx_file_with_dialog", { content, defaultFileName })) ?? null;
}

export async function readZelDataFile(audioPath: string): Promise<string | null> {
  return (await call<string | null>("read_zel_data_file", { audioPath })) ?? null;
}

export async function probeAdjacentZelData(paths: string[]): Promise<string | null> {
  if (paths.length === 0) return null;
  return (await call<string | null>("probe_adjacent_zel_data", { paths })) ?? null;
}

export const processAudioFiles = (request: unknown) => call<string>("process_audio_files", { request });

export async function exportTranscriptToZelPackage(transcriptId: string): Promise<string | null> {
  return (await call<string | null>("export_transcript_to_zel_package", { transcriptId })) ?? null;
}

export const openTranscriptFromZelPackage = (zelPath: string) => call<string>("open_transcript_from_zel_package", { zelPath });
export const takePendingZelOpenPaths = () => call<string[]>("take_pending_zel_open_paths");

// ---- cloud and recipes ----

export const runReplicateLlm = (systemPrompt: string, userText: string, modelVersion?: string | null) =>
  call<unknown>("run_replicate_llm", { systemPrompt, userText, modelVersion: modelVersion ?? null });

export const appendTimingEvent = (id: string, event: unknown) =>
  call<void>("append_transcript_timing_event", { id, eventJson: JSON.stringify(event) });

export const listRecipes = () => call<unknown[]>("list_recipes");
export const listSavedRecipes = () => call<unknown[]>("list_saved_recipes");
export const getSavedRecipe = (id: string) => call<unknown | null>("get_saved_recipe", { id });
export const saveSavedRecipe = (input: unknown) => call<unknown>("save_saved_recipe", { input });
export const deleteSavedRecipe = (id: string) => call<void>("delete_saved_recipe", { id });

const SAVED_PREFIX = "saved:";
export const savedRecipeRef = (id: string) => SAVED_PREFIX + id;
export function parseSavedRecipeRef(ref: string | null | undefined): string | null {
  if (typeof ref !== "string" || !ref.startsWith(SAVED_PREFIX)) return null;
  return ref.slice(SAVED_PREFIX.length);
}

// ---- usage ledger ----

// Ledger updates of one transcript run one after another: each reads, merges and writes the whole list.
const ledgerQueues = new Map<string, Promise<unknown>>();

function serialised<T>(transcriptId: string, work: () => Promise<T>): Promise<T> {
  const before = ledgerQueues.get(transcriptId) ?? Promise.resolve();
  const run = before.then(work, work);
  const tail = run.catch(() => {});
  ledgerQueues.set(transcriptId, tail);
  void tail.then(() => {
    if (ledgerQueues.get(transcriptId) === tail) ledgerQueues.delete(transcriptId);
  });
  return run;
}

async function mergeIntoLedger(transcriptId: string, rows: UsageEvent[]) {
  const p = pipeline();
  const record = await getTranscript(transcriptId);
  let stored: UsageEvent[] = [];
  const text = record?.usageEvents;
  if (typeof text === "string" && text !== "") {
    try {
      const parsed = JSON.parse(text);
      stored = Array.isArray(parsed) ? parsed : [];
    } catch {
      stored = [];
    }
  }
  const merged = p.mergeUsageEvents(stored, rows);
  const totals = p.rollUpUsageFromEvents(merged);
  return { merged, totals };
}

async function writeLedger(transcriptId: string, merged: UsageEvent[], totals: UsageRollUp) {
  await updateTranscriptUsageLedger(transcriptId, {
    usageEvents: JSON.stringify(merged),
    totalAiCostUsd: totals.totalAiCostUsd,
    totalInputTokens: totals.totalInputTokens,
    totalOutputTokens: totals.totalOutputTokens,
    lastAiUsageAt: totals.lastAiUsageAt,
    totalAsrCostUsd: totals.totalAsrCostUsd,
    totalLlmCostUsd: totals.totalLlmCostUsd,
    costByStageJson: totals.costByStageJson ? JSON.stringify(totals.costByStageJson) : null,
  });
}

export function persistTranscriptUsageFromRecipe(
  transcriptId: string,
  stepResults: StepResultLike[],
  ids: { recipeId?: string | null; executionId?: string | null },
): Promise<void> {
  return serialised(transcriptId, async () => {
    const p = pipeline();
    const ctx = { transcriptId };
    const stage = "persist_recipe";
    p.usageTraceLog(stage, `persistTranscriptUsageFromRecipe called (${stepResults.length} step results)`, {
      recipeId: ids.recipeId,
      executionId: ids.executionId,
    }, ctx);
    if (stepResults.length === 0) {
      p.usageTraceLog(stage, "no step results — ledger unchanged", {}, ctx);
      return;
    }
    const rows = p.collectAiUsageFromStepResults(stepResults, {
      recipeId: ids.recipeId,
      transcriptId,
      executionId: ids.executionId,
    });
    if (rows.length === 0) {
      p.usageTraceLog(stage, "no metadata.aiUsage in any step — ledger unchanged", {
        stepIds: stepResults.map((r) => r.stepId),
        stepsWithMetadata: stepResults.filter((r) => r.metadata != null).length,
      }, ctx);
      return;
    }
    p.usageTraceLog(stage, `collected ${rows.length} usage event(s) from step metadata`, {
      rows: rows.map((r) => ({ kind: r.kind, costUsd: r.costUsd, idempotencyKey: r.idempotencyKey, stepIdSnapshot: r.stepIdSnapshot })),
    }, ctx);
    const { merged, totals } = await mergeIntoLedger(transcriptId, rows);
    p.usageTraceLog(stage, "writing final recipe usage ledger", {
      mergedEventCount: merged.length,
      totalAiCostUsd: totals.totalAiCostUsd,
      totalAsrCostUsd: totals.totalAsrCostUsd,
      totalLlmCostUsd: totals.totalLlmCostUsd,
      costByStage: totals.costByStage,
    }, ctx);
    await writeLedger(transcriptId, merged, totals);
    try {
      await appendTimingEvent(transcriptId, {
        kind: "usage.trace",
        value: { phase: stage, totalAiCostUsd: totals.totalAiCostUsd, eventCount: merged.length, at: Date.now() },
      });
    } catch {
      // The timing event is informational.
    }
  });
}

export function appendUsageEventsToTranscript(transcriptId: string, events: UsageEvent[]): Promise<void> {
  if (events.length === 0) return Promise.resolve();
  return serialised(transcriptId, async () => {
    const { merged, totals } = await mergeIntoLedger(transcriptId, events);
    await writeLedger(transcriptId, merged, totals);
  });
}

// ---- creating transcripts from files ----

const NEW_TRANSCRIPT_METADATA = { knownSpeakers: [] as string[] };

function joinWords(words: { word?: unknown }[]): string {
  return words.map((w) => (typeof w.word === "string" ? w.word : "")).join(" ");
}

export async function importWithSubtitles(audioPath: string, subtitlePath: string): Promise<string> {
  const id = await processAudioFiles({ files: [audioPath], metadata: NEW_TRANSCRIPT_METADATA });
  const text = await readTextFile(subtitlePath);
  const dot = subtitlePath.lastIndexOf(".");
  const ext = dot >= 0 ? subtitlePath.slice(dot + 1) : "";
  const cues = ext.toLowerCase() === "vtt" ? parseVtt(text) : parseSrt(text);
  const words = cuesToWords(cues);
  const full = joinWords(words);
  await updateTranscriptData(id, full, JSON.stringify(words), full);
  await updateTranscriptWordCounts(id, words.length, words.length);
  await updateTranscriptStatus(id, "COMPLETED");
  return id;
}

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);
const nonEmptyList = (v: unknown): v is unknown[] => Array.isArray(v) && v.length > 0;
const hasKeys = (v: unknown): v is Record<string, unknown> => isObject(v) && Object.keys(v).length > 0;

export async function openWithZelData(audioPath: string): Promise<string> {
  const text = await readZelDataFile(audioPath);
  if (text === null) throw new Error("No .zel.json file found next to this audio file");
  const doc: unknown = JSON.parse(text);
  const d: Record<string, unknown> = isObject(doc) ? doc : {};
  const words = Array.isArray(d.words) ? (d.words as WordJson[]) : [];
  const paragraphs = Array.isArray(d.paragraphs) ? d.paragraphs : [];
  const id = await processAudioFiles({ files: [audioPath], metadata: NEW_TRANSCRIPT_METADATA });
  const full = joinWords(words);
  await updateTranscriptData(id, full, JSON.stringify(words), full);
  await updateTranscriptWordCounts(id, words.length, words.length);
  await updateTranscriptStatus(id, typeof d.status === "string" ? d.status : "COMPLETED");
  if (paragraphs.length > 0) await updateTranscriptParagraphs(id, JSON.stringify(paragraphs));

  const quietly = async (step: () => Promise<unknown>) => {
    try {
      await step();
    } catch {
      // Restoring the side file's extras is best effort.
    }
  };
  await quietly(() =>
    updateTranscriptReviewMetadata(id, {
      scheduledStartAt: (d.scheduledStartAt as string | undefined) ?? null,
      selectionHistoryJson: nonEmptyList(d.selectionHistory) ? JSON.stringify(d.selectionHistory) : null,
      checkpointsJson: nonEmptyList(d.checkpoints) ? JSON.stringify(d.checkpoints) : null,
      reviewerStatus: (d.reviewerStatus as string | undefined) ?? null,
      progressPercent: (d.progressPercent as number | undefined) ?? null,
    }),
  );
  if (nonEmptyList(d.stepResults)) await quietly(() => updateTranscriptStepResults(id, JSON.stringify(d.stepResults)));
  if (hasKeys(d.channelFiles)) await quietly(() => updateTranscriptChannelFiles(id, JSON.stringify(d.channelFiles)));
  if (hasKeys(d.activityAnalysis)) await quietly(() => updateTranscriptActivityAnalysis(id, JSON.stringify(d.activityAnalysis)));
  if (nonEmptyList(d.audioChunks)) await quietly(() => saveAudioChunks(id, d.audioChunks as unknown[]));
  const peaks = d.waveformPeaks;
  if (isObject(peaks) && nonEmptyList(peaks.min) && Array.isArray(peaks.max) && peaks.max.length === peaks.min.length) {
    await quietly(() =>
      saveWaveformPeaks(id, {
        bins: typeof peaks.bins === "number" ? peaks.bins : (peaks.min as number[]).length,
        duration: typeof peaks.duration === "number" ? peaks.duration : 0,
        min: peaks.min as number[],
        max: peaks.max as number[],
      }),
    );
  }
  if (hasKeys(d.channelPeaks)) await quietly(() => updateTranscriptChannelPeaks(id, JSON.stringify(d.channelPeaks)));
  return id;
}

// ---- ad-hoc steps ----

export interface AdHocStep {
  id: string;
  transcriptId: string;
  title: string;
  description: string;
  status: "PENDING" | string;
  createdAt: string;
  input: unknown;
  output: unknown;
  metadata: unknown;
}

const adHocKey = (transcriptId: string) => `zel-ii.transcript_steps.${transcriptId}`;

export function loadAdHocSteps(transcriptId: string): AdHocStep[] {
  try {
    const raw = window.localStorage.getItem(adHocKey(transcriptId));
    if (raw === null) return [];
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? (parsed as AdHocStep[]) : [];
  } catch {
    return [];
  }
}

function randomBase36(n: number): string {
  let s = "";
  while (s.length < n) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

export async function addAdHocStep(
  transcriptId: string,
  step: { title: string; description: string; input?: unknown; output?: unknown; metadata?: unknown },
): Promise<AdHocStep> {
  const list = loadAdHocSteps(transcriptId);
  const now = Date.now();
  const entry: AdHocStep = {
    id: `adhoc_${now}_${randomBase36(5)}`,
    transcriptId,
    title: step.title,
    description: step.description,
    status: "PENDING",
    createdAt: new Date(now).toISOString(),
    input: step.input ?? null,
    output: step.output ?? null,
    metadata: step.metadata ?? null,
  };
  window.localStorage.setItem(adHocKey(transcriptId), JSON.stringify([...list, entry]));
  return entry;
}

// ---- transcription in the page ----

function baseName(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

export async function transcribeChannelFile(filePath: string): Promise<WordJson[]> {
  const mod = await pipeline().loadTranscriptionStep();
  const fileName = baseName(filePath) || "channel.wav";
  const fileSize = Math.max(1, Number(await getFileSize(filePath)) || 0);
  const location: AudioLocation = { filePath, fileName, fileSize, format: "wav", createdAt: new Date().toISOString() };
  const input = mod.createStepInput(location, { executionId: `boost_${Date.now()}` });
  const out = await new mod.WhisperXTranscriptionStep().run(input);
  if (typeof out?.error === "string" && out.error) throw new Error(out.error);
  return Array.isArray(out?.data) ? (out.data as WordJson[]) : [];
}

export async function transcribeSegment(filePath: string, start: number, end: number): Promise<WordJson[]> {
  const s = Math.max(0, start);
  const e = Math.max(s, end);
  if (e <= s) return [];
  const cut = await extractAudioSegment(filePath, s, e);
  const words = await transcribeChannelFile(cut);
  return words.map((w) => {
    const ws = typeof w.start === "number" ? w.start : 0;
    const we = typeof w.end === "number" ? w.end : ws;
    return { ...w, start: ws + s, end: we + s };
  });
}

// ---- events and helpers ----

/** Subscribes at once; the returned function ends the subscription (also when it is still starting). */
export function listenJobProgress(handler: (job: JobRecord) => void): () => void {
  let stopped = false;
  const pending = listen<JobRecord>("zel:job:progress", (payload) => {
    if (!stopped) handler(payload);
  });
  return () => {
    stopped = true;
    void pending.then((unlisten) => unlisten());
  };
}

export function audioLocationFromPath(path: string): AudioLocation {
  const fileName = baseName(path);
  const dot = fileName.lastIndexOf(".");
  const extension = (dot >= 0 ? fileName.slice(dot + 1) : fileName).toLowerCase();
  const format = (["mp3", "m4a", "trm", "wav"] as const).find((f) => f === extension) ?? "mp3";
  return {
    filePath: path,
    fileName,
    fileSize: 0,
    format,
    createdAt: new Date().toISOString(),
    metadata: { source: "file-upload", originalExtension: extension },
  };
}

export function nextPaint(): Promise<void> {
  return new Promise((resolve) => {
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0)));
  });
}
