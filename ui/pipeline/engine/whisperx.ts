// Speech recognition: one WhisperX prediction per file, and the chunked form that cuts the recording
// into segments and runs three predictions at a time.
import { errorText } from "../../api/bridge";
import { createReplicatePrediction, getReplicatePrediction, uploadFileToReplicate } from "../../api/cloud";
import { copyFileToUploads } from "../../api/files";
import { segmentAudioFile } from "../../api/audio";
import { updateTranscriptChunkProgress } from "../../api/transcripts";
import { getUserSettings } from "../../api/settings";
import { resolveWhisperxModelVersion } from "../modelVersion";
import {
  createStepInput,
  type AudioLocation,
  type ChunkProgressEntry,
  type StepInput,
  type StepOutput,
  type WordJson,
} from "../records";
import { usageTraceLog } from "../trace";
import { asrUsageRecord, type PredictionLike, type UsageRow } from "../usageEvents";
import { finite, isObject } from "../../lib/json";
import { baseName, fail, sleep, type RunContext, type UserSettingsLike } from "./context";

export { createStepInput };

const kCreateAttempts = 3;
const kPollMs = 3000;
const kPollFailuresTolerated = 3;
const kChunksInFlight = 3;
const kDefaultSegmentSeconds = 600;

// Network failures, throttling and server errors; authentication and validation errors are final.
const kTransient = /HTTP error|\b(408|425|429|5\d\d)\b|timed? ?out|temporar/i;

export function isTransientError(text: string): boolean {
  return kTransient.test(text);
}

interface Prediction extends PredictionLike {
  id: string;
  status: string;
  output?: unknown;
}

function wordRecord(word: string, start: number, end: number, speaker: unknown, score: unknown, channel: number | undefined): WordJson {
  const s = Math.max(0, start);
  const w: WordJson = { word, start: s, end: Math.max(s, end) };
  if (typeof speaker === "string" && speaker !== "") w.speaker = speaker;
  if (finite(score)) w.confidence = Math.min(1, Math.max(0, score));
  w.punctuation = "";
  w.isFiller = false;
  w.isCorrected = false;
  if (channel !== undefined) w.channel = channel;
  w.tokenOrigin = "whisperx";
  return w;
}

/** The words of a WhisperX output, times relative to the file, ordered by start; no word is dropped. */
export function wordsFromWhisperxOutput(output: unknown, channel?: number): { words: WordJson[]; segmentCount: number } {
  const segments = isObject(output) && Array.isArray(output.segments) ? output.segments : [];
  const words: WordJson[] = [];
  for (const seg of segments) {
    if (!isObject(seg)) continue;
    const segStart = finite(seg.start) ? seg.start : 0;
    const segEnd = finite(seg.end) ? Math.max(seg.end, segStart) : segStart;
    if (Array.isArray(seg.words)) {
      let prevEnd: number | null = null;
      for (const w of seg.words) {
        if (!isObject(w)) continue;
        const raw = typeof w.word === "string" ? w.word : typeof w.text === "string" ? w.text : "";
        const text = raw.trim();
        if (text === "") continue;
        const start = finite(w.start) ? w.start : (prevEnd ?? segStart);
        const end = finite(w.end) ? w.end : start;
        const speaker = typeof w.speaker === "string" ? w.speaker : seg.speaker;
        const rec = wordRecord(text, start, end, speaker, finite(w.score) ? w.score : w.confidence, channel);
        words.push(rec);
        prevEnd = rec.end;
      }
    } else {
      // Without word timings the segment's text is spread evenly over the segment.
      const tokens = typeof seg.text === "string" ? seg.text.split(/\s+/).filter((t) => t !== "") : [];
      const step = tokens.length ? (segEnd - segStart) / tokens.length : 0;
      tokens.forEach((t, i) => words.push(wordRecord(t, segStart + i * step, segStart + (i + 1) * step, seg.speaker, undefined, channel)));
    }
  }
  return { words: stableSortByStart(words), segmentCount: segments.length };
}

function stableSortByStart<T extends { start: number }>(words: T[]): T[] {
  return words
    .map((w, i) => [w, i] as const)
    .sort((a, b) => a[0].start - b[0].start || a[1] - b[1])
    .map(([w]) => w);
}

export interface WhisperXOptions {
  /** Set by the chunked step, so a usage row says which chunk it paid for. */
  chunkIndex?: number;
  segmentSeconds?: number;
}

/** One prediction over one audio file. Resolves with the words or an error; never throws. */
export class WhisperXTranscriptionStep {
  constructor(private readonly options: WhisperXOptions = {}) {}

  async run(input: StepInput<AudioLocation>, ctx?: RunContext): Promise<StepOutput<WordJson[]>> {
    try {
      return await this.runUnguarded(input, ctx);
    } catch (e) {
      return fail(errorText(e));
    }
  }

  private async runUnguarded(input: StepInput<AudioLocation>, ctx?: RunContext): Promise<StepOutput<WordJson[]>> {
    const loc = input?.data;
    if (!isObject(loc) || typeof loc.filePath !== "string" || loc.filePath === "") {
      return fail("Input is not an audio file location");
    }
    const settings: UserSettingsLike = ctx?.settings ?? ((await getUserSettings()) as UserSettingsLike) ?? {};
    const token = typeof settings.replicateToken === "string" ? settings.replicateToken.trim() : "";
    // Checked before the copy, so the user sees this text rather than the upload's own.
    if (token === "") return fail("Replicate token not configured in settings");
    const hfToken = typeof settings.hfToken === "string" ? settings.hfToken : "";
    const rawChannel = isObject(input.metadata) ? input.metadata.channelIndex : undefined;
    const channel = typeof rawChannel === "number" && Number.isInteger(rawChannel) && rawChannel >= 0 ? rawChannel : undefined;
    const trace = { transcriptId: ctx?.transcriptId ?? null, stepId: ctx?.stepId ?? input.stepId ?? null };

    const copy = await copyFileToUploads(loc.filePath);
    const audioUrl = await uploadFileToReplicate(copy);
    const modelVersion = await resolveWhisperxModelVersion();

    let created: Prediction | null = null;
    for (let attempt = 1; created === null; attempt++) {
      try {
        created = await createReplicatePrediction<Prediction>({
          audioUrl,
          webhookUrl: null,
          modelVersion,
          apiToken: token,
          hfToken,
          prompt: "",
          caseMetadata: null,
        });
      } catch (e) {
        const text = errorText(e);
        if (attempt >= kCreateAttempts || !isTransientError(text)) return fail(text);
        usageTraceLog("whisperx_create_retry", `attempt ${attempt} failed, retrying`, { error: text }, trace);
        await sleep(2000 * attempt);
      }
    }

    let pred: Prediction = created;
    let pollError: string | null = null;
    let failures = 0;
    while (pred.status === "starting" || pred.status === "processing") {
      await sleep(kPollMs);
      try {
        pred = await getReplicatePrediction<Prediction>(created.id);
        failures = 0;
      } catch (e) {
        // A short network blip must not throw away a paid prediction.
        if (++failures >= kPollFailuresTolerated) {
          pollError = errorText(e);
          break;
        }
      }
    }
    if (pollError === null) {
      try {
        pred = await getReplicatePrediction<Prediction>(created.id);
      } catch {
        // The last reply is kept.
      }
    }

    // The prediction was billed whatever its outcome.
    const usage = asrUsageRecord(
      pred,
      {
        transcriptId: ctx?.transcriptId ?? null,
        executionId: input.executionId,
        recipeId: ctx?.recipeId ?? null,
        stepId: ctx?.stepId ?? (input.stepId || "whisperx-transcription"),
        stepOrder: ctx?.stepOrder ?? null,
      },
      { model: modelVersion, audioSeconds: finite(loc.duration) ? loc.duration : null, chunkIndex: this.options.chunkIndex },
    ) as UsageRow;
    if (this.options.segmentSeconds !== undefined) (usage.metadata as Record<string, unknown>).segmentSeconds = this.options.segmentSeconds;
    ctx?.recordUsage([usage]);
    const predictionId = pred.id ?? created.id;
    if (pollError !== null) return fail(pollError, { predictionId, aiUsage: [usage] });
    if (pred.status !== "succeeded") {
      return fail(`prediction ${pred.status}`, { predictionId, predictionError: pred.error ?? null, aiUsage: [usage] });
    }
    const { words, segmentCount } = wordsFromWhisperxOutput(pred.output, channel);
    return {
      data: words,
      metadata: { predictionId, model: modelVersion, segmentCount, wordCount: words.length, aiUsage: [usage] },
    };
  }
}

/** The segment length to cut with: the stored one when it is a whole number of seconds up to a day. */
function chunkSegmentSeconds(stored: unknown): number {
  return typeof stored === "number" && Number.isInteger(stored) && stored >= 1 && stored <= 86400 ? stored : kDefaultSegmentSeconds;
}

interface SegmentAnswer {
  dir?: string;
  files?: unknown;
  segmentSeconds?: unknown;
}

export async function runChunkedTranscription(input: StepInput<AudioLocation>, ctx: RunContext): Promise<StepOutput<WordJson[]>> {
  const loc = input.data;
  if (!isObject(loc) || typeof loc.filePath !== "string" || loc.filePath === "") return fail("Input is not an audio file location");
  const settings = ctx.settings;
  if (settings.enableChunking !== true || (isObject(loc.metadata) && loc.metadata.fullContext === true)) {
    const single = await new WhisperXTranscriptionStep().run(input, ctx);
    return { ...single, metadata: { ...single.metadata, chunking: false } };
  }
  const token = typeof settings.replicateToken === "string" ? settings.replicateToken.trim() : "";
  if (token === "") return fail("Replicate token not configured in settings");
  const segLen = chunkSegmentSeconds(settings.segmentSeconds);
  const seg = await segmentAudioFile<SegmentAnswer>(loc.filePath, segLen, ctx.transcriptId);
  const files = Array.isArray(seg?.files) ? seg.files.filter((f): f is string => typeof f === "string") : [];
  if (files.length === 0) return fail("Audio segmenting produced no chunks");
  const answered = finite(seg.segmentSeconds) && seg.segmentSeconds > 0 ? seg.segmentSeconds : segLen;
  const n = files.length;
  const entries: ChunkProgressEntry[] = files.map((filePath, index) => {
    const startSec = index * answered;
    const last = index === n - 1;
    const endSec = !last ? (index + 1) * answered : finite(loc.duration) ? Math.max(startSec, loc.duration) : startSec + segLen;
    return { index, status: "PENDING", startSec, endSec, filePath, attempts: 0, predictionId: null, wordCount: null, error: null };
  });

  // One write chain, so the stored list always ends in the latest state.
  let writes: Promise<void> = Promise.resolve();
  const writeProgress = () => {
    const text = JSON.stringify(entries);
    writes = writes.then(
      () => updateTranscriptChunkProgress(ctx.transcriptId, text).catch((e) => {
        console.warn("[zel:fe] pipeline progress write failed", errorText(e));
      }),
    );
  };
  writeProgress();

  const chunkWords: WordJson[][] = new Array(n).fill(null).map(() => []);
  const aiUsage: unknown[] = [];
  const failures: { index: number; error: string }[] = [];
  let next = 0;
  const worker = async () => {
    while (failures.length === 0 && next < n) {
      const i = next++;
      const entry = entries[i];
      entry.status = "RUNNING";
      entry.attempts += 1;
      writeProgress();
      const chunkLoc: AudioLocation = {
        filePath: entry.filePath,
        fileName: baseName(entry.filePath),
        fileSize: 0,
        format: "mp3",
        duration: entry.endSec - entry.startSec,
        createdAt: new Date().toISOString(),
        metadata: { source: "chunk", chunkIndex: i },
      };
      const out = await new WhisperXTranscriptionStep({ chunkIndex: i, segmentSeconds: answered }).run(
        createStepInput(chunkLoc, { executionId: input.executionId }),
        ctx,
      );
      const rows = out.metadata?.aiUsage;
      if (Array.isArray(rows)) aiUsage.push(...rows);
      if (typeof out.metadata?.predictionId === "string") entry.predictionId = out.metadata.predictionId;
      if (out.error !== undefined || !Array.isArray(out.data)) {
        entry.status = "FAILED";
        entry.error = out.error ?? "no words";
        failures.push({ index: i, error: entry.error });
      } else {
        chunkWords[i] = out.data.map((w) => ({ ...w, start: w.start + entry.startSec, end: w.end + entry.startSec }));
        entry.status = "COMPLETED";
        entry.wordCount = out.data.length;
      }
      writeProgress();
    }
  };
  await Promise.all(Array.from({ length: Math.min(kChunksInFlight, n) }, worker));
  await writes;
  const failed = failures.sort((a, b) => a.index - b.index)[0];
  if (failed) {
    return fail(`Chunk ${failed.index + 1}/${n} failed: ${failed.error}`, { chunking: true, chunkCount: n, aiUsage });
  }
  const words = stableSortByStart(chunkWords.flat());
  return {
    data: words,
    metadata: { chunking: true, chunkCount: n, segmentSeconds: answered, wordCount: words.length, aiUsage },
  };
}
