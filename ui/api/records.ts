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
