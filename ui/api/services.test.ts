import { afterEach, describe, expect, it, vi } from "vitest";
import { resetBridge } from "./bridge";
import { saveTextFileWithDialog } from "./files";
import { parseSavedRecipeRef, savedRecipeRef } from "./intake";
import { listenJobProgress } from "./jobs";
import { nullBridge } from "./nullBridge";
import { exportTranscriptToZelPackage, probeAdjacentZelData, readZelDataFile } from "./packages";
import { getWaveformPeaks } from "./peaks";
import { getTranscript, updateTranscriptReviewMetadata } from "./transcripts";

import * as audio from "./audio";
import * as cloud from "./cloud";
import * as files from "./files";
import * as intake from "./intake";
import * as packages from "./packages";
import * as peaksApi from "./peaks";
import * as settings from "./settings";
import * as transcripts from "./transcripts";

const s = { ...audio, ...cloud, ...files, ...intake, ...packages, ...peaksApi, ...settings, ...transcripts };

afterEach(() => {
  resetBridge();
  vi.unstubAllGlobals();
});

const peaks = { bins: 2, duration: 1.5, min: [-0.5, -0.25], max: [0.5, 0.25] };

// [call, command, exact keys sent]
const table: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ["saveWaveformPeaks", () => s.saveWaveformPeaks("t", peaks), "save_waveform_peaks",
    { transcriptId: "t", bins: 2, duration: 1.5, peaksMin: "[-0.5,-0.25]", peaksMax: "[0.5,0.25]" }],
  ["getWaveformPeaks", () => s.getWaveformPeaks("t"), "get_waveform_peaks", { transcriptId: "t" }],
  ["computeAndSaveWaveformPeaks", () => s.computeAndSaveWaveformPeaks("t", "/a.mp3", 800), "compute_and_save_waveform_peaks",
    { transcriptId: "t", filePath: "/a.mp3", maxBins: 800 }],
  ["enqueueWaveformPeaksForTranscript no path", () => s.enqueueWaveformPeaksForTranscript("t"), "enqueue_waveform_peaks_for_transcript",
    { transcriptId: "t", filePath: null }],
  ["enqueueWaveformPeaksForTranscript", () => s.enqueueWaveformPeaksForTranscript("t", "/a"), "enqueue_waveform_peaks_for_transcript",
    { transcriptId: "t", filePath: "/a" }],
  ["computeWaveformPeaksForChannel", () => s.computeWaveformPeaksForChannel("/a", 2, 400), "compute_waveform_peaks_for_channel",
    { filePath: "/a", channelIndex: 2, maxBins: 400 }],
  ["computeStitchedWaveformPeaksForMixChunks", () => s.computeStitchedWaveformPeaksForMixChunks(["/1", "/2"], -1, 100),
    "compute_stitched_waveform_peaks_for_mix_chunks", { chunkFilePaths: ["/1", "/2"], channelIndex: -1, binsPerChunk: 100 }],
  ["getAllTranscripts", () => s.getAllTranscripts(), "get_all_transcripts", {}],
  ["getTranscriptList", () => s.getTranscriptList(), "get_transcript_list", {}],
  ["getTranscript", () => s.getTranscript("t"), "get_transcript", { id: "t" }],
  ["deleteTranscript", () => s.deleteTranscript("t"), "delete_transcript", { id: "t" }],
  ["updateTranscriptStatus", () => s.updateTranscriptStatus("t", "ERROR"), "update_transcript_status", { id: "t", status: "ERROR" }],
  ["updateTranscriptError", () => s.updateTranscriptError("t", "boom"), "update_transcript_error", { id: "t", errorMessage: "boom" }],
  ["updateTranscriptWordCounts", () => s.updateTranscriptWordCounts("t", 3, 4), "update_transcript_word_counts",
    { id: "t", initial: 3, finalCount: 4 }],
  ["updateTranscriptStepResults", () => s.updateTranscriptStepResults("t", "[]"), "update_transcript_step_results", { id: "t", stepResults: "[]" }],
  ["updateTranscriptUsageLedger partial", () => s.updateTranscriptUsageLedger("t", { usageEvents: "[]", totalAiCostUsd: 0.5 }),
    "update_transcript_usage_ledger",
    { id: "t", usageEvents: "[]", totalAiCostUsd: 0.5, totalAsrCostUsd: null, totalLlmCostUsd: null, costByStageJson: null }],
  ["updateTranscriptAudioAnalysis", () => s.updateTranscriptAudioAnalysis("t", "{}"), "update_transcript_audio_analysis", { id: "t", audioAnalysis: "{}" }],
  ["updateTranscriptChannelFiles", () => s.updateTranscriptChannelFiles("t", "{}"), "update_transcript_channel_files", { id: "t", channelFiles: "{}" }],
  ["updateTranscriptChannelConfig", () => s.updateTranscriptChannelConfig("t", "[]"), "update_transcript_channel_config", { id: "t", channelConfig: "[]" }],
  ["updateTranscriptChannelPeaks", () => s.updateTranscriptChannelPeaks("t", "{}"), "update_transcript_channel_peaks", { id: "t", channelPeaksJson: "{}" }],
  ["computeAndSaveAllChannelPeaks", () => s.computeAndSaveAllChannelPeaks("t", ["/c0"], 500), "compute_and_save_all_channel_peaks",
    { transcriptId: "t", channelPaths: ["/c0"], maxBinsPerChannel: 500 }],
  ["updateTranscriptActivityAnalysis", () => s.updateTranscriptActivityAnalysis("t", "{}"), "update_transcript_activity_analysis",
    { id: "t", activityAnalysis: "{}" }],
  ["updateTranscriptParagraphs", () => s.updateTranscriptParagraphs("t", "[]"), "update_transcript_paragraphs", { id: "t", paragraphsJson: "[]" }],
  ["updateTranscriptCaseMetadata", () => s.updateTranscriptCaseMetadata("t", { court: "A", n: 1 }), "update_transcript_case_metadata",
    { id: "t", caseMetadata: '{"court":"A","n":1}' }],
  ["updateTranscriptFileUrl", () => s.updateTranscriptFileUrl("t", "/a.mp3"), "update_transcript_file_url", { id: "t", fileUrl: "/a.mp3" }],
  ["ffprobeAudio", () => s.ffprobeAudio("/a"), "ffprobe_audio", { filePath: "/a" }],
  ["updateTranscriptData", () => s.updateTranscriptData("t", "hi", "[]", "hi"), "update_transcript_data",
    { id: "t", fullText: "hi", rawJson: "[]", renderedText: "hi" }],
  ["saveSetting", () => s.saveSetting("k", "v"), "save_setting", { key: "k", value: "v" }],
  ["getSetting", () => s.getSetting("k"), "get_setting", { key: "k" }],
  ["getUserSettings", () => s.getUserSettings(), "get_user_settings", {}],
  ["updateUserSettings", () => s.updateUserSettings({ a: 1 }), "update_user_settings", { settings: { a: 1 } }],
  ["selectFiles", () => s.selectFiles(), "select_files", {}],
  ["getAudioChunks", () => s.getAudioChunks("t"), "get_audio_chunks", { transcriptId: "t" }],
  ["saveAudioChunks", () => s.saveAudioChunks("t", [{ chunkIndex: 0 }]), "save_audio_chunks", { transcriptId: "t", chunks: [{ chunkIndex: 0 }] }],
  ["readTextFile", () => s.readTextFile("/a.srt"), "read_text_file", { filePath: "/a.srt" }],
  ["saveTextFileWithDialog", () => s.saveTextFileWithDialog("x", "a.txt"), "save_text_file_with_dialog",
    { content: "x", defaultFileName: "a.txt", fileExtension: null }],
  ["saveDocxFileWithDialog", () => s.saveDocxFileWithDialog("x", "a.docx"), "save_docx_file_with_dialog", { content: "x", defaultFileName: "a.docx" }],
  ["readZelDataFile", () => s.readZelDataFile("/a.mp3"), "read_zel_data_file", { audioPath: "/a.mp3" }],
  ["probeAdjacentZelData", () => s.probeAdjacentZelData(["/a"]), "probe_adjacent_zel_data", { paths: ["/a"] }],
  ["processAudioFiles", () => s.processAudioFiles({ files: ["/a"] }), "process_audio_files", { request: { files: ["/a"] } }],
  ["ensureTrmPlaybackAssets", () => s.ensureTrmPlaybackAssets("t"), "ensure_trm_playback_assets", { transcriptId: "t" }],
  ["exportTranscriptToZelPackage", () => s.exportTranscriptToZelPackage("t"), "export_transcript_to_zel_package", { transcriptId: "t" }],
  ["openTranscriptFromZelPackage", () => s.openTranscriptFromZelPackage("/p.zel"), "open_transcript_from_zel_package", { zelPath: "/p.zel" }],
  ["takePendingZelOpenPaths", () => s.takePendingZelOpenPaths(), "take_pending_zel_open_paths", {}],
  ["runReplicateLlm", () => s.runReplicateLlm("sys", "user"), "run_replicate_llm", { systemPrompt: "sys", userText: "user", modelVersion: null }],
  ["exportChannelWithGain", () => s.exportChannelWithGain("/a", 1, 1.5), "export_channel_with_gain", { filePath: "/a", channelIndex: 1, gain: 1.5 }],
  ["remixWithChannelBoosts", () => s.remixWithChannelBoosts("/a", [1, 2]), "remix_with_channel_boosts", { filePath: "/a", boosts: [1, 2] }],
  ["getFileSize", () => s.getFileSize("/a"), "get_file_size", { filePath: "/a" }],
  ["appendTimingEvent", () => s.appendTimingEvent("t", { kind: "k", value: 1 }), "append_transcript_timing_event",
    { id: "t", eventJson: '{"kind":"k","value":1}' }],
  ["listRecipes", () => s.listRecipes(), "list_recipes", {}],
  ["listSavedRecipes", () => s.listSavedRecipes(), "list_saved_recipes", {}],
  ["getSavedRecipe", () => s.getSavedRecipe("r"), "get_saved_recipe", { id: "r" }],
  ["saveSavedRecipe", () => s.saveSavedRecipe({ name: "n" }), "save_saved_recipe", { input: { name: "n" } }],
  ["deleteSavedRecipe", () => s.deleteSavedRecipe("r"), "delete_saved_recipe", { id: "r" }],
  ["extractAudioSegment no channel", () => s.extractAudioSegment("/a", 1, 2), "extract_audio_segment", { filePath: "/a", startSec: 1, endSec: 2 }],
  ["extractAudioSegment channel", () => s.extractAudioSegment("/a", 1, 2, 0), "extract_audio_segment",
    { filePath: "/a", startSec: 1, endSec: 2, channelIndex: 0 }],
];

describe("service functions by table", () => {
  it.each(table)("%s sends its command with exactly its keys", async (_name, run, cmd, args) => {
    const fake = nullBridge();
    // A null reply fails the reply check of some functions; what was sent is the point here.
    await run().catch(() => {});
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0].cmd).toBe(cmd);
    expect(fake.calls[0].args).toStrictEqual(args);
    // Keys go in the listed order.
    expect(Object.keys(fake.calls[0].args)).toStrictEqual(Object.keys(args));
  });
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
