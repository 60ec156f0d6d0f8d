import { describe, expect, it } from "vitest";
import { audioFileInfo, describeAudioFileHandling, fileBaseName, findSubtitlePair, isAudioIntakePath } from "./fileKinds";
import { fileFormatLabel } from "./FileFormatBadge";

describe("file kinds", () => {
  it.each([
    [undefined, "", false, false, false, "audio/*"],
    ["/r/Day1.TRM", "trm", true, true, true, "audio/aac"],
    ["a.mp3", "mp3", false, true, false, "audio/mpeg"],
    ["a.m4a", "m4a", false, true, true, "audio/mp4"],
    ["a.b.wav", "wav", false, true, true, "audio/wav"],
    ["x.aac", "aac", false, true, true, "audio/aac"],
    ["x.flac", "flac", false, false, true, "audio/*"],
    ["C:\\rec\\take1", "c:\\rec\\take1", false, false, true, "audio/*"],
  ])("%s", (path, extension, isTRM, canPlay, convert, mime) => {
    const info = audioFileInfo(path);
    expect([info.extension, info.isTRM, info.canPlayDirectly, info.needsConversionForAPI, info.mimeType]).toStrictEqual([
      extension, isTRM, canPlay, convert, mime,
    ]);
    expect(info.isMultiChannel).toBe(isTRM ? true : undefined);
  });

  it("intake takes recorder, mp3, m4a and wav paths only; a path without a dot is none", () => {
    expect(["a.trm", "b.MP3", "c.m4a", "d.wav", "e.aac", "f.srt", "C:\\rec\\take1"].filter(isAudioIntakePath)).toStrictEqual([
      "a.trm", "b.MP3", "c.m4a", "d.wav",
    ]);
  });

  it("handling texts and format labels", () => {
    expect(describeAudioFileHandling("a.mp3")).toBe("Ready to play. No conversion needed.");
    expect(describeAudioFileHandling("a.wav")).toBe("Can play directly in browser. Will convert to MP3 for external APIs.");
    expect(describeAudioFileHandling("a.pdf")).toBe("May need conversion for playback or API use.");
    expect(["a.trm", "a.mp3", "a.ogg", "a.pdf", "noext"].map(fileFormatLabel)).toStrictEqual([
      "TRM (4ch)", "Audio (MP3)", "Audio (OGG)", "PDF", "NOEXT",
    ]);
  });
});

describe("subtitle pairs", () => {
  it.each([
    [["/x/a.mp3", "/x/a.srt"], { audioPath: "/x/a.mp3", subtitlePath: "/x/a.srt" }],
    [["/x/a.mp3", "/y/A.srt"], null],
    [["/x/b.wav", "/x/a.mp3", "C:\\s\\a.vtt", "/x/b.srt"], { audioPath: "/x/b.wav", subtitlePath: "/x/b.srt" }],
    [["/x/a.srt"], null],
    [["/x/a.mp3"], null],
  ])("%j", (paths, pair) => {
    expect(findSubtitlePair(paths)).toStrictEqual(pair);
  });

  it("base names keep a leading dot and drop only the last extension", () => {
    expect([fileBaseName("/a/.hidden"), fileBaseName("C:\\a\\b.c.mp3"), fileBaseName("x")]).toStrictEqual([".hidden", "b.c", "x"]);
  });
});
