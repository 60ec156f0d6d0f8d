// Creating transcripts from files: audio with a subtitle file, audio with its side file, dropped paths.
import { isObject } from "../lib/json";
import { saveAudioChunks } from "../api/audio";
import { readTextFile } from "../api/files";
import { processAudioFiles } from "../api/intake";
import { readZelDataFile } from "../api/packages";
import { saveWaveformPeaks } from "../api/peaks";
import {
  updateTranscriptActivityAnalysis,
  updateTranscriptChannelFiles,
  updateTranscriptChannelPeaks,
  updateTranscriptData,
  updateTranscriptParagraphs,
  updateTranscriptReviewMetadata,
  updateTranscriptStatus,
  updateTranscriptStepResults,
  updateTranscriptWordCounts,
} from "../api/transcripts";
import type { AudioLocation, WordJson } from "../api/types";
import { baseName } from "../lib/paths";
import { cuesToWords, parseSrt, parseVtt } from "../lib/subtitles";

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
