// The records the page reads from the native side and passes between its parts: a transcript word,
// an audio file's location, a speaker's run of words and a stored audio chunk, each with its runtime schema.
import { z } from "zod";

export const WordJsonSchema = z
  .object({
    word: z.string(),
    start: z.number().min(0),
    end: z.number().min(0),
    speaker: z.string().optional(),
    confidence: z.number().min(0).max(1).optional(),
    punctuation: z.string().optional(),
    isFiller: z.boolean().optional(),
    isCorrected: z.boolean().optional(),
    verified: z.boolean().optional(),
    confirmed: z.boolean().optional(),
    confirmedAt: z.string().optional(),
    confirmedAs: z.enum(["auto", "manual", "edited"]).optional(),
    channel: z.number().int().min(0).optional(),
    tokenOrigin: z.enum(["whisperx", "llm", "user"]).optional(),
  })
  .loose();
/** One transcript word; times in seconds; unknown fields of stored words ride along untouched. */
export type WordJson = z.infer<typeof WordJsonSchema>;

export const AudioLocationSchema = z
  .object({
    filePath: z.string().min(1),
    fileName: z.string(),
    fileSize: z.number().int(),
    format: z.string(),
    duration: z.number().optional(),
    checksum: z.string().optional(),
    metadata: z.record(z.string(), z.unknown()).optional(),
    createdAt: z.string(),
  })
  .loose();
export type AudioLocation = z.infer<typeof AudioLocationSchema>;

/** A run of one speaker's words, in word order. */
export interface SpeakerSegment {
  speaker: string;
  start: number;
  end: number;
  text: string;
  wordCount: number;
}

export const AudioChunkRecordSchema = z.looseObject({
  transcriptId: z.string(),
  channelIndex: z.number(),
  chunkIndex: z.number(),
  filePath: z.string(),
  globalStartSec: z.number(),
  globalEndSec: z.number(),
  durationSec: z.number(),
  sourceFile: z.string().nullish(),
});
/** One stored audio chunk of a transcript's channel (or of the mix). */
export type AudioChunkRecord = z.infer<typeof AudioChunkRecordSchema>;

/** One channel's row of the mixer, as a transcript stores its channel set-up. */
export interface ChannelConfigRow {
  index: number;
  label: string;
  path: string;
  enabled: boolean;
  volume: number;
}

export const ChannelPeaksEntrySchema = z.object({
  min: z.array(z.number()),
  max: z.array(z.number()),
  duration: z.preprocess((d) => Number(d) || 0, z.number()),
});
/** One channel's stored waveform peaks. */
export type ChannelPeaksEntry = z.output<typeof ChannelPeaksEntrySchema>;
/** A transcript's stored peaks by channel index. */
export type ChannelPeaks = Record<number, ChannelPeaksEntry>;

// Stored analyses come from older versions too: a field of the wrong type reads as absent, never as
// a reason to drop the rest.
const lenientText = z.string().optional().catch(undefined);
const lenientTexts = z.array(z.string()).optional().catch(undefined);
const lenientSuggestion = z.string().nullable().optional().catch(undefined);

export const AiMatterIntelSchema = z.looseObject({
  generatedAt: lenientText,
  sourceWordCount: z.number().optional().catch(undefined),
  sourceTextHash: lenientText,
  summary: lenientText,
  summaryError: lenientText,
  names: lenientTexts,
  locations: lenientTexts,
  courtSuggested: lenientSuggestion,
  judgeSuggested: lenientSuggestion,
  matterSuggested: lenientSuggestion,
  prosecutorSuggested: lenientSuggestion,
  defenceSuggested: lenientSuggestion,
  entitiesError: lenientText,
});
/** The language model's reading of a matter, kept in the transcript's case metadata. */
export type AiMatterIntel = z.output<typeof AiMatterIntelSchema>;

export const RecipeProvenanceSchema = z.looseObject({
  startedAt: z.string(),
  executedRecipeId: z.string(),
  executedRecipeName: z.string(),
  customRecipe: z.boolean(),
  sourceFiles: z.array(z.object({ path: lenientText, fileName: lenientText }).catch({})),
  trmFileCount: z.number(),
  totalSourceFiles: z.number(),
  requestedRecipeId: lenientText,
  joinHint: lenientText,
});
/** Which recipe a run executed on which sources: the value of a run's "recipe.provenance" timing event. */
export type RecipeProvenance = z.output<typeof RecipeProvenanceSchema>;

