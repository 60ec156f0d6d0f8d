import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, resetBridge } from "./bridge";
import { resetPipelineServices, setPipelineServices } from "./pipeline";
import * as s from "./services";

afterEach(() => {
  resetBridge();
  resetPipelineServices();
  window.localStorage.clear();
  vi.unstubAllGlobals();
});

// Every command answers null unless a test says otherwise.
function nullBridge(overrides: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  const names = [
    "save_waveform_peaks", "get_waveform_peaks", "compute_and_save_waveform_peaks", "enqueue_waveform_peaks_for_transcript",
    "compute_waveform_peaks_for_channel", "compute_stitched_waveform_peaks_for_mix_chunks", "get_all_transcripts",
    "get_transcript", "delete_transcript", "update_transcript_status", "update_transcript_error",
    "update_transcript_word_counts", "update_transcript_step_results", "update_transcript_usage_ledger",
    "update_transcript_audio_analysis", "update_transcript_channel_files", "update_transcript_channel_config",
    "update_transcript_channel_peaks", "compute_and_save_all_channel_peaks", "update_transcript_activity_analysis",
    "update_transcript_paragraphs", "update_transcript_case_metadata", "update_transcript_review_metadata",
    "update_transcript_file_url", "ffprobe_audio", "update_transcript_data", "save_setting", "get_setting",
    "get_user_settings", "update_user_settings", "select_files", "get_audio_chunks", "save_audio_chunks",
    "read_text_file", "save_text_file_with_dialog", "open_path_in_default_app", "save_docx_file_with_dialog",
    "read_zel_data_file", "probe_adjacent_zel_data", "process_audio_files", "ensure_trm_playback_assets",
    "export_transcript_to_zel_package", "open_transcript_from_zel_package", "take_pending_zel_open_paths",
    "run_replicate_llm", "export_channel_with_gain", "remix_with_channel_boosts", "get_file_size",
    "append_transcript_timing_event", "list_recipes", "list_saved_recipes", "get_saved_recipe", "save_saved_recipe",
    "delete_saved_recipe", "extract_audio_segment", "append_usage_trace_log",
  ];
  const table: Record<string, (a: Record<string, unknown>) => unknown> = {};
  for (const n of names) table[n] = () => null;
  return installFakeBridge({ ...table, ...overrides });
}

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

describe("service functions", () => {
  it.each(table)("%s sends its command with exactly its keys", async (_name, run, cmd, args) => {
    const fake = nullBridge();
    await run();
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0].cmd).toBe(cmd);
    expect(fake.calls[0].args).toStrictEqual(args);
    // Keys go in the listed order.
    expect(Object.keys(fake.calls[0].args)).toStrictEqual(Object.keys(args));
  });

  it("rejects with the command's error text", async () => {
    nullBridge({ get_transcript: () => { throw new Error("database is locked"); } });
    await expect(s.getTranscript("t")).rejects.toThrow("database is locked");
  });

  it("gives null where the command gives nothing", async () => {
    const fake = nullBridge();
    expect(await s.getWaveformPeaks("t")).toBeNull();
    expect(await s.readZelDataFile("/a")).toBeNull();
    expect(await s.exportTranscriptToZelPackage("t")).toBeNull();
    expect(await s.probeAdjacentZelData([])).toBeNull();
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
    await s.updateTranscriptReviewMetadata("t", patch);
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
    expect(await s.saveTextFileWithDialog("x", "a.srt", "srt", options)).toBe("/out/a.srt");
    if (question === null) expect(confirm).not.toHaveBeenCalled();
    else expect(confirm).toHaveBeenCalledWith(question);
    expect(fake.callsOf("open_path_in_default_app")).toStrictEqual(opens ? [{ path: "/out/a.srt" }] : []);
  });

  it("a cancelled dialog gives null and asks nothing", async () => {
    const fake = nullBridge();
    const confirm = vi.fn();
    vi.stubGlobal("confirm", confirm);
    expect(await s.saveTextFileWithDialog("x", "a.txt", null, { openAfterSave: true })).toBeNull();
    expect(confirm).not.toHaveBeenCalled();
    expect(fake.calls.map((c) => c.cmd)).toStrictEqual(["save_text_file_with_dialog"]);
  });
});

describe("usage ledger", () => {
  const traces: string[] = [];
  beforeEach(() => {
    traces.length = 0;
    setPipelineServices({ usageTraceLog: (_stage, message) => void traces.push(message) });
  });

  const stepWithUsage = (key: string, cost: number, at: string) => ({
    stepId: "s1",
    metadata: { aiUsage: [{ kind: "llm", usageStage: "summary", costUsd: cost, idempotencyKey: key, createdAt: at }] },
  });

  it("no usage rows leave the ledger unwritten", async () => {
    const fake = nullBridge();
    await s.persistTranscriptUsageFromRecipe("t", [{ stepId: "a", metadata: {} }, { stepId: "b" }], { recipeId: "r", executionId: "e" });
    expect(fake.callsOf("update_transcript_usage_ledger")).toHaveLength(0);
    expect(traces).toContain("no metadata.aiUsage in any step — ledger unchanged");
    traces.length = 0;
    await s.persistTranscriptUsageFromRecipe("t", [], { recipeId: "r", executionId: "e" });
    expect(traces).toStrictEqual(["persistTranscriptUsageFromRecipe called (0 step results)", "no step results — ledger unchanged"]);
  });

  it("a stored ledger that is not JSON is replaced by the new rows", async () => {
    const fake = nullBridge({ get_transcript: () => ({ id: "t", usageEvents: "{oops" }) });
    await s.persistTranscriptUsageFromRecipe("t", [stepWithUsage("k1", 0.25, "2026-01-01T00:00:00Z")], { recipeId: "r", executionId: "e" });
    const [sent] = fake.callsOf("update_transcript_usage_ledger");
    expect(JSON.parse(sent.usageEvents as string).map((e: { idempotencyKey: string }) => e.idempotencyKey)).toStrictEqual(["k1"]);
    expect(sent.totalAiCostUsd).toBe(0.25);
    expect(sent.costByStageJson).toBe('{"summary":0.25}');
    const [timing] = fake.callsOf("append_transcript_timing_event");
    expect(JSON.parse(timing.eventJson as string)).toMatchObject({ kind: "usage.trace", value: { phase: "persist_recipe", eventCount: 1 } });
  });

  it("concurrent updates of one transcript never drop each other's rows", async () => {
    let stored = "[]";
    const fake = nullBridge({
      get_transcript: async () => {
        await new Promise((r) => setTimeout(r, 5));
        return { id: "t", usageEvents: stored };
      },
      update_transcript_usage_ledger: (a) => {
        stored = a.usageEvents as string;
        return null;
      },
    });
    await Promise.all([
      s.appendUsageEventsToTranscript("t", [{ idempotencyKey: "a", costUsd: 1, createdAt: "1" }]),
      s.appendUsageEventsToTranscript("t", [{ idempotencyKey: "b", costUsd: 2, createdAt: "2" }]),
      s.persistTranscriptUsageFromRecipe("t", [stepWithUsage("c", 3, "3")], { recipeId: "r", executionId: "e" }),
    ]);
    expect(JSON.parse(stored).map((e: { idempotencyKey: string }) => e.idempotencyKey)).toStrictEqual(["a", "b", "c"]);
    expect(fake.callsOf("update_transcript_usage_ledger").at(-1)!.totalAiCostUsd).toBe(6);
  });

  it("a failed ledger write rejects, and the next update still runs", async () => {
    let fail = true;
    nullBridge({
      get_transcript: () => ({ id: "t", usageEvents: "" }),
      update_transcript_usage_ledger: () => {
        if (fail) { fail = false; throw new Error("disk I/O error"); }
        return null;
      },
    });
    await expect(s.appendUsageEventsToTranscript("t", [{ idempotencyKey: "a" }])).rejects.toThrow("disk I/O error");
    await expect(s.appendUsageEventsToTranscript("t", [{ idempotencyKey: "b" }])).resolves.toBeUndefined();
  });
});

describe("creating transcripts from files", () => {
  const srt = "1\n00:00:01,000 --> 00:00:02,000\nHello world\n";
  const vtt = "WEBVTT\n\n00:00:01.000 --> 00:00:03.000\nOne two\n";

  it.each([
    ["/subs/talk.VTT", vtt, ["One", "two"]],
    ["/subs/talk.srt", srt, ["Hello", "world"]],
    ["/subs/talk.txt", vtt, []],
  ])("importWithSubtitles reads %s with the matching reader", async (subPath, text, words) => {
    const fake = nullBridge({ process_audio_files: () => "new-id", read_text_file: () => text });
    expect(await s.importWithSubtitles("/a.mp3", subPath)).toBe("new-id");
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
    await expect(s.openWithZelData("/a.mp3")).rejects.toThrow("No .zel.json file found next to this audio file");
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
    expect(await s.openWithZelData("/a.mp3")).toBe("id1");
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
    expect(await s.openWithZelData("/a.mp3")).toBe("id2");
    expect(fake.callsOf("update_transcript_status")[0].status).toBe("REVIEWED");
    expect(fake.callsOf("save_waveform_peaks")[0]).toStrictEqual({
      transcriptId: "id2", bins: 2, duration: 0, peaksMin: "[-1,-2]", peaksMax: "[1,2]",
    });
  });

  it("openWithZelData rejects a malformed side file", async () => {
    nullBridge({ read_zel_data_file: () => "{not json" });
    await expect(s.openWithZelData("/a.mp3")).rejects.toThrow();
  });
});

describe("ad-hoc steps", () => {
  it("appends in order and survives junk in storage", () => {
    expect(s.loadAdHocSteps("t")).toStrictEqual([]);
    window.localStorage.setItem("zel-ii.transcript_steps.t", "{bad");
    expect(s.loadAdHocSteps("t")).toStrictEqual([]);
    window.localStorage.setItem("zel-ii.transcript_steps.t", '{"a":1}');
    expect(s.loadAdHocSteps("t")).toStrictEqual([]);
  });

  it("two adds leave two entries in order", async () => {
    window.localStorage.removeItem("zel-ii.transcript_steps.t");
    const a = await s.addAdHocStep("t", { title: "A", description: "first", input: { x: 1 } });
    const b = await s.addAdHocStep("t", { title: "B", description: "second" });
    expect(a.id).toMatch(/^adhoc_\d+_[0-9a-z]{5}$/);
    expect(a.status).toBe("PENDING");
    expect(a.createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(s.loadAdHocSteps("t").map((x) => x.title)).toStrictEqual(["A", "B"]);
    expect(b.transcriptId).toBe("t");
  });
});

describe("transcription in the page", () => {
  function installStep(output: unknown) {
    const inputs: unknown[] = [];
    setPipelineServices({
      loadTranscriptionStep: async () => ({
        WhisperXTranscriptionStep: class {
          async run(input: unknown) {
            inputs.push(input);
            return output as never;
          }
        },
        createStepInput: (data: unknown, o: { executionId: string }) =>
          ({ data, metadata: {}, executionId: o.executionId, timestamp: 0 }) as never,
      }),
    });
    return inputs;
  }

  it("transcribeSegment clamps the range, cuts without a channel and shifts the words", async () => {
    installStep({ data: [{ word: "a", start: 0.5, end: 1 }, { word: "b", start: "x" }] });
    const fake = nullBridge({ extract_audio_segment: () => "/tmp/cut.wav", get_file_size: () => 0 });
    const words = await s.transcribeSegment("/rec.mp3", -3, 5);
    expect(fake.callsOf("extract_audio_segment")).toStrictEqual([{ filePath: "/rec.mp3", startSec: 0, endSec: 5 }]);
    expect(words).toStrictEqual([{ word: "a", start: 0.5, end: 1 }, { word: "b", start: 0, end: 0 }]);
    const shifted = await s.transcribeSegment("/rec.mp3", 10, 12);
    expect(shifted[0]).toStrictEqual({ word: "a", start: 10.5, end: 11 });
  });

  it("transcribeSegment with end before start cuts nothing", async () => {
    const fake = nullBridge();
    expect(await s.transcribeSegment("/rec.mp3", 5, 5)).toStrictEqual([]);
    expect(await s.transcribeSegment("/rec.mp3", 5, 2)).toStrictEqual([]);
    expect(fake.calls).toHaveLength(0);
  });

  it("transcribeChannelFile builds a wav location and turns the step's error into the failure", async () => {
    const inputs = installStep({ error: "Replicate token not configured in settings" });
    nullBridge({ get_file_size: () => 0 });
    await expect(s.transcribeChannelFile("C:\\rec\\ch1.wav")).rejects.toThrow("Replicate token not configured in settings");
    expect((inputs[0] as { data: unknown }).data).toMatchObject({ filePath: "C:\\rec\\ch1.wav", fileName: "ch1.wav", fileSize: 1, format: "wav" });
    expect((inputs[0] as { executionId: string }).executionId).toMatch(/^boost_\d+$/);
    installStep({ data: "not a list" });
    expect(await s.transcribeChannelFile("/dir/")).toStrictEqual([]);
  });
});

describe("helpers", () => {
  it.each([
    ["/rec/take.FLAC", "take.FLAC", "mp3", "flac"],
    ["/rec/README", "README", "mp3", "readme"],
    ["C:\\rec\\court.TRM", "court.TRM", "trm", "trm"],
    ["/a/b.m4a", "b.m4a", "m4a", "m4a"],
  ])("audioLocationFromPath(%s)", (path, fileName, format, ext) => {
    const loc = s.audioLocationFromPath(path);
    expect(loc).toMatchObject({ filePath: path, fileName, format, fileSize: 0, metadata: { source: "file-upload", originalExtension: ext } });
  });

  it.each([
    ["saved:abc", "abc"],
    ["abc", null],
    [null, null],
    [undefined, null],
  ])("parseSavedRecipeRef(%s)", (ref, id) => {
    expect(s.parseSavedRecipeRef(ref as string | null)).toBe(id);
    if (id) expect(s.savedRecipeRef(id)).toBe(ref);
  });

  it("listenJobProgress hands payloads on unchanged until stopped", async () => {
    const fake = nullBridge();
    const got: unknown[] = [];
    const stop = s.listenJobProgress((j) => got.push(j));
    await Promise.resolve();
    const job = { id: "j", transcriptId: "t", kind: "peaks", status: "running", pct: 10, queuedAt: 1 };
    fake.emit("zel:job:progress", job);
    stop();
    fake.emit("zel:job:progress", { ...job, pct: 20 });
    expect(got).toStrictEqual([job]);
  });
});
