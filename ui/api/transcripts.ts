// Service functions of the transcript records: reading, deleting and the one-column updates.
import { createStore } from "../lib/store";
import { invoke, invokeParsed, type InvokeOptions, type ReplySchema } from "./bridge";
import { transcriptLibraryList, transcriptList, transcriptRecord } from "./schemas";
import type { TranscriptListItem, TranscriptRecord } from "./types";

export const getAllTranscripts = (): Promise<TranscriptRecord[]> => invokeParsed("get_all_transcripts", {}, transcriptList);
// The library's light list: what the list shows of each record, newest first. A caller that keeps
// the last list it read gives its own check of the reply, which may pass over the unchanged records.
export const getTranscriptList = (check: ReplySchema<TranscriptListItem[]> = transcriptLibraryList): Promise<TranscriptListItem[]> =>
  invokeParsed("get_transcript_list", {}, check);
export const getTranscript = async (id: string): Promise<TranscriptRecord | null> =>
  (await invokeParsed("get_transcript", { id }, transcriptRecord.nullish())) ?? null;
export const deleteTranscript = (id: string) => invoke<void>("delete_transcript", { id });
/**
 * Counts the status and error writes this page made, so a screen that lists transcripts can show a
 * new row or a finished run at once instead of at its next poll.
 */
export const statusWrites = createStore(0);
const noteStatusWrite = async (written: Promise<void>): Promise<void> => {
  await written;
  statusWrites.set(statusWrites.get() + 1);
};
export const updateTranscriptStatus = (id: string, status: string) =>
  noteStatusWrite(invoke<void>("update_transcript_status", { id, status }));
export const updateTranscriptError = (id: string, errorMessage: string) =>
  noteStatusWrite(invoke<void>("update_transcript_error", { id, errorMessage }));
export const updateTranscriptWordCounts = (id: string, initial: number, finalCount: number) =>
  invoke<void>("update_transcript_word_counts", { id, initial, finalCount });
export const updateTranscriptStepResults = (id: string, stepResults: string) =>
  invoke<void>("update_transcript_step_results", { id, stepResults });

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
  invoke<void>("update_transcript_usage_ledger", {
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
  invoke<void>("update_transcript_audio_analysis", { id, audioAnalysis });
export const updateTranscriptChannelFiles = (id: string, channelFiles: string) =>
  invoke<void>("update_transcript_channel_files", { id, channelFiles });
export const updateTranscriptChannelConfig = (id: string, channelConfig: string) =>
  invoke<void>("update_transcript_channel_config", { id, channelConfig });
export const updateTranscriptChannelPeaks = (id: string, channelPeaksJson: string) =>
  invoke<void>("update_transcript_channel_peaks", { id, channelPeaksJson });
export const updateTranscriptActivityAnalysis = (id: string, activityAnalysis: string) =>
  invoke<void>("update_transcript_activity_analysis", { id, activityAnalysis });
export const updateTranscriptParagraphs = (id: string, paragraphsJson: string) =>
  invoke<void>("update_transcript_paragraphs", { id, paragraphsJson });
export const updateTranscriptCaseMetadata = (id: string, caseMetadata: unknown) =>
  invoke<void>("update_transcript_case_metadata", { id, caseMetadata: JSON.stringify(caseMetadata) });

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
  const args: Record<string, unknown> = { id };
  for (const key of REVIEW_KEYS) {
    if (!Object.prototype.hasOwnProperty.call(patch, key)) continue;
    let value: unknown = patch[key] ?? null;
    if (key === "progressPercent" && typeof value === "number" && Number.isNaN(value)) value = null;
    args[key] = value;
  }
  return invoke("update_transcript_review_metadata", args);
}

export const updateTranscriptChunkProgress = (id: string, chunkProgress: string) =>
  invoke<void>("update_transcript_chunk_progress", { id, chunkProgress });
export const updateTranscriptChannelVolumeData = (id: string, channelVolumeData: string) =>
  invoke<void>("update_transcript_channel_volume_data", { id, channelVolumeData });
export const updateTranscriptOvertalkRegions = (id: string, overtalkRegions: string) =>
  invoke<void>("update_transcript_overtalk_regions", { id, overtalkRegions });
export const updateTranscriptFileUrl = (id: string, fileUrl: string) => invoke<void>("update_transcript_file_url", { id, fileUrl });
export const updateTranscriptData = (
  id: string,
  fullText: string,
  rawJson: string,
  renderedText?: string | null,
  options?: InvokeOptions,
) => invoke<void>("update_transcript_data", { id, fullText, rawJson, renderedText }, options);

export const appendTimingEvent = (id: string, event: unknown) =>
  invoke<void>("append_transcript_timing_event", { id, eventJson: JSON.stringify(event) });

/** Appends one line to the usage trace logs (the global one, and the transcript's when given). */
export function appendUsageTraceLog(line: string, transcriptId?: string | null): Promise<void> {
  const args: Record<string, unknown> = { line };
  if (transcriptId) args.transcriptId = transcriptId;
  return invoke("append_usage_trace_log", args);
}
