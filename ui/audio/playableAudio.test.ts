import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, resetBridge } from "../api/bridge";
import type { AudioChunkRecord } from "../api/types";
import { resetAudioUrlCache } from "./audioUrl";
import { buildAudioChunkIndex } from "./chunkIndex";
import { getPlayableAudioUrl, isStaleTempMixChunk, parseChannelFiles, preferDecodableChannel } from "./playableAudio";

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  // The page may read no file, so every address is the loopback file server's.
  installFakeBridge({
    "plugin:fs|read_file": () => {
      throw new Error("forbidden");
    },
  });
});
afterEach(() => {
  resetAudioUrlCache();
  resetBridge();
});

const served = (url: string | null) => (url ? new URL(url).searchParams.get("path") : null);
const files = (o: object) => JSON.stringify(o);

describe("getPlayableAudioUrl", () => {
  it.each([
    ["a recorder main path plays the first decodable channel", { channelFiles: files({ allMixPath: "/r/a.TRM", channelPaths: ["/r/c0.trm", "/r/c1.MP3", "/r/c2.wav"] }) }, {}, "/r/c1.MP3"],
    ["a recorder without channel paths is kept", { fileUrl: "/r/a.trm" }, {}, "/r/a.trm"],
    ["a stale temporary chunk is ignored for the main audio", { fileUrl: "/r/a.mp3" }, { preferredPath: "/tmp/zel_chunks_1/c0.mp3" }, "/r/a.mp3"],
    ["the same name outside a temporary folder is kept", { fileUrl: "/r/a.mp3" }, { preferredPath: "/home/u/zel_chunks_1/c0.mp3" }, "/home/u/zel_chunks_1/c0.mp3"],
    ["a missing channel falls back to the mix", { channelFiles: files({ allMixPath: "/r/mix.wav", channelPaths: ["/r/0.wav", "/r/1.wav"] }) }, { channelIndex: 3 }, "/r/mix.wav"],
    ["a channel index picks its file", { channelFiles: files({ allMixPath: "/r/mix.wav", channelPaths: ["/r/0.wav", "/r/1.wav"] }) }, { channelIndex: 1 }, "/r/1.wav"],
    ["file:// is removed", { fileUrl: "file:///r/a.mp3" }, {}, "/r/a.mp3"],
  ])("%s", async (_n, transcript, options, path) => {
    expect(served(await getPlayableAudioUrl(transcript, options))).toBe(path);
  });

  it("answers null without any path, and bad channel JSON counts as none", async () => {
    expect(await getPlayableAudioUrl({ channelFiles: "{not json" }, {})).toBeNull();
    expect(parseChannelFiles("")).toBeNull();
    expect(parseChannelFiles('{"allMixPath":3,"channelPaths":["a",1]}')).toEqual({ channelPaths: ["a"] });
  });

  it("recognises temporary folders of each system", () => {
    expect(isStaleTempMixChunk("C:\\Users\\u\\AppData\\Local\\Temp\\zel_chunks_9\\a.mp3")).toBe(true);
    expect(isStaleTempMixChunk("/var/folders/x/zel_chunks_9/a.mp3")).toBe(true);
    expect(isStaleTempMixChunk("/tmp/other/a.mp3")).toBe(false);
    expect(preferDecodableChannel("/a.trm", { channelPaths: ["/b.trm"] })).toBe("/a.trm");
  });
});

const chunk = (channelIndex: number, chunkIndex: number, start: number, end: number): AudioChunkRecord => ({
  transcriptId: "t",
  channelIndex,
  chunkIndex,
  filePath: `/c/${channelIndex}_${chunkIndex}.mp3`,
  globalStartSec: start,
  globalEndSec: end,
  durationSec: end - start,
});

describe("chunk lookup", () => {
  // Listed out of order, with a gap between 4 and 5 on the mix.
  const idx = buildAudioChunkIndex([chunk(-1, 2, 5, 7), chunk(-1, 0, 0, 2), chunk(-1, 1, 2, 4), chunk(0, 0, 0, 2), chunk(0, 1, 2, 4)]);

  it.each([
    [1, 0, 1],
    [2, 1, 0],
    [3.5, 1, 1.5],
    [4.5, null, null],
    [7, 2, 2],
    [100, 2, 2],
    [-1, null, null],
  ])("mix at %s is chunk %s at %s", (t, index, local) => {
    const hit = idx.getMixChunkAt(t);
    expect(hit?.chunkIndex ?? null).toBe(index);
    expect(hit ? hit.localTime : null).toBe(local);
  });

  it("groups channels, sums the length and finds next chunks", () => {
    expect(idx.totalDurationSec).toBe(7);
    expect(idx.mixChunks.map((c) => c.chunkIndex)).toEqual([0, 1, 2]);
    expect(idx.getChunkAt(3, 0)?.chunk.filePath).toBe("/c/0_1.mp3");
    expect(idx.getNextChunk(-1, 1)?.chunkIndex).toBe(2);
    expect(idx.getNextChunk(-1, 2)).toBeNull();
    expect(idx.getChunkAt(1, 5)).toBeNull();
    expect(buildAudioChunkIndex(null).getMixChunkAt(0)).toBeNull();
  });
});
