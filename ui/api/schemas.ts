// The shapes of the native replies the page reads, checked once at the bridge. Records are loose:
// fields the page does not read pass through untouched, fields it reads must have their type.
import { z } from "zod";
import { AudioChunkRecordSchema } from "./records";

export const text = z.string();
export const optionalText = z.string().nullish();
export const textList = z.array(z.string());

const optString = z.string().nullish();
const optNumber = z.number().nullish();

export const transcriptRecord = z.looseObject({
  id: z.string(),
  filename: z.string(),
  status: z.string(),
  createdAt: z.string(),
  duration: optNumber,
  fileUrl: optString,
  sourceFilePath: optString,
  rawJson: optString,
  fullText: optString,
  renderedText: optString,
  usageEvents: optString,
});
export const transcriptList = z.array(transcriptRecord);

const optInteger = z.number().int().nullish();
const transcriptListItem = z.looseObject({
  id: z.string(),
  filename: z.string(),
  status: z.string(),
  createdAt: z.string(),
  duration: optNumber,
  fileUrl: optString,
  wordCountInitial: optInteger,
  wordCountFinal: optInteger,
  stepResults: optString,
  channelFiles: optString,
  totalAiCostUsd: optNumber,
  totalInputTokens: optInteger,
  totalOutputTokens: optInteger,
});
export const transcriptLibraryList = z.array(transcriptListItem);

export const waveformPeaks = z.looseObject({
  bins: z.number(),
  duration: z.number(),
  min: z.array(z.number()),
  max: z.array(z.number()),
});

export const audioChunks = z.array(AudioChunkRecordSchema);

export const playbackRepair = z.looseObject({ repaired: z.boolean(), message: z.string() });

export const companionStatus = z.looseObject({});
