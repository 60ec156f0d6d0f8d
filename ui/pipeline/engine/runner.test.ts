import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridge } from "../../api/bridge";
import { BUILT_IN_RECIPES } from "../recipes";
import { executeTranscriptionRecipe, recipeWaves } from "./runner";
import { scriptNative } from "./scriptedNative";

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => resetBridge());

const trm = { filePath: "/rec/court.trm", fileName: "court.trm", fileSize: 10, format: "trm", createdAt: "2026-01-01T00:00:00Z" };
const mp3 = (name: string) => ({ filePath: `/rec/${name}`, fileName: name, fileSize: 10, format: "mp3", createdAt: "2026-01-01T00:00:00Z" });

// Channel 1 speaks at 0-40 s, channel 3 at 30-90 s, channel 2 at 100-150 s.
const speech = (path: string, t: number) =>
  (path.endsWith("ch1.mp3") && t < 40) || (path.endsWith("ch3.mp3") && t >= 30 && t < 90) || (path.endsWith("ch2.mp3") && t >= 100) ? 0.4 : 0;

// One word at the middle of every 10 s of each 60 s chunk.
const wordsPerChunk = (fileName: string, id: string) => ({
  id,
  status: "succeeded",
  usage: { cost_usd: 0.01 },
  output: {
    segments: [
      {
        start: 0,
        end: 60,
        speaker: "SPEAKER_00",
        words: [0, 1, 2, 3, 4, 5].map((k) => ({ word: `${fileName}#${k}`, start: 10 * k + 4, end: 10 * k + 6 })),
      },
    ],
  },
});

describe("executeTranscriptionRecipe", () => {
  it("the standard recipe writes status, results, timing, words and ledger as it goes, then completes", async () => {
    const n = scriptNative({ createdStatus: "succeeded", prediction: wordsPerChunk, level: speech });
    const standard = BUILT_IN_RECIPES[0];
    const result = await executeTranscriptionRecipe({ input: [trm], executionId: "t1", recipeId: "standard-transcription" });

    expect(result.success).toBe(true);
    expect(n.statuses).toStrictEqual([...standard.rows.map((r) => r.stepId), "COMPLETED"]);
    expect(n.stepResultLengths).toStrictEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    const results = JSON.parse(n.row.stepResults as string);
    expect(results.map((r: { stepId: string; success: boolean }) => [r.stepId, r.success])).toStrictEqual(standard.rows.map((r) => [r.stepId, true]));
    expect(results[6].stepName).toBe("Transcribing with WhisperX (chunked)");

    const timing = n.row.timing as { kind: string; value: Record<string, unknown> }[];
    expect(timing.map((e) => e.kind)).toStrictEqual(["timing.milestone", "recipe.provenance", ...standard.rows.map(() => "timing.step"), "usage.trace", "timing.milestone"]);
    expect(timing[1].value).toMatchObject({
      executedRecipeId: "standard-transcription",
      executedRecipeName: "Standard transcription",
      customRecipe: false,
      sourceFiles: [{ path: "/rec/court.trm", fileName: "court.trm" }],
      trmFileCount: 1,
      totalSourceFiles: 1,
    });
    expect(timing.at(-1)!.value).toMatchObject({ name: "recipe.end", success: true });

    // The words are kept as soon as they are recognised, again after the speakers, and by the save step.
    expect(n.row.wordWrites).toStrictEqual([18, 18, 18]);
    const words = JSON.parse(n.row.rawJson as string) as { word: string; start: number; channel?: number; speaker?: string }[];
    expect(words.slice(0, 3).map((w) => w.start)).toStrictEqual([4, 14, 24]);
    expect(words.find((w) => w.word === "chunk_001.mp3#0")!.start).toBe(64);
    expect(words.find((w) => w.word === "chunk_002.mp3#0")!.start).toBe(124);
    const at = (t: number) => words.find((w) => w.start === t)!;
    expect([at(14), at(64), at(124)].map((w) => [w.channel, w.speaker])).toStrictEqual([
      [0, "Channel 1"],
      [2, "Channel 3"],
      [1, "Channel 2"],
    ]);
    expect(n.row.wordCounts).toStrictEqual({ id: "t1", initial: 18, finalCount: 18 });

    expect(JSON.parse(n.row.overtalkRegions as string)).toStrictEqual([{ start: 30, end: 40, channels: [0, 2] }]);
    expect(JSON.parse(n.row.channelVolumeData as string)).toHaveLength(4);
    expect(JSON.parse(n.row.channelFiles as string)).toStrictEqual({
      allMixPath: "/split/mix.mp3",
      channelPaths: ["/split/ch1.mp3", "/split/ch2.mp3", "/split/ch3.mp3", "/split/ch4.mp3"],
      totalDurationSec: 150,
    });
    const chunks = n.row.audioChunks as { channelIndex: number; globalStartSec: number; globalEndSec: number; sourceFile: null }[];
    expect(chunks.map((c) => c.channelIndex)).toStrictEqual([-1, 0, 1, 2, 3]);
    expect(chunks[0]).toMatchObject({ globalStartSec: 0, globalEndSec: 150, sourceFile: null });

    const ledger = n.ledger();
    expect(ledger.map((e) => e.idempotencyKey)).toStrictEqual(["asr:p1", "asr:p2", "asr:p3"]);
    expect(ledger.every((e) => (e.metadata as { segmentSeconds: number }).segmentSeconds === 60)).toBe(true);
    expect(JSON.stringify(n.row.stepResults)).not.toContain("r8_test");

    const calls = n.fake.calls.map((c) => c.cmd);
    expect(calls.indexOf("enqueue_waveform_peaks_for_transcript")).toBeGreaterThan(calls.lastIndexOf("update_transcript_status"));
    expect(n.row.peaksQueued).toStrictEqual({ transcriptId: "t1", filePath: "/split/mix.mp3" });
  });

  it("the default recipe runs the short list and full context makes one prediction over the mix", async () => {
    const short = scriptNative({ createdStatus: "succeeded" });
    await executeTranscriptionRecipe({ input: [mp3("a.mp3")], executionId: "t1", recipeId: "default-transcription" });
    expect(short.statuses).toStrictEqual([...BUILT_IN_RECIPES[1].rows.map((r) => r.stepId), "COMPLETED"]);
    resetBridge();

    const full = scriptNative({ createdStatus: "succeeded" });
    const r = await executeTranscriptionRecipe({ input: [mp3("a.mp3")], executionId: "t1", recipeId: "full-context-transcription" });
    expect(r.success).toBe(true);
    expect(full.fake.callsOf("create_replicate_prediction")).toHaveLength(1);
    expect(full.fake.callsOf("copy_file_to_uploads")).toStrictEqual([{ sourcePath: "/split/mix.mp3" }]);
    expect(full.chunkProgress).toStrictEqual([]);
  });

  it("several plain files are joined before the split and the joined timeline gets its own peaks", async () => {
    const n = scriptNative({ createdStatus: "succeeded" });
    const r = await executeTranscriptionRecipe({ input: [mp3("a.mp3"), mp3("b.mp3")], executionId: "t1", recipeId: "default-transcription" });
    expect(r.success).toBe(true);
    expect(n.fake.callsOf("concatenate_audio_files")).toStrictEqual([{ filePaths: ["/rec/a.mp3", "/rec/b.mp3"] }]);
    expect(n.fake.callsOf("split_audio_channels")).toStrictEqual([{ filePath: "/joined/a.mp3+b.mp3", transcriptId: "t1" }]);
    const provenance = (n.row.timing as { kind: string; value: { joinHint?: string } }[]).find((e) => e.kind === "recipe.provenance")!;
    expect(provenance.value.joinHint).toBe("Joined 2 files into one timeline");
    expect(n.row.joinedPeaks).toMatchObject({ transcriptId: "t1" });
    expect(n.row.joinedChannelPeaks).toMatchObject({ transcriptId: "t1", channelPaths: ["/split/ch1.mp3", "/split/ch2.mp3", "/split/ch3.mp3", "/split/ch4.mp3"] });
  });

  it("a failing step records its error; when that write fails, the status still says ERROR", async () => {
    const n = scriptNative({ settings: { replicateToken: "  " } });
    const r = await executeTranscriptionRecipe({ input: [trm], executionId: "t1", recipeId: "default-transcription" });
    expect(r).toMatchObject({ success: false, error: "Replicate token not configured in settings" });
    expect(n.row.errorMessage).toBe("Replicate token not configured in settings");
    expect(n.fake.callsOf("copy_file_to_uploads")).toHaveLength(0);
    const results = JSON.parse(n.row.stepResults as string);
    expect(results.at(-1)).toMatchObject({ stepId: "whisperx-transcription-chunked", success: false, error: "Replicate token not configured in settings" });
    expect(n.statuses).not.toContain("COMPLETED");
    expect((n.row.timing as { value: { name?: string; success?: boolean } }[]).at(-1)!.value).toMatchObject({ name: "recipe.end", success: false });
    resetBridge();

    const m = scriptNative({
      settings: { replicateToken: "" },
      overrides: { update_transcript_error: () => { throw new Error("database is locked"); } },
    });
    const r2 = await executeTranscriptionRecipe({ input: [trm], executionId: "t1", recipeId: "default-transcription" });
    expect(r2.success).toBe(false);
    expect(m.statuses.at(-1)).toBe("ERROR");
  });

  it.each([
    ["an unknown built-in", { recipeId: "nope" }, "Unknown recipe: nope"],
    [
      "an invalid saved recipe",
      { recipeId: "saved:r1", customRecipe: { id: "saved:r1", name: "Mine", custom: true, rows: [{ id: "a", stepId: "whisperx-transcription" }] } },
      'Saved recipe "Mine" is invalid: Step 1 (Transcribing with WhisperX) needs AudioLocation but receives AudioLocationArray',
    ],
  ])("%s is recorded as the transcript's error", async (_n, req, error) => {
    const n = scriptNative();
    const r = await executeTranscriptionRecipe({ input: [trm], executionId: "t1", ...req });
    expect(r.error).toBe(error);
    expect(n.row.errorMessage).toBe(error);
    expect(n.fake.callsOf("split_audio_channels")).toHaveLength(0);
  });

  it("progress writes that fail are logged and the run goes on", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    scriptNative({
      createdStatus: "succeeded",
      overrides: {
        update_transcript_step_results: () => { throw new Error("disk full"); },
        append_transcript_timing_event: () => { throw new Error("disk full"); },
      },
    });
    const r = await executeTranscriptionRecipe({ input: [trm], executionId: "t1", recipeId: "default-transcription" });
    expect(r.success).toBe(true);
    expect(warn).toHaveBeenCalledWith("[zel:fe] pipeline progress write failed", "step results", "disk full");
  });
});

describe("recipeWaves", () => {
  it("groups rows by dependency depth", () => {
    expect(
      recipeWaves({
        id: "x",
        name: "x",
        custom: true,
        rows: [
          { id: "a", stepId: "audio-to-mp3" },
          { id: "b", stepId: "whisperx-transcription", after: ["a"] },
          { id: "c", stepId: "audio-activity-scanner", after: ["a"] },
          { id: "d", stepId: "save-transcript", after: ["b", "c"] },
        ],
      }),
    ).toStrictEqual([[0], [1, 2], [3]]);
  });
});
