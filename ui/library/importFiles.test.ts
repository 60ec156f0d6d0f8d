import { afterEach, describe, expect, it } from "vitest";
import { resetBridge } from "../api/bridge";
import { nullBridge } from "../api/nullBridge";
import { audioLocationFromPath, importWithSubtitles, openWithZelData } from "./importFiles";

afterEach(() => resetBridge());

describe("creating transcripts from files", () => {
  const srt = "1\n00:00:01,000 --> 00:00:02,000\nHello world\n";
  const vtt = "WEBVTT\n\n00:00:01.000 --> 00:00:03.000\nOne two\n";

  it.each([
    ["/subs/talk.VTT", vtt, ["One", "two"]],
    ["/subs/talk.srt", srt, ["Hello", "world"]],
    ["/subs/talk.txt", vtt, []],
  ])("importWithSubtitles reads %s with the matching reader", async (subPath, text, words) => {
    const fake = nullBridge({ process_audio_files: () => "new-id", read_text_file: () => text });
    expect(await importWithSubtitles("/a.mp3", subPath)).toBe("new-id");
    expect(fake.calls.map((c) => c.cmd)).toStrictEqual([
      "process_audio_files", "read_text_file", "update_transcript_data", "update_transcript_word_counts", "update_transcript_status",
    ]);
    expect(fake.callsOf("process_audio_files")[0]).toStrictEqual({ request: { files: ["/a.mp3"], metadata: { knownSpeakers: [] } } });
    const [data] = fake.callsOf("update_transcript_data");
    expect(JSON.parse(data.rawJson as string).map((w: { word: string }) => w.word)).toStrictEqual(words);
    expect(data.fullText).toBe(words.join(" "));
    expect(fake.callsOf("update_transcript_word_counts")[0]).toStrictEqual({ id: "new-id", initial: words.length, finalCount: words.length });
    expect(fake.callsOf("update_transcript_status")[0]).toStrictEqual({ id: "new-id", status: "COMPLETED" });
  });

  it("openWithZelData without a side file fails before creating anything", async () => {
    const fake = nullBridge();
    await expect(openWithZelData("/a.mp3")).rejects.toThrow("No .zel.json file found next to this audio file");
    expect(fake.callsOf("process_audio_files")).toHaveLength(0);
  });

  it("openWithZelData restores what the side file holds", async () => {
    const doc = {
      words: [{ word: "Hi", start: 0, end: 1 }, { word: "there", start: 1, end: 2 }],
      paragraphs: [{ speaker: "A" }],
      checkpoints: [{ at: 1 }],
      selectionHistory: [],
      reviewerStatus: "in_review",
      stepResults: [{ stepId: "x" }],
      channelFiles: {},
      activityAnalysis: { a: 1 },
      audioChunks: [{ chunkIndex: 0 }],
      waveformPeaks: { min: [-1, -2], max: [1] },
      channelPeaks: { 0: { bins: 1 } },
    };
    const fake = nullBridge({ read_zel_data_file: () => JSON.stringify(doc), process_audio_files: () => "id1" });
    expect(await openWithZelData("/a.mp3")).toBe("id1");
    expect(fake.callsOf("update_transcript_status")[0]).toStrictEqual({ id: "id1", status: "COMPLETED" });
    expect(fake.callsOf("update_transcript_data")[0]).toMatchObject({ fullText: "Hi there", renderedText: "Hi there" });
    expect(fake.callsOf("update_transcript_paragraphs")[0]).toStrictEqual({ id: "id1", paragraphsJson: '[{"speaker":"A"}]' });
    expect(fake.callsOf("update_transcript_review_metadata")[0]).toStrictEqual({
      id: "id1", scheduledStartAt: null, reviewerStatus: "in_review", progressPercent: null,
      selectionHistoryJson: null, checkpointsJson: '[{"at":1}]',
    });
    expect(fake.callsOf("update_transcript_step_results")).toHaveLength(1);
    expect(fake.callsOf("update_transcript_channel_files")).toHaveLength(0);
    expect(fake.callsOf("update_transcript_activity_analysis")).toHaveLength(1);
    expect(fake.callsOf("save_audio_chunks")[0]).toStrictEqual({ transcriptId: "id1", chunks: [{ chunkIndex: 0 }] });
    expect(fake.callsOf("save_waveform_peaks")).toHaveLength(0);
    expect(fake.callsOf("update_transcript_channel_peaks")).toHaveLength(1);
  });

  it("openWithZelData saves peaks with bins from the list length and ignores failing extras", async () => {
    const doc = { status: "REVIEWED", waveformPeaks: { min: [-1, -2], max: [1, 2], duration: "x" }, stepResults: [{}] };
    const fake = nullBridge({
      read_zel_data_file: () => JSON.stringify(doc),
      process_audio_files: () => "id2",
      update_transcript_review_metadata: () => { throw new Error("nope"); },
      update_transcript_step_results: () => { throw new Error("nope"); },
    });
    expect(await openWithZelData("/a.mp3")).toBe("id2");
    expect(fake.callsOf("update_transcript_status")[0].status).toBe("REVIEWED");
    expect(fake.callsOf("save_waveform_peaks")[0]).toStrictEqual({
      transcriptId: "id2", bins: 2, duration: 0, peaksMin: "[-1,-2]", peaksMax: "[1,2]",
    });
  });

  it("openWithZelData rejects a malformed side file", async () => {
    nullBridge({ read_zel_data_file: () => "{not json" });
    await expect(openWithZelData("/a.mp3")).rejects.toThrow();
  });
});

describe("dropped paths", () => {
  it.each([
    ["/rec/take.FLAC", "take.FLAC", "mp3", "flac"],
    ["/rec/README", "README", "mp3", "readme"],
    ["C:\\rec\\court.TRM", "court.TRM", "trm", "trm"],
    ["/a/b.m4a", "b.m4a", "m4a", "m4a"],
  ])("audioLocationFromPath(%s)", (path, fileName, format, ext) => {
    const loc = audioLocationFromPath(path);
    expect(loc).toMatchObject({ filePath: path, fileName, format, fileSize: 0, metadata: { source: "file-upload", originalExtension: ext } });
  });
});
