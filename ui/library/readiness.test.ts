import { afterEach, describe, expect, it } from "vitest";
import { resetBridge } from "../api/bridge";
import { nullBridge } from "../api/nullBridge";
import type { TranscriptRecord } from "../api/types";
import {
  browserSampleAudioUrl,
  browserSampleMixPeaks,
  browserSampleTranscript,
  isBrowserSampleId,
} from "./browserSample";
import { checkProofreaderReadiness, hasUsablePeaks, isTrmTranscript, pickDecodableAudioPath } from "./readiness";

afterEach(() => resetBridge());

const rec = (fields: Partial<TranscriptRecord>): TranscriptRecord => ({
  id: "t1", filename: "a.mp3", status: "COMPLETED", createdAt: "2026-12-16T00:00:00Z", ...fields,
});
const peaks = { bins: 2, duration: 1, min: [-1, -1], max: [1, 1] };
const fourPaths = JSON.stringify({ channelPaths: ["/p/trm_split/1.mp3", "/p/trm_split/2.mp3", "/p/trm_split/3.mp3", "/p/trm_split/4.mp3"] });
const keyed = (n: number) => JSON.stringify(Object.fromEntries(Array.from({ length: n }, (_, i) => [String(i), peaks])));

describe("checkProofreaderReadiness", () => {
  it.each([
    ["text and peaks", { fullText: "hi" }, peaks, { ready: true, allowOpenDespiteError: false }],
    ["no peaks stored", { fullText: "hi" }, null, { ready: false, hasWaveformPeaks: false }],
    ["error with text opens anyway", { fullText: "hi", status: "ERROR" }, peaks, { ready: false, allowOpenDespiteError: true }],
    ["error without text", { status: "ERROR" }, peaks, { ready: false, allowOpenDespiteError: false }],
    ["recorder with 3 of 4 channel peaks", { filename: "d.trm", rawJson: "[]", channelFiles: fourPaths, channelPeaksJson: keyed(3) }, peaks, { ready: false, isTRM: true, hasChannelData: false }],
    ["recorder with 4 channel peaks", { filename: "d.trm", rawJson: "[]", channelFiles: fourPaths, channelPeaksJson: keyed(4) }, peaks, { ready: true, isTRM: true, hasChannelData: true }],
    ["recorder with bad channel peaks", { filename: "d.trm", rawJson: "[]", channelFiles: fourPaths, channelPeaksJson: "{" }, peaks, { ready: false, hasChannelData: false }],
    ["listen-only", { status: "AUDIO_ONLY" }, peaks, { ready: false, hasText: false }],
  ])("%s", async (_name, fields, stored, expected) => {
    nullBridge({ get_waveform_peaks: () => stored });
    expect(await checkProofreaderReadiness(rec(fields))).toMatchObject(expected);
  });

  it("a failed peaks read counts as no peaks", async () => {
    nullBridge({ get_waveform_peaks: () => { throw new Error("db locked"); } });
    expect((await checkProofreaderReadiness(rec({ fullText: "x" }))).hasWaveformPeaks).toBe(false);
  });
});

describe("shared helpers", () => {
  it.each([
    [{ fileUrl: "file://C:/a/b.MP3" }, "C:/a/b.MP3"],
    [{ fileUrl: "/r/a.trm" }, null],
    [{ channelFiles: JSON.stringify({ all_mix_path: " /m.avi ", channels: ["/c.opus"] }), fileUrl: "/x.wav" }, "/c.opus"],
    [{ channelFiles: { allMixPath: "/mix.flac" } }, "/mix.flac"],
    [{ channelFiles: "{bad", sourceFilePath: "/s.divx.mp3" }, "/s.divx.mp3"],
    [{ fileUrl: "/v.divx", sourceFilePath: "  " }, null],
  ])("decodable path of %j", (fields, path) => {
    expect(pickDecodableAudioPath(fields)).toBe(path);
  });

  it.each([
    [{ bins: 500, duration: 1, min: new Array(499).fill(0), max: new Array(499).fill(0) }, false],
    [{ bins: 0, duration: 1, min: [0, 0], max: [0, 0] }, true],
    [{ duration: 0, min: [0, 0], max: [0, 0] }, false],
    [{ duration: Infinity, min: [0, 0], max: [0, 0] }, false],
    [{ duration: 1, min: [0], max: [0] }, false],
    [{ duration: 1, min: [0, 0], max: [0, 0, 0] }, false],
  ])("usable peaks %#", (p, usable) => {
    expect(hasUsablePeaks(p)).toBe(usable);
  });

  it("recognises recorder transcripts by name or split folder", () => {
    expect(isTrmTranscript(rec({ sourceFilePath: "/x/A.Trm" }))).toBe(true);
    expect(isTrmTranscript(rec({ channelFiles: JSON.stringify({ allMixPath: "C:\\d\\trm_split\\mix.mp3" }) }))).toBe(true);
    expect(isTrmTranscript(rec({ channelFiles: JSON.stringify({ channelPaths: ["", "/x/split/1.mp3"] }) }))).toBe(false);
    expect(isTrmTranscript(rec({ channelFiles: "not json" }))).toBe(false);
  });
});

describe("browser sample", () => {
  it("is a ready four-channel transcript with its own peaks", async () => {
    const t = browserSampleTranscript();
    expect(isBrowserSampleId(t.id)).toBe(true);
    expect(t.fullText).toBe("Browser sample four channels waveforms overlay");
    expect(browserSampleAudioUrl()).toBe(`${window.location.origin}/proofreader-sample.mp3`);
    const channels = JSON.parse(t.channelPeaksJson as string);
    expect(Object.keys(channels)).toStrictEqual(["0", "1", "2", "3"]);
    expect(channels["2"].min).toHaveLength(1500);
    const mix = browserSampleMixPeaks();
    expect(hasUsablePeaks(mix)).toBe(true);
    for (const i of [0, 700, 1499]) {
      expect(mix.max[i]).toBe(Math.max(0, ...[0, 1, 2, 3].map((c) => channels[c].max[i])));
      expect(mix.min[i]).toBe(Math.min(0, ...[0, 1, 2, 3].map((c) => channels[c].min[i])));
    }
    // t = 0 on channel 0: |0 + 0 + 0.04| + 0.06
    expect(channels["0"].max[0]).toBeCloseTo(0.1, 12);
    JSON.parse(t.channelConfig as string).forEach((row: { index: number; label: string }, i: number) => expect(row.index).toBe(i));
  });
});
