import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridge } from "../../api/bridge";
import { AiUsageEventRecordSchema, ChunkProgressEntrySchema, createStepInput, WordJsonSchema, type AudioLocation } from "../records";
import type { RunContext } from "./context";
import { scriptNative, type ScriptOptions } from "./scriptedNative";
import { isTransientError, runChunkedTranscription, WhisperXTranscriptionStep, wordsFromWhisperxOutput } from "./whisperx";

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  resetBridge();
});

const mix: AudioLocation = { filePath: "/split/mix.mp3", fileName: "mix.mp3", fileSize: 1, format: "mp3", duration: 150, createdAt: "2026-01-01T00:00:00Z" };

function context(settings: Record<string, unknown>, usage: unknown[][] = []): RunContext {
  return {
    transcriptId: "t1",
    executionId: "t1",
    recipeId: "standard-transcription",
    stepId: "whisperx-transcription-chunked",
    stepOrder: 6,
    settings: { replicateToken: "r8_test", enableChunking: true, segmentSeconds: 60, ...settings },
    outputs: {},
    recordUsage: (rows) => void usage.push(rows),
    reportProgress: () => {},
  };
}

async function settle<T>(p: Promise<T>): Promise<T> {
  let done = false;
  void p.finally(() => (done = true));
  for (let i = 0; i < 200 && !done; i++) await vi.advanceTimersByTimeAsync(1000);
  return p;
}

// Predictions stay "processing" for one poll; those of the files named in `fail` fail at the first.
function predictions(fail: string[] = []): ScriptOptions["prediction"] {
  const reads = new Map<string, number>();
  return (fileName, id) => {
    const n = (reads.get(id) ?? 0) + 1;
    reads.set(id, n);
    if (fail.includes(fileName)) return { id, status: "failed", error: "CUDA out of memory" };
    if (n < 2) return { id, status: "processing" };
    return { id, status: "succeeded", output: { segments: [{ start: 0, end: 3, words: [{ word: fileName, start: 1.5, end: 2 }] }] } };
  };
}

describe("chunked recognition", () => {
  it("three chunks run at once, get global offsets and move PENDING, RUNNING, COMPLETED", async () => {
    const n = scriptNative({ prediction: predictions() });
    const usage: unknown[][] = [];
    const out = await settle(runChunkedTranscription(createStepInput(mix, { executionId: "t1" }), context({}, usage)));
    expect(out.error).toBeUndefined();
    expect(out.data!.map((w) => [w.word, w.start, w.end])).toStrictEqual([
      ["chunk_000.mp3", 1.5, 2],
      ["chunk_001.mp3", 61.5, 62],
      ["chunk_002.mp3", 121.5, 122],
    ]);
    expect(n.fake.callsOf("segment_audio_file")).toStrictEqual([{ filePath: "/split/mix.mp3", segmentSeconds: 60, transcriptId: "t1" }]);
    const states = n.chunkProgress.map((list) => list.map((e) => e.status).join(","));
    expect(states[0]).toBe("PENDING,PENDING,PENDING");
    expect(states).toContain("RUNNING,RUNNING,RUNNING");
    expect(states.at(-1)).toBe("COMPLETED,COMPLETED,COMPLETED");
    expect(n.chunkProgress.at(-1)!.map((e) => [(e as unknown as { startSec: number }).startSec, (e as unknown as { endSec: number }).endSec])).toStrictEqual([
      [0, 60],
      [60, 120],
      [120, 150],
    ]);
    expect(usage.flat()).toHaveLength(3);
    expect(out.metadata).toMatchObject({ chunking: true, chunkCount: 3, segmentSeconds: 60, wordCount: 3 });
    // What is stored keeps to the records' schemas.
    expect(ChunkProgressEntrySchema.array().parse(n.chunkProgress.at(-1))).toHaveLength(3);
    expect(AiUsageEventRecordSchema.array().parse(usage.flat())).toHaveLength(3);
    expect(WordJsonSchema.array().parse(out.data)).toHaveLength(3);
  });

  it("a failing chunk starts no new chunk, lets the others finish and names itself", async () => {
    const n = scriptNative({ durationSec: 240, prediction: predictions(["chunk_001.mp3"]) });
    const usage: unknown[][] = [];
    const out = await settle(runChunkedTranscription(createStepInput(mix, { executionId: "t1" }), context({}, usage)));
    expect(out.error).toBe("Chunk 2/4 failed: prediction failed");
    expect(n.fake.callsOf("copy_file_to_uploads").map((a) => a.sourcePath)).toStrictEqual([
      "/chunks/mix/chunk_000.mp3",
      "/chunks/mix/chunk_001.mp3",
      "/chunks/mix/chunk_002.mp3",
    ]);
    expect(n.chunkProgress.at(-1)!.map((e) => e.status)).toStrictEqual(["COMPLETED", "FAILED", "COMPLETED", "PENDING"]);
    // Every prediction was billed, the failed one too.
    expect(usage.flat()).toHaveLength(3);
  });

  it.each([
    ["chunking off", { enableChunking: false }, mix],
    ["no settings row", { enableChunking: null, segmentSeconds: null }, mix],
    ["full context", {}, { ...mix, metadata: { fullContext: true } }],
  ])("%s runs one prediction over the whole file", async (_n, settings, loc) => {
    const n = scriptNative({ prediction: predictions() });
    const out = await settle(runChunkedTranscription(createStepInput(loc, { executionId: "t1" }), context(settings)));
    expect(out.error).toBeUndefined();
    expect(out.metadata.chunking).toBe(false);
    expect(n.fake.callsOf("segment_audio_file")).toHaveLength(0);
    expect(n.fake.callsOf("create_replicate_prediction")).toHaveLength(1);
    expect(n.chunkProgress).toStrictEqual([]);
  });

  it.each([
    [0, 600],
    [-5, 600],
    [90.5, 600],
    [86401, 600],
    [120, 120],
  ])("a stored segment length of %d cuts at %d s", async (stored, used) => {
    const n = scriptNative({ prediction: predictions() });
    await settle(runChunkedTranscription(createStepInput(mix, { executionId: "t1" }), context({ segmentSeconds: stored })));
    expect(n.fake.callsOf("segment_audio_file")[0].segmentSeconds).toBe(used);
  });
});

describe("WhisperXTranscriptionStep", () => {
  it("a transient create error retries after 2 s and then 4 s", async () => {
    let creates = 0;
    const at: number[] = [];
    const n = scriptNative({
      createdStatus: "succeeded",
      overrides: {
        create_replicate_prediction: () => {
          at.push(Date.now());
          if (++creates < 3) throw new Error("HTTP error 503 Service Unavailable");
          return { id: "p1", status: "succeeded" };
        },
      },
    });
    const out = await settle(new WhisperXTranscriptionStep().run(createStepInput(mix, { executionId: "t1" })));
    expect(out.error).toBeUndefined();
    expect([at[1] - at[0], at[2] - at[1]]).toStrictEqual([2000, 4000]);
    expect(n.fake.callsOf("create_replicate_prediction")[0]).toStrictEqual({
      audioUrl: "https://files.test/mix.mp3",
      webhookUrl: null,
      modelVersion: "84d2ad2d6194fe98a17d2b60bef1c7f910c46b2f6fd38996ca457afd9c8abfcb",
      apiToken: "r8_test",
      hfToken: "",
      prompt: "",
      caseMetadata: null,
    });
  });

  it("an authentication error is not retried; the stored model version wins", async () => {
    const n = scriptNative({
      overrides: {
        get_setting: (a) => (a.key === "whisperx.modelVersion" ? " v-custom " : null),
        create_replicate_prediction: () => { throw new Error("Replicate API error 401: Unauthenticated"); },
      },
    });
    const out = await settle(new WhisperXTranscriptionStep().run(createStepInput(mix, { executionId: "t1" })));
    expect(out.error).toBe("Replicate API error 401: Unauthenticated");
    expect(n.fake.callsOf("create_replicate_prediction").map((a) => a.modelVersion)).toStrictEqual(["v-custom"]);
  });

  it("without a token it fails before any copy, with the settings text", async () => {
    const n = scriptNative({ settings: { replicateToken: null } });
    const out = await new WhisperXTranscriptionStep().run(createStepInput(mix, { executionId: "t1" }));
    expect(out).toStrictEqual({ error: "Replicate token not configured in settings", metadata: {} });
    expect(n.fake.calls.map((c) => c.cmd)).toStrictEqual(["get_user_settings"]);
  });

  it("polls every 3 s, tolerates two failed reads, and books usage of a failed prediction without the token", async () => {
    let reads = 0;
    const n = scriptNative({
      overrides: {
        get_replicate_prediction: () => {
          reads++;
          if (reads === 1 || reads === 2) throw new Error("HTTP error: connection reset");
          if (reads < 4) return { id: "p1", status: "processing" };
          return { id: "p1", status: "canceled", error: "stopped", usage: { cost_usd: 0.02 } };
        },
      },
    });
    const usage: unknown[][] = [];
    const ctx = context({}, usage);
    const out = await settle(new WhisperXTranscriptionStep().run({ ...createStepInput(mix, { executionId: "t1" }), metadata: { channelIndex: 2 } }, ctx));
    expect(out.error).toBe("prediction canceled");
    expect(out.metadata).toMatchObject({ predictionId: "p1", predictionError: "stopped" });
    expect(usage.flat()).toMatchObject([{ idempotencyKey: "asr:p1", costUsd: 0.02, audioSecondsBilled: 150, providerStatus: "canceled" }]);
    expect(JSON.stringify(out)).not.toContain("r8_test");
    expect(n.fake.callsOf("get_replicate_prediction").length).toBeGreaterThanOrEqual(5);
  });

  it("words carry the input's channel, the model's speaker and confidence, in start order", async () => {
    scriptNative({
      createdStatus: "succeeded",
      prediction: (_f, id) => ({
        id,
        status: "succeeded",
        output: {
          segments: [
            { start: 5, end: 6, speaker: "SPEAKER_01", words: [{ word: " late ", start: 5, end: 6, score: 0.7 }] },
            { start: 1, end: 2, speaker: "SPEAKER_00", words: [{ word: "early", start: 1, end: 2, speaker: "SPEAKER_02" }] },
          ],
        },
      }),
    });
    const out = await new WhisperXTranscriptionStep().run({ ...createStepInput(mix, { executionId: "t1" }), metadata: { channelIndex: 1 } });
    expect(out.data).toStrictEqual([
      { word: "early", start: 1, end: 2, speaker: "SPEAKER_02", punctuation: "", isFiller: false, isCorrected: false, channel: 1, tokenOrigin: "whisperx" },
      { word: "late", start: 5, end: 6, speaker: "SPEAKER_01", confidence: 0.7, punctuation: "", isFiller: false, isCorrected: false, channel: 1, tokenOrigin: "whisperx" },
    ]);
  });
});

describe("wordsFromWhisperxOutput", () => {
  it.each([
    ["not an object", "text", []],
    ["no segments", { segments: "x" }, []],
    [
      "words without times take the previous end, else the segment start; an end defaults to the start",
      { segments: [{ start: 3, end: 9, words: [{ word: "a" }, { word: "b", start: 4, end: 5 }, { word: "c" }, { word: "  " }, { word: "d", start: 6 }] }] },
      [["a", 3, 3], ["b", 4, 5], ["c", 5, 5], ["d", 6, 6]],
    ],
    [
      "a word given as text with a confidence, as some model versions answer",
      { segments: [{ start: 0, end: 1, words: [{ text: " there ", start: 0.2, end: 0.4, confidence: 0.7 }] }] },
      [["there", 0.2, 0.4]],
    ],
    [
      "a segment without words is spread evenly",
      { segments: [{ start: 10, end: 13, text: " one two  three " }] },
      [["one", 10, 11], ["two", 11, 12], ["three", 12, 13]],
    ],
  ])("%s", (_n, output, expected) => {
    expect(wordsFromWhisperxOutput(output).words.map((w) => [w.word, w.start, w.end])).toStrictEqual(expected);
  });
});

describe("isTransientError", () => {
  it.each([
    ["HTTP error: Couldn't connect to server", true],
    ["Replicate API error 429: throttled", true],
    ["Replicate API error 502: bad gateway", true],
    ["operation timed out", true],
    ["Temporary failure in name resolution", true],
    ["Replicate API error 401: Unauthenticated", false],
    ["Replicate API error 422: invalid version", false],
  ])("%s → %s", (text, transient) => expect(isTransientError(text)).toBe(transient));
});
