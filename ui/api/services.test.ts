import { afterEach, describe, expect, it, vi } from "vitest";
import { getAudioChunks } from "./audio";
import { resetBridge } from "./bridge";
import { saveTextFileWithDialog } from "./files";
import { parseSavedRecipeRef, savedRecipeRef } from "./intake";
import { listenJobProgress } from "./jobs";
import { nullBridge } from "./nullBridge";
import { exportTranscriptToZelPackage, probeAdjacentZelData, readZelDataFile, takePendingZelOpenPaths } from "./packages";
import { getWaveformPeaks } from "./peaks";
import { getAllTranscripts, getTranscript, updateTranscriptReviewMetadata } from "./transcripts";

afterEach(() => {
  resetBridge();
  vi.unstubAllGlobals();
});

describe("service functions", () => {
  it("rejects with the command's error text", async () => {
    nullBridge({ get_transcript: () => { throw new Error("database is locked"); } });
    await expect(getTranscript("t")).rejects.toThrow("database is locked");
  });

  it("gives null where the command gives nothing", async () => {
    const fake = nullBridge();
    expect(await getWaveformPeaks("t")).toBeNull();
    expect(await readZelDataFile("/a")).toBeNull();
    expect(await exportTranscriptToZelPackage("t")).toBeNull();
    expect(await probeAdjacentZelData([])).toBeNull();
    expect(fake.callsOf("probe_adjacent_zel_data")).toHaveLength(0);
  });
});

describe('reply checks', () => {
  const record = {id: 't', filename: 'a.mp3', status: 'COMPLETED', createdAt: '2026-01-01T00:00:00Z', llmText: 'kept'};

  it.each([
    ['get_transcript', () => getTranscript('t'), {...record, id: 5}, 'unexpected reply to get_transcript: id:'],
    [
      'get_all_transcripts', () => getAllTranscripts(), [record, {...record, status: 3}],
      'unexpected reply to get_all_transcripts: 1.status:'
    ],
    ['get_all_transcripts', () => getAllTranscripts(), {rows: []}, 'unexpected reply to get_all_transcripts: reply:'],
    [
      'get_audio_chunks', () => getAudioChunks('t'), [{transcriptId: 't', chunkIndex: 0}],
      'unexpected reply to get_audio_chunks: 0.channelIndex:'
    ],
    [
      'take_pending_zel_open_paths', () => takePendingZelOpenPaths(), [1],
      'unexpected reply to take_pending_zel_open_paths: 0:'
    ],
    [
      'get_waveform_peaks', () => getWaveformPeaks('t'), {bins: 1, duration: 1, min: '[]', max: []},
      'unexpected reply to get_waveform_peaks: min:'
    ],
  ])('a changed %s reply fails at the bridge', async (cmd, run, reply, text) => {
    nullBridge({[cmd]: () => reply});
    await expect(run()).rejects.toThrow(text);
  });

  it('a reply of the expected shape passes whole, fields the page does not read included', async () => {
    nullBridge({get_transcript: () => record, get_all_transcripts: () => [record]});
    expect(await getTranscript('t')).toStrictEqual(record);
    expect(await getAllTranscripts()).toStrictEqual([record]);
  });
});

describe("review metadata patch", () => {
  it.each([
    [{ checkpointsJson: "[]" }, { id: "t", checkpointsJson: "[]" }],
    [{ caseTitle: undefined }, { id: "t", caseTitle: null }],
    [{ progressPercent: NaN, reviewerStatus: "done" }, { id: "t", reviewerStatus: "done", progressPercent: null }],
    [{ notesJson: null, caseTitle: "C" }, { id: "t", caseTitle: "C", notesJson: null }],
    [{}, { id: "t" }],
  ])("patch %o sends %o", async (patch, sent) => {
    const fake = nullBridge();
    await updateTranscriptReviewMetadata("t", patch);
    expect(fake.callsOf("update_transcript_review_metadata")).toStrictEqual([sent]);
    expect(Object.keys(fake.callsOf("update_transcript_review_metadata")[0])).toStrictEqual(Object.keys(sent));
  });
});

describe("saveTextFileWithDialog", () => {
  it.each([
    [{ openAfterSave: true }, true, "File saved successfully.\n\nOpen it now?", 1],
    [{ openAfterSave: true, openPromptMessage: "  Open the export?  " }, true, "Open the export?", 1],
    [{ openAfterSave: true, openPromptMessage: "   " }, false, "File saved successfully.\n\nOpen it now?", 0],
    [{ openAfterSave: false }, true, null, 0],
  ])("options %o", async (options, answer, question, opens) => {
    const fake = nullBridge({ save_text_file_with_dialog: () => "/out/a.srt" });
    const confirm = vi.fn(() => answer);
    vi.stubGlobal("confirm", confirm);
    expect(await saveTextFileWithDialog("x", "a.srt", "srt", options)).toBe("/out/a.srt");
    if (question === null) expect(confirm).not.toHaveBeenCalled();
    else expect(confirm).toHaveBeenCalledWith(question);
    expect(fake.callsOf("open_path_in_default_app")).toStrictEqual(opens ? [{ path: "/out/a.srt" }] : []);
  });

  it("a cancelled dialog gives null and asks nothing", async () => {
    const fake = nullBridge();
    const confirm = vi.fn();
    vi.stubGlobal("confirm", confirm);
    expect(await saveTextFileWithDialog("x", "a.txt", null, { openAfterSave: true })).toBeNull();
    expect(confirm).not.toHaveBeenCalled();
    expect(fake.calls.map((c) => c.cmd)).toStrictEqual(["save_text_file_with_dialog"]);
  });
});

describe("helpers", () => {
  it.each([
    ["saved:abc", "abc"],
    ["abc", null],
    [null, null],
    [undefined, null],
  ])("parseSavedRecipeRef(%s)", (ref, id) => {
    expect(parseSavedRecipeRef(ref as string | null)).toBe(id);
    if (id) expect(savedRecipeRef(id)).toBe(ref);
  });

  it("listenJobProgress hands payloads on unchanged until stopped", async () => {
    const fake = nullBridge();
    const got: unknown[] = [];
    const stop = listenJobProgress((j) => got.push(j));
    await Promise.resolve();
    const job = { id: "j", transcriptId: "t", kind: "peaks", status: "running", pct: 10, queuedAt: 1 };
    fake.emit("zel:job:progress", job);
    stop();
    fake.emit("zel:job:progress", { ...job, pct: 20 });
    expect(got).toStrictEqual([job]);
  });
});
