import { describe, expect, it } from "vitest";
import { describePipelineProgress, isFinishedStatus, pipelineStepLabel } from "./progress";

const ok = (stepId: string, metadata?: unknown) => ({ stepId, success: true, executionTime: 10, metadata });
const results = (...ids: string[]) => JSON.stringify(ids.map((id) => ok(id)));
const chunks = (...statuses: string[]) => JSON.stringify(statuses.map((status) => ({ status })));
const STD = [
  "multi-trm-channel-chunker",
  "chunk-manifest-to-channel-split-adapter",
  "channel-volume-analysis",
  "channel-split-to-audio-location-adapter",
  "audio-activity-scanner",
  "activity-to-audio-location-adapter",
];

describe("describePipelineProgress", () => {
  it.each([
    ["chunked ASR, 6 done, 3 of 4 chunks", { status: "whisperx-transcription-chunked", stepResults: results(...STD), chunkProgress: chunks("COMPLETED", "completed", "COMPLETED", "RUNNING") }, undefined, 68, "B", "Transcribing with WhisperX (chunked)"],
    ["volume analysis after 1 success", { status: "channel-volume-analysis", stepResults: results(STD[0]) }, undefined, 21, "A", "Analyzing per-channel volume & overtalk"],
    ["volume analysis after 2 successes", { status: "channel-volume-analysis", stepResults: results(STD[0], STD[1]) }, undefined, 21, "A", "Analyzing per-channel volume & overtalk"],
    ["volume analysis after 3 successes", { status: "channel-volume-analysis", stepResults: results(STD[0], STD[1], STD[2]) }, undefined, 30, "A", "Analyzing per-channel volume & overtalk"],
    ["queued", { status: "PROCESSING" }, undefined, 2, "A", "Queued — starting ingestion…"],
    ["coarse status outside every list", { status: "TRANSCRIBED", stepResults: results("a", "b", "c", "d", "e", "f") }, undefined, 97, "B", "TRANSCRIBED"],
    ["job percentage lifts it", { status: "TRANSCRIBED" }, 100, 100, "B", "TRANSCRIBED"],
    ["job percentage never lowers it", { status: "channel-volume-analysis", stepResults: results(STD[0], STD[1], STD[2]) }, 5, 30, "A", "Analyzing per-channel volume & overtalk"],
    ["invalid step results", { status: "save-transcript", stepResults: "{not json" }, undefined, 91, "C", "Saving transcript"],
    ["object step results", { status: "", stepResults: '{"stepId":"x"}' }, undefined, 2, "A", "Starting pipeline…"],
    ["empty status after a success", { status: "", stepResults: results("audio-activity-scanner") }, undefined, 22, "A", "Last finished: Scanning recording activity & silence"],
    ["listen-only", { status: "AUDIO_ONLY" }, undefined, 2, "A", "AUDIO_ONLY"],
  ])("%s", (_name, record, job, percent, letter, headline) => {
    const p = describePipelineProgress(record, job)!;
    expect([p.percent, p.phaseLetter, p.headline]).toStrictEqual([percent, letter, headline]);
  });

  it("says nothing for finished transcripts, whatever the case", () => {
    expect(describePipelineProgress({ status: "completed" })).toBeUndefined();
    expect(describePipelineProgress({ status: "ERROR" })).toBeUndefined();
    expect([isFinishedStatus(""), isFinishedStatus("Error"), isFinishedStatus("COMPLETED ")]).toStrictEqual([false, true, false]);
  });

  it("chunk, encode and recorder lines", () => {
    const p = describePipelineProgress({
      status: "AUDIO-TO-MP3",
      stepResults: JSON.stringify([
        { stepId: "audio-to-mp3", success: false, metadata: { prepStage: "mix", prepProgressPercent: 41.6, prepLogTail: ["x", 3, "[ffmpeg]   size=10kB"] } },
      ]),
      chunkProgress: chunks("COMPLETED", "RUNNING", "FAILED"),
      channelFiles: JSON.stringify({ channelPaths: ["/s/trm_split/c1.MP3", "/s/c2.wav"], channelWavPaths: ["a", "b", "c"], allMixPath: "/s/mix.mp3" }),
    })!;
    expect(p.encodeLine).toBe("Preparing audio · mix · 42% · size=10kB");
    expect(p.chunkLine).toBe("Transcription chunks: 1/3 done (1 in flight) · 1 failed");
    expect(p.trmLine).toBe("TRM: 1× MP3 · 1× WAV · 3 split WAV + stereo mix for transcription");
    expect(describePipelineProgress({ status: "CONVERTING_AUDIO" })!.encodeLine).toBe(
      "Encoding / normalizing audio (often one MP3 per channel + a mix for WhisperX)",
    );
  });

  it.each([
    [{ fileUrl: "/r/a.TRM" }, "TRM detected — splitting 4 channels into per-track audio + mix (then MP3 where needed)"],
    [{ filename: "a.trm", channelFiles: "{oops" }, "TRM detected — preparing channel split…"],
    [{ channelFiles: "{oops" }, undefined],
    [{ channelFiles: JSON.stringify({ channelCount: 1 }) }, "TRM: 1 channel file + combined mix for transcription"],
    [{ channelFiles: JSON.stringify({ channelPaths: ["a.aac", "b.aac"] }) }, "TRM: 2 channel files + combined mix for transcription"],
    [{ filename: "a.mp3" }, undefined],
  ])("recorder line of %j", (fields, line) => {
    expect(describePipelineProgress({ status: "PROCESSING", ...fields })!.trmLine).toBe(line);
  });

  it("labels unknown steps by their id", () => {
    expect(pipelineStepLabel("my-new-step")).toBe("my new step");
    expect(pipelineStepLabel("PROCESSING")).toBe("Queued / starting…");
    expect(pipelineStepLabel("processing")).toBe("processing");
  });
});
