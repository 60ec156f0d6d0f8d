import { afterEach, describe, expect, it, vi } from "vitest";
import { resetBridge } from "../../api/bridge";
import { createStepInput, type ChannelVolumeSeries, type WordJson } from "../records";
import { activityAnalysis, chunkRows, overtalkRegions, probedDuration, runAudioToMp3, runChunker } from "./audioSteps";
import type { RunContext } from "./context";
import { scriptNative } from "./scriptedNative";
import { assignSpeakersByChannel, runChannelAssignment, speakerSegments } from "./wordSteps";

afterEach(() => {
  vi.useRealTimers();
  resetBridge();
});

const ctx = (over: Partial<RunContext> = {}): RunContext => ({
  transcriptId: "t1",
  executionId: "t1",
  recipeId: "r",
  stepId: "s",
  stepOrder: 0,
  settings: {},
  outputs: {},
  recordUsage: () => {},
  reportProgress: () => {},
  ...over,
});

describe("chunk rows", () => {
  it.each([
    ["ends at the duration", 2, 1000, [[0, 900], [900, 1000]]],
    ["unknown duration", 2, 0, [[0, 900], [900, 1800]]],
    ["duration shorter than the last start", 3, 1000, [[0, 900], [900, 1000], [1800, 2700]]],
  ])("%s", (_n, count, duration, spans) => {
    const rows = chunkRows(Array.from({ length: count }, (_, i) => `/c/${i}.mp3`), -1, duration);
    expect(rows.map((r) => [r.globalStartSec, r.globalEndSec])).toStrictEqual(spans);
    expect(rows.every((r) => r.durationSec === r.globalEndSec - r.globalStartSec && r.sourceFile === null && r.channelIndex === -1)).toBe(true);
  });

  it.each([
    [{ format: { duration: "12.5" } }, 12.5],
    [{ format: { duration: 3 } }, 3],
    [{ format: { duration: "n/a" } }, 0],
    [{}, 0],
    [null, 0],
  ])("probe %j gives %d s", (probe, d) => expect(probedDuration(probe)).toBe(d));
});

describe("the multi-recording chunker", () => {
  it("splits recorder files two at a time and keeps only the mix when their channel counts differ", async () => {
    let inFlight = 0;
    let most = 0;
    const n = scriptNative({
      overrides: {
        split_audio_channels: async (a) => {
          most = Math.max(most, ++inFlight);
          await new Promise((r) => setTimeout(r, 5));
          inFlight--;
          const p = a.filePath as string;
          return { all: `${p}.mix.mp3`, channels: p.includes("b") ? ["x", "y"] : ["x", "y", "z", "w"] };
        },
      },
    });
    const trm = (name: string) => ({ filePath: `/r/${name}.trm`, fileName: `${name}.trm`, fileSize: 1, format: "trm", createdAt: "" });
    const out = await runChunker(createStepInput([trm("a"), trm("b"), trm("c")], { executionId: "t1" }));
    expect(most).toBe(2);
    expect(out.metadata.warning).toMatch(/different channel counts/);
    expect(out.data!.channels).toStrictEqual([]);
    expect(n.fake.callsOf("concatenate_audio_files")).toStrictEqual([{ filePaths: ["/r/a.trm.mix.mp3", "/r/b.trm.mix.mp3", "/r/c.trm.mix.mp3"] }]);
    expect(out.data!.trmFileCount).toBe(3);
  });

  it("cuts the mix and every channel at once, each track keeping its own chunks", async () => {
    let inFlight = 0;
    let most = 0;
    const n = scriptNative({
      overrides: {
        split_audio_channels: () => ({ all: "/s/mix.mp3", channels: ["/s/ch1.mp3", "/s/ch2.mp3", "/s/ch3.mp3", "/s/ch4.mp3"] }),
        ffprobe_audio: () => ({ format: { duration: "1000" } }),
        segment_audio_file: async (a) => {
          most = Math.max(most, ++inFlight);
          const p = a.filePath as string;
          // The mix answers last, so answers arrive out of the order of the calls.
          await new Promise((r) => setTimeout(r, p.endsWith("mix.mp3") ? 20 : 5));
          inFlight--;
          return { files: [`${p}.0`, `${p}.1`] };
        },
      },
    });
    const trm = { filePath: "/r/a.trm", fileName: "a.trm", fileSize: 1, format: "trm", createdAt: "" };
    const out = await runChunker(createStepInput([trm], { executionId: "t1" }));
    expect(most).toBe(5);
    expect(out.data!.mix.chunks.map((c) => c.filePath)).toStrictEqual(["/s/mix.mp3.0", "/s/mix.mp3.1"]);
    expect(out.data!.channels.map((c) => [c.index, c.path, c.chunks.map((k) => [k.filePath, k.channelIndex, k.globalEndSec])])).toStrictEqual(
      [1, 2, 3, 4].map((k) => [k - 1, `/s/ch${k}.mp3`, [[`/s/ch${k}.mp3.0`, k - 1, 900], [`/s/ch${k}.mp3.1`, k - 1, 1000]]]),
    );
    const saved = n.fake.callsOf("save_audio_chunks")[0] as { chunks: { channelIndex: number }[] };
    expect(saved.chunks.map((c) => c.channelIndex)).toStrictEqual([-1, -1, 0, 0, 1, 1, 2, 2, 3, 3]);
  });

  it.each([
    ["no files", [], "No audio files provided"],
    ["a split without a mix", [{ filePath: "/r/a.mp3", fileName: "a.mp3", fileSize: 1, format: "mp3", createdAt: "" }], "Channel split returned no mix for a.mp3"],
  ])("%s fails", async (_n, files, error) => {
    scriptNative({ overrides: { split_audio_channels: () => ({ channels: [] }) } });
    expect((await runChunker(createStepInput(files, { executionId: "t1" }))).error).toBe(error);
  });
});

describe("overtalk", () => {
  const series = (ch: number, rms: number[]): ChannelVolumeSeries => ({ ch, rms, binSec: 0.5, durationSec: rms.length / 2 });

  it("joins bins one apart, drops short regions and ignores quiet or lone channels", () => {
    const a = [0.3, 0.3, 0.3, 0, 0.3, 0.3, 0, 0, 0, 0.3, 0.01, 0];
    const b = [0.3, 0.3, 0.3, 0, 0.3, 0.3, 0, 0, 0, 0.3, 0.01, 0.5];
    const c = [0, 0, 0.1, 0, 0, 0.2, 0, 0, 0, 0, 0.01, 0];
    expect(overtalkRegions([series(0, a), series(2, c), series(1, b)])).toStrictEqual([{ start: 0, end: 3, channels: [0, 1, 2] }]);
    expect(overtalkRegions([series(0, a)])).toStrictEqual([]);
  });
});

describe("activity analysis", () => {
  it("bridges gaps under 1 s and drops spans under 0.3 s", () => {
    const env = [0.5, 0.5, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0, 0.5, 0.5];
    const a = activityAnalysis(env, 0.25, 4, "/mix.mp3");
    // 0-0.5 and 0.75-1 merge; 2-2.25 is a full second away and too short; 3.5-4 stays.
    expect(a.regions).toStrictEqual([{ start: 0, end: 1 }, { start: 3.5, end: 4 }]);
    expect(a).toMatchObject({ version: 1, source: "/mix.mp3", durationSec: 4, activeSeconds: 1.5, speechRatio: 0.375, threshold: 0.05 });
  });
});

describe("speakers by channel", () => {
  const w = (start: number, end: number): WordJson => ({ word: "w", start, end });
  const flat = (ch: number, level: number): ChannelVolumeSeries => ({ ch, rms: Array(20).fill(level), binSec: 1, durationSec: 20 });

  it("a clear winner names the channel; an undecided word takes the previous channel within 2 s", () => {
    const s0: ChannelVolumeSeries = { ch: 0, rms: [0.5, 0.5, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1], binSec: 1, durationSec: 8 };
    const s1: ChannelVolumeSeries = { ch: 1, rms: [0, 0, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1], binSec: 1, durationSec: 8 };
    const r = assignSpeakersByChannel([w(0, 1), w(2.5, 3), w(6, 7)], [s0, s1]);
    expect(r.words.map((x) => [x.channel, x.speaker])).toStrictEqual([
      [0, "Channel 1"],
      [0, "Channel 1"],
      [undefined, undefined],
    ]);
    expect([r.assignedCount, r.undecidedCount, r.channelCount]).toStrictEqual([2, 1, 2]);
    // Too quiet to decide.
    expect(assignSpeakersByChannel([w(1, 2)], [flat(0, 0.005), flat(1, 0)]).words[0].channel).toBeUndefined();
  });

  it("without two series the words pass through; the stored series are the fallback", async () => {
    const stored = JSON.stringify([flat(0, 0), flat(1, 0.3)]);
    scriptNative({ overrides: { get_transcript: () => ({ id: "t1", filename: "a.trm", status: "PROCESSING", createdAt: "", channelVolumeData: stored }) } });
    const words = [w(1, 2)];
    const out = await runChannelAssignment(createStepInput(words, { executionId: "t1" }), ctx());
    expect(out.data![0]).toMatchObject({ channel: 1, speaker: "Channel 2" });
    resetBridge();
    scriptNative({ overrides: { get_transcript: () => ({ id: "t1", filename: "a.trm", status: "PROCESSING", createdAt: "", channelVolumeData: "not json" }) } });
    const skipped = await runChannelAssignment(createStepInput(words, { executionId: "t1" }), ctx());
    expect(skipped).toStrictEqual({ data: words, metadata: { skipped: "no channel volume data" } });
  });

  it("speaker segments are runs of one trimmed speaker", () => {
    const list: WordJson[] = [
      { word: "a", start: 0, end: 1, speaker: "A " },
      { word: "b", start: 1, end: 2, speaker: "A" },
      { word: "c", start: 2, end: 3 },
    ];
    expect(speakerSegments(list)).toStrictEqual([
      { speaker: "A", start: 0, end: 2, text: "a b", wordCount: 2 },
      { speaker: "SPEAKER", start: 2, end: 3, text: "c", wordCount: 1 },
    ]);
  });
});

describe("audio to MP3", () => {
  it("reports the preparation's stage, percent and log tail, then answers the MP3", async () => {
    vi.useFakeTimers();
    let polls = 0;
    scriptNative({
      overrides: {
        get_audio_prep_job: () =>
          ++polls < 3
            ? { status: "running", stage: "encode", progressPercent: polls * 40, logs: Array.from({ length: 25 }, (_, i) => `[ffmpeg] line ${i}`) }
            : { status: "completed", stage: "done", progressPercent: 100, logs: [], result: { file_path: "/out/a.mp3", file_size: 77 } },
      },
    });
    const reports: Record<string, unknown>[] = [];
    const run = runAudioToMp3(createStepInput([{ filePath: "/r/a.m4a" }], { executionId: "t1" }), ctx({ reportProgress: (m) => void reports.push(m) }));
    await vi.advanceTimersByTimeAsync(1000);
    const out = await run;
    expect(out.data).toMatchObject({ filePath: "/out/a.mp3", fileName: "a.mp3", fileSize: 77, format: "mp3", metadata: { source: "audio-prep" } });
    expect(reports[0]).toMatchObject({ prepJobId: "job1", prepStage: "encode", prepProgressPercent: 40 });
    expect((reports[0].prepLogTail as string[]).length).toBe(20);
    expect((reports[0].prepLogTail as string[])[0]).toBe("[ffmpeg] line 5");
  });

  it.each([
    [{ status: "failed", error: "ffmpeg exited with 1" }, "ffmpeg exited with 1"],
    [{ status: "failed", error: null }, "Audio preparation failed"],
    [{ status: "completed", result: {} }, "Audio preparation returned no file_path"],
  ])("%j fails with its text", async (view, error) => {
    scriptNative({ overrides: { get_audio_prep_job: () => view } });
    expect((await runAudioToMp3(createStepInput([{ filePath: "/a" }], { executionId: "t1" }), ctx())).error).toBe(error);
  });
});
