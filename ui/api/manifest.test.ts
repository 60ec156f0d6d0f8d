// Every service function against the program's own command table (`zel-ii --commands`): the command
// exists, each key sent is one the command reads, every required key is sent, in decoding order, and
// each value has the kind the command decodes.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import * as audio from "./audio";
import { installFakeBridge, resetBridge, type FakeCall } from "./bridge";
import * as cloud from "./cloud";
import * as companion from "./companion";
import * as files from "./files";
import * as intake from "./intake";
import * as packages from "./packages";
import * as peaksApi from "./peaks";
import * as settings from "./settings";
import * as transcripts from "./transcripts";

interface ManifestArg {
  key: string;
  kind: string;
}
interface ManifestEntry {
  name: string;
  mode: "sync" | "async";
  args: ManifestArg[];
}

// The sanitizer build is what scripts/test.sh builds before the interface tests; ZEL_BIN overrides.
function programPath(): string {
  const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
  const candidates = [process.env.ZEL_BIN, "build/test/zel-ii", "build/zel-ii"].filter(Boolean) as string[];
  for (const c of candidates) {
    const path = resolve(root, c);
    if (existsSync(path)) return path;
  }
  throw new Error(`no built program (tried ${candidates.join(", ")}): build it first, or set ZEL_BIN`);
}

function loadManifest(): ManifestEntry[] {
  const out = execFileSync(programPath(), ["--commands"], {
    encoding: "utf8",
    env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" },
    timeout: 60_000,
  });
  return JSON.parse(out) as ManifestEntry[];
}

const isFramework = (kind: string) => kind.startsWith("`");
const isOptional = (kind: string) => kind.startsWith("optional ") || kind.startsWith("patch ");
const isObject = (v: unknown) => v !== null && typeof v === "object" && !Array.isArray(v);

function hasKind(value: unknown, kind: string): boolean {
  const base = kind.replace(/^(optional|patch) /, "");
  if (base !== kind && value === null) return true;
  switch (base) {
    case "text":
      return typeof value === "string";
    case "integer":
    case "small integer":
    case "count":
      return Number.isInteger(value);
    case "number":
      return typeof value === "number";
    case "text list":
      return Array.isArray(value) && value.every((v) => typeof v === "string");
    case "number list":
      return Array.isArray(value) && value.every((v) => typeof v === "number");
    case "record":
      return isObject(value);
    case "record list":
      return Array.isArray(value) && value.every(isObject);
    default:
      return false;
  }
}

/** What is wrong with one call as the native table reads it; empty when nothing is. */
function mismatches(manifest: Map<string, ManifestEntry>, call: FakeCall): string[] {
  const entry = manifest.get(call.cmd);
  if (!entry) return [`${call.cmd}: no such command`];
  const problems: string[] = [];
  const readable = entry.args.filter((a) => !isFramework(a.kind));
  const sent = Object.keys(call.args);
  for (const key of sent) {
    const arg = readable.find((a) => a.key === key);
    if (!arg) problems.push(`${call.cmd}: sends "${key}", which the command does not read`);
    else if (!hasKind(call.args[key], arg.kind)) problems.push(`${call.cmd}: "${key}" is ${JSON.stringify(call.args[key])}, not ${arg.kind}`);
  }
  for (const arg of readable) {
    if (!isOptional(arg.kind) && !sent.includes(arg.key)) problems.push(`${call.cmd}: leaves out the required "${arg.key}"`);
  }
  const order = readable.map((a) => a.key).filter((k) => sent.includes(k));
  const known = sent.filter((k) => order.includes(k));
  if (known.join() !== order.join()) problems.push(`${call.cmd}: keys go ${known.join(", ")}, the command reads ${order.join(", ")}`);
  return problems;
}

const peaks = { bins: 2, duration: 1.5, min: [-0.5, -0.25], max: [0.5, 0.25] };
const ledger = {
  usageEvents: "[]",
  totalAiCostUsd: 0.5,
  totalInputTokens: 10,
  totalOutputTokens: 20,
  lastAiUsageAt: "2026-01-01T00:00:00Z",
  totalAsrCostUsd: 0.1,
  totalLlmCostUsd: 0.4,
  costByStageJson: "{}",
};
const fullReview = {
  caseTitle: "C",
  scheduledStartAt: "2026-01-01",
  reviewerStatus: "done",
  progressPercent: 50,
  notesJson: "[]",
  selectionHistoryJson: "[]",
  checkpointsJson: "[]",
};

// Each service function called with every parameter given, and again where leaving one out changes
// what is sent. The label starts with the function's name.
const calls: [string, () => Promise<unknown>][] = [
  ["saveWaveformPeaks", () => peaksApi.saveWaveformPeaks("t", peaks)],
  ["getWaveformPeaks", () => peaksApi.getWaveformPeaks("t")],
  ["computeAndSaveWaveformPeaks", () => peaksApi.computeAndSaveWaveformPeaks("t", "/a.mp3", 800)],
  ["computeAndSaveWaveformPeaks without bins", () => peaksApi.computeAndSaveWaveformPeaks("t", "/a.mp3")],
  ["enqueueWaveformPeaksForTranscript", () => peaksApi.enqueueWaveformPeaksForTranscript("t", "/a")],
  ["enqueueWaveformPeaksForTranscript without path", () => peaksApi.enqueueWaveformPeaksForTranscript("t")],
  ["computeWaveformPeaksForChannel", () => peaksApi.computeWaveformPeaksForChannel("/a", 2, 400)],
  ["computeStitchedWaveformPeaksForMixChunks", () => peaksApi.computeStitchedWaveformPeaksForMixChunks(["/1", "/2"], -1, 100)],
  ["computeAndSaveAllChannelPeaks", () => peaksApi.computeAndSaveAllChannelPeaks("t", ["/c0"], 500)],
  ["getAllTranscripts", () => transcripts.getAllTranscripts()],
  ["getTranscriptList", () => transcripts.getTranscriptList()],
  ["getTranscript", () => transcripts.getTranscript("t")],
  ["deleteTranscript", () => transcripts.deleteTranscript("t")],
  ["updateTranscriptStatus", () => transcripts.updateTranscriptStatus("t", "ERROR")],
  ["updateTranscriptError", () => transcripts.updateTranscriptError("t", "boom")],
  ["updateTranscriptWordCounts", () => transcripts.updateTranscriptWordCounts("t", 3, 4)],
  ["updateTranscriptStepResults", () => transcripts.updateTranscriptStepResults("t", "[]")],
  ["updateTranscriptUsageLedger", () => transcripts.updateTranscriptUsageLedger("t", ledger)],
  ["updateTranscriptUsageLedger partial", () => transcripts.updateTranscriptUsageLedger("t", { usageEvents: "[]" })],
  ["updateTranscriptAudioAnalysis", () => transcripts.updateTranscriptAudioAnalysis("t", "{}")],
  ["updateTranscriptChannelFiles", () => transcripts.updateTranscriptChannelFiles("t", "{}")],
  ["updateTranscriptChannelConfig", () => transcripts.updateTranscriptChannelConfig("t", "[]")],
  ["updateTranscriptChannelPeaks", () => transcripts.updateTranscriptChannelPeaks("t", "{}")],
  ["updateTranscriptActivityAnalysis", () => transcripts.updateTranscriptActivityAnalysis("t", "{}")],
  ["updateTranscriptParagraphs", () => transcripts.updateTranscriptParagraphs("t", "[]")],
  ["updateTranscriptCaseMetadata", () => transcripts.updateTranscriptCaseMetadata("t", { court: "A" })],
  ["updateTranscriptReviewMetadata", () => transcripts.updateTranscriptReviewMetadata("t", fullReview)],
  ["updateTranscriptReviewMetadata cleared", () => transcripts.updateTranscriptReviewMetadata("t", { caseTitle: null, progressPercent: NaN })],
  ["updateTranscriptFileUrl", () => transcripts.updateTranscriptFileUrl("t", "/a.mp3")],
  ["updateTranscriptChunkProgress", () => transcripts.updateTranscriptChunkProgress("t", "[]")],
  ["updateTranscriptChannelVolumeData", () => transcripts.updateTranscriptChannelVolumeData("t", "[]")],
  ["updateTranscriptOvertalkRegions", () => transcripts.updateTranscriptOvertalkRegions("t", "[]")],
  ["updateTranscriptData", () => transcripts.updateTranscriptData("t", "hi", "[]", "hi")],
  ["updateTranscriptData without rendering", () => transcripts.updateTranscriptData("t", "hi", "[]")],
  ["appendTimingEvent", () => transcripts.appendTimingEvent("t", { kind: "k" })],
  ["appendUsageTraceLog", () => transcripts.appendUsageTraceLog("line", "t")],
  ["appendUsageTraceLog global", () => transcripts.appendUsageTraceLog("line")],
  ["ffprobeAudio", () => audio.ffprobeAudio("/a")],
  ["splitAudioChannels", () => audio.splitAudioChannels("/a.trm", "t")],
  ["concatenateAudioFiles", () => audio.concatenateAudioFiles(["/a.mp3", "/b.mp3"])],
  ["segmentAudioFile", () => audio.segmentAudioFile("/a.mp3", 600, "t")],
  ["startAudioPrepJob", () => audio.startAudioPrepJob(["/a.mp3"], "t")],
  ["getAudioPrepJob", () => audio.getAudioPrepJob("j")],
  ["getAudioChunks", () => audio.getAudioChunks("t")],
  ["saveAudioChunks", () => audio.saveAudioChunks("t", [{ chunkIndex: 0 }])],
  ["exportChannelWithGain", () => audio.exportChannelWithGain("/a", 1, 1.5)],
  ["remixWithChannelBoosts", () => audio.remixWithChannelBoosts("/a", [1, 2])],
  ["ensureTrmPlaybackAssets", () => audio.ensureTrmPlaybackAssets("t")],
  ["extractAudioSegment", () => audio.extractAudioSegment("/a", 1, 2, 0)],
  ["extractAudioSegment without channel", () => audio.extractAudioSegment("/a", 1, 2)],
  ["selectFiles", () => files.selectFiles()],
  ["copyFileToUploads", () => files.copyFileToUploads("/a.mp3")],
  ["readTextFile", () => files.readTextFile("/a.srt")],
  ["getFileSize", () => files.getFileSize("/a")],
  ["openPathInDefaultApp", () => files.openPathInDefaultApp("/a")],
  ["saveTextFileWithDialog", () => files.saveTextFileWithDialog("x", "a.txt", "txt")],
  ["saveDocxFileWithDialog", () => files.saveDocxFileWithDialog("x", "a.docx")],
  ["saveSetting", () => settings.saveSetting("k", "v")],
  ["getSetting", () => settings.getSetting("k")],
  ["getUserSettings", () => settings.getUserSettings()],
  ["updateUserSettings", () => settings.updateUserSettings({ a: 1 })],
  ["readZelDataFile", () => packages.readZelDataFile("/a.mp3")],
  ["probeAdjacentZelData", () => packages.probeAdjacentZelData(["/a"])],
  ["exportTranscriptToZelPackage", () => packages.exportTranscriptToZelPackage("t")],
  ["openTranscriptFromZelPackage", () => packages.openTranscriptFromZelPackage("/p.zel")],
  ["takePendingZelOpenPaths", () => packages.takePendingZelOpenPaths()],
  ["processAudioFiles", () => intake.processAudioFiles({ files: ["/a"] })],
  ["listRecipes", () => intake.listRecipes()],
  ["listSavedRecipes", () => intake.listSavedRecipes()],
  ["getSavedRecipe", () => intake.getSavedRecipe("r")],
  ["saveSavedRecipe", () => intake.saveSavedRecipe({ name: "n" })],
  ["deleteSavedRecipe", () => intake.deleteSavedRecipe("r")],
  ["runReplicateLlm", () => cloud.runReplicateLlm("sys", "user", "v1")],
  ["uploadFileToReplicate", () => cloud.uploadFileToReplicate("/a.mp3")],
  [
    "createReplicatePrediction",
    () =>
      cloud.createReplicatePrediction({
        audioUrl: "https://files/a",
        webhookUrl: null,
        modelVersion: "v",
        apiToken: "t",
        hfToken: "",
        prompt: "",
        caseMetadata: null,
      }),
  ],
  ["getReplicatePrediction", () => cloud.getReplicatePrediction("p")],
  ["getQuarnStatus", () => companion.getQuarnStatus()],
  ["getQuarnBaseUrl", () => companion.getQuarnBaseUrl()],
  ["setQuarnBaseUrl", () => companion.setQuarnBaseUrl("https://svc.example")],
  ["openQuarnBrowser", () => companion.openQuarnBrowser("https://svc.example")],
  ["getQuarnSyncDiagnostics", () => companion.getQuarnSyncDiagnostics()],
  ["hasQuarnApiKey", () => companion.hasQuarnApiKey()],
];

// Exports of the service modules that call no command.
const NOT_COMMANDS = new Set(["savedRecipeRef", "parseSavedRecipeRef", "listenJobProgress"]);
const SKIP_MODULES = /\/(bridge|schemas|types|nullBridge)\.ts$|\.test\.ts$/;

let manifest: Map<string, ManifestEntry>;

beforeAll(() => {
  manifest = new Map(loadManifest().map((e) => [e.name, e]));
}, 90_000);

afterEach(() => {
  resetBridge();
  vi.unstubAllGlobals();
});

async function sentBy(run: () => Promise<unknown>): Promise<FakeCall[]> {
  const answers = Object.fromEntries([...manifest.keys()].map((name) => [name, () => null]));
  const fake = installFakeBridge(answers);
  vi.stubGlobal("confirm", () => false);
  // A null answer fails the reply check of some functions; what was sent is the point here.
  await run().catch(() => {});
  return fake.calls;
}

describe("service functions against the command table", () => {
  it.each(calls)("%s sends what its command reads", async (_label, run) => {
    const sent = await sentBy(run);
    expect(sent.length).toBeGreaterThan(0);
    expect(sent.flatMap((c) => mismatches(manifest, c))).toStrictEqual([]);
  });

  it("every service function is in the list above", () => {
    const modules = import.meta.glob<Record<string, unknown>>(["./*.ts", "!./*.test.ts"], { eager: true });
    const listed = new Set(calls.map(([label]) => label.split(" ")[0]));
    const missing: string[] = [];
    for (const [path, mod] of Object.entries(modules)) {
      if (SKIP_MODULES.test(path)) continue;
      for (const [name, value] of Object.entries(mod)) {
        if (typeof value === "function" && !NOT_COMMANDS.has(name) && !listed.has(name)) missing.push(`${path}: ${name}`);
      }
    }
    expect(missing).toStrictEqual([]);
  });

  it.each([
    ["a key the command does not read", { cmd: "get_transcript", args: { id: "t", transcriptId: "t" } }, 'sends "transcriptId"'],
    ["a missing required key", { cmd: "update_transcript_status", args: { id: "t" } }, 'leaves out the required "status"'],
    ["a value of the wrong kind", { cmd: "update_transcript_word_counts", args: { id: "t", initial: 1.5, finalCount: 2 } }, '"initial" is 1.5'],
    ["keys out of order", { cmd: "update_transcript_status", args: { status: "x", id: "t" } }, "keys go status, id"],
    ["an unknown command", { cmd: "get_transcripts", args: {} }, "no such command"],
    ["a framework-supplied parameter sent by the page", { cmd: "ensure_trm_playback_assets", args: { app: {}, transcriptId: "t" } }, 'sends "app"'],
  ])("the check catches %s", (_what, call, problem) => {
    const found = mismatches(manifest, call);
    expect(found.join("\n")).toContain(problem);
  });
});

// What the wrappers make of their parameters before sending (JSON texts, nulls for left-out values).
describe("values the wrappers shape", () => {
  it.each([
    ["saveWaveformPeaks", () => peaksApi.saveWaveformPeaks("t", peaks),
      { transcriptId: "t", bins: 2, duration: 1.5, peaksMin: "[-0.5,-0.25]", peaksMax: "[0.5,0.25]" }],
    ["enqueueWaveformPeaksForTranscript", () => peaksApi.enqueueWaveformPeaksForTranscript("t"), { transcriptId: "t", filePath: null }],
    ["updateTranscriptUsageLedger", () => transcripts.updateTranscriptUsageLedger("t", { usageEvents: "[]", totalAiCostUsd: 0.5 }),
      { id: "t", usageEvents: "[]", totalAiCostUsd: 0.5, totalAsrCostUsd: null, totalLlmCostUsd: null, costByStageJson: null }],
    ["updateTranscriptCaseMetadata", () => transcripts.updateTranscriptCaseMetadata("t", { court: "A", n: 1 }),
      { id: "t", caseMetadata: '{"court":"A","n":1}' }],
    ["appendTimingEvent", () => transcripts.appendTimingEvent("t", { kind: "k", value: 1 }), { id: "t", eventJson: '{"kind":"k","value":1}' }],
    ["saveTextFileWithDialog", () => files.saveTextFileWithDialog("x", "a.txt"), { content: "x", defaultFileName: "a.txt", fileExtension: null }],
    ["runReplicateLlm", () => cloud.runReplicateLlm("sys", "user"), { systemPrompt: "sys", userText: "user", modelVersion: null }],
    ["extractAudioSegment", () => audio.extractAudioSegment("/a", 1, 2), { filePath: "/a", startSec: 1, endSec: 2 }],
  ] as [string, () => Promise<unknown>, Record<string, unknown>][])("%s", async (_name, run, args) => {
    const [first] = await sentBy(run);
    expect(first.args).toStrictEqual(args);
  });
});
