// The audio steps: split and cut the recordings, per-channel volume and overtalk, the activity scan,
// the adapters between them and the conversion to MP3.
import { errorText } from "../../api/bridge";
import { concatenateAudioFiles, getAudioPrepJob, segmentAudioFile, splitAudioChannels, startAudioPrepJob } from "../../api/audio";
import { updateTranscriptChannelVolumeData, updateTranscriptOvertalkRegions } from "../../api/transcripts";
import { ffprobeAudio, saveAudioChunks } from "../../api/audio";
import { getFileSize } from "../../api/files";
import { computeWaveformPeaksForChannel } from "../../api/peaks";
import { updateTranscriptActivityAnalysis, updateTranscriptChannelFiles, updateTranscriptFileUrl } from "../../api/transcripts";
import type {
  ActivityAnalysis,
  ActivityRegion,
  ActivityScan,
  AudioChunkInsert,
  AudioLocation,
  ChannelSplit,
  ChannelVolumeSeries,
  ChunkManifest,
  ChunkManifestSplit,
  OvertalkRegion,
  StepInput,
  StepOutput,
} from "../records";
import { finite, isObject } from "../../lib/json";
import { baseName, fail, mapLimit, sleep, type RunContext } from "./context";

const kManifestSegmentSeconds = 900;
const kSplitsInFlight = 2;
const kCutsInFlight = 5;
const kPeaksInFlight = 4;
const kPrepPollMs = 250;

const round = (v: number, places: number) => {
  const f = 10 ** places;
  return Math.round(v * f) / f;
};

function isRecorderFile(loc: AudioLocation): boolean {
  return loc.format?.toLowerCase() === "trm" || /\.trm$/i.test(loc.filePath ?? "");
}

interface SplitAnswer {
  all?: unknown;
  allMixPath?: unknown;
  channels?: unknown;
  dir?: unknown;
  channelAnalysis?: unknown;
  primaryChannel?: unknown;
}

const splitChannels = (filePath: string, transcriptId: string) =>
  splitAudioChannels<SplitAnswer>(filePath, transcriptId);
const concatenate = async (filePaths: string[]) => {
  const out = await concatenateAudioFiles<{ file_path?: unknown }>(filePaths);
  if (typeof out?.file_path !== "string") throw new Error("Audio join returned no file_path");
  return out.file_path;
};

/** A probe's duration, read as a number or a numeric text; 0 when it gives none. */
export function probedDuration(probe: unknown): number {
  const d = isObject(probe) && isObject(probe.format) ? probe.format.duration : undefined;
  const n = typeof d === "string" && d.trim() !== "" ? Number(d) : d;
  return finite(n) && n > 0 ? n : 0;
}

/** The chunk rows of one cut track, with contiguous global times. */
export function chunkRows(files: string[], channelIndex: number, duration: number, seconds = kManifestSegmentSeconds): AudioChunkInsert[] {
  return files.map((filePath, k) => {
    const start = k * seconds;
    const last = k === files.length - 1;
    const cand = last ? duration : Math.min((k + 1) * seconds, duration);
    const end = cand > start ? cand : start + seconds;
    return {
      channelIndex,
      chunkIndex: k,
      filePath,
      globalStartSec: start,
      globalEndSec: end,
      durationSec: end - start,
      sourceFile: null,
    };
  });
}

async function cutTrack(path: string, transcriptId: string): Promise<string[]> {
  const out = await segmentAudioFile<{ files?: unknown }>(path, kManifestSegmentSeconds, transcriptId);
  return Array.isArray(out?.files) ? out.files.filter((f): f is string => typeof f === "string") : [];
}

export async function runChunker(input: StepInput<unknown>): Promise<StepOutput<ChunkManifest>> {
  const files = Array.isArray(input.data) ? (input.data as AudioLocation[]).filter((f) => isObject(f)) : [];
  if (files.length === 0) return fail("No audio files provided");
  const id = input.executionId;
  const trmFileCount = files.filter(isRecorderFile).length;
  let splits: SplitAnswer[];
  let splitNames: string[];
  if (trmFileCount > 0) {
    splits = await mapLimit(files, kSplitsInFlight, (f) => splitChannels(f.filePath, id));
    splitNames = files.map((f) => f.fileName || baseName(f.filePath));
  } else {
    const joined = files.length === 1 ? files[0].filePath : await concatenate(files.map((f) => f.filePath));
    splits = [await splitChannels(joined, id)];
    splitNames = [files.length === 1 ? files[0].fileName || baseName(joined) : baseName(joined)];
  }
  const mixes: string[] = [];
  for (let i = 0; i < splits.length; i++) {
    const s = splits[i];
    const mix = typeof s?.all === "string" && s.all ? s.all : typeof s?.allMixPath === "string" && s.allMixPath ? s.allMixPath : null;
    if (!mix) return fail(`Channel split returned no mix for ${splitNames[i]}`);
    mixes.push(mix);
  }
  const channelLists = splits.map((s) => (Array.isArray(s.channels) ? s.channels.filter((c): c is string => typeof c === "string") : []));
  const metadata: Record<string, unknown> = {};
  let channelCount = channelLists[0].length;
  if (channelLists.some((l) => l.length !== channelCount)) {
    // Unequal channel lists would misalign the time line; only the mix is kept.
    metadata.warning = "The recordings have different channel counts; only the combined mix is used";
    channelCount = 0;
  }
  let mix: string;
  let channelPaths: string[];
  if (splits.length >= 2) {
    mix = await concatenate(mixes);
    channelPaths = await Promise.all(
      Array.from({ length: channelCount }, (_, c) => concatenate(channelLists.map((l) => l[c]))),
    );
  } else {
    mix = mixes[0];
    channelPaths = channelLists[0].slice(0, channelCount);
  }
  // The probe and the cuts only read the tracks, and each cut writes to a folder of its own: they
  // run side by side (a cut copies packets, so several at once cost little).
  const [probe, cuts] = await Promise.all([
    ffprobeAudio(mix),
    mapLimit([mix, ...channelPaths], kCutsInFlight, (path) => cutTrack(path, id)),
  ]);
  const duration = probedDuration(probe);
  const mixChunks = chunkRows(cuts[0], -1, duration);
  const channels: ChunkManifest["channels"] = channelPaths.map((path, c) => ({
    index: c,
    path,
    chunks: chunkRows(cuts[c + 1], c, duration),
  }));
  await saveAudioChunks(id, [...mixChunks, ...channels.flatMap((c) => c.chunks)]);
  await updateTranscriptChannelFiles(id, JSON.stringify({ allMixPath: mix, channelPaths, totalDurationSec: duration }));
  await updateTranscriptFileUrl(id, mix);
  const manifestSplits: ChunkManifestSplit[] = splits.map((s, i) => ({
    dir: typeof s.dir === "string" ? s.dir : null,
    channelCount: channelLists[i].length,
    primaryChannel: s.primaryChannel ?? null,
    channelAnalysis: s.channelAnalysis ?? null,
  }));
  const manifest: ChunkManifest = {
    mix: { path: mix, chunks: mixChunks },
    channels,
    totalDurationSec: duration,
    sourceFiles: files.map((f) => ({ path: f.filePath, fileName: f.fileName || baseName(f.filePath) })),
    trmFileCount,
    splits: manifestSplits,
  };
  if (files.length >= 2) manifest.joinHint = `Joined ${files.length} files into one timeline`;
  return { data: manifest, metadata: { ...metadata, chunkCount: mixChunks.length, channelCount: channels.length, durationSec: duration } };
}

export async function runManifestAdapter(input: StepInput<unknown>): Promise<StepOutput<ChannelSplit>> {
  const m = input.data as ChunkManifest | null;
  if (!isObject(m) || !isObject(m.mix) || typeof m.mix.path !== "string" || m.mix.path === "") {
    return fail("Chunk manifest has no mix track");
  }
  const split: ChannelSplit = {
    allMixPath: m.mix.path,
    channelPaths: (m.channels ?? []).map((c) => c.path),
    channelCount: (m.channels ?? []).length,
    durationSec: finite(m.totalDurationSec) ? m.totalDurationSec : 0,
  };
  if (Array.isArray(m.splits) && m.splits.length === 1) {
    split.channelAnalysis = m.splits[0].channelAnalysis;
    split.primaryChannel = m.splits[0].primaryChannel;
  }
  return { data: split, metadata: { channelCount: split.channelCount } };
}

/** About two bins a second, within what the peaks command and the readers handle well. */
function binsFor(durationSec: number | undefined): number {
  if (!finite(durationSec) || durationSec <= 0) return 2000;
  return Math.min(20000, Math.max(100, Math.ceil(durationSec / 0.5)));
}

interface PeaksAnswer {
  bins: number;
  duration: number;
  min: number[];
  max: number[];
}

function halfEnvelope(p: PeaksAnswer): number[] {
  const n = Math.min(p.min?.length ?? 0, p.max?.length ?? 0);
  const out = new Array<number>(n);
  for (let b = 0; b < n; b++) out[b] = round((p.max[b] - p.min[b]) / 2, 4);
  return out;
}

/** Bins where two or more channels are near the loudest, merged into regions of at least 0.75 s. */
export function overtalkRegions(series: ChannelVolumeSeries[]): OvertalkRegion[] {
  if (series.length < 2) return [];
  const longest = series.reduce((a, s) => (s.rms.length > a.rms.length ? s : a), series[0]);
  const binSec = longest.binSec;
  if (!finite(binSec) || binSec <= 0) return [];
  const regions: { first: number; last: number; channels: Set<number> }[] = [];
  for (let b = 0; b < longest.rms.length; b++) {
    let loud = 0;
    for (const s of series) loud = Math.max(loud, s.rms[b] ?? 0);
    const threshold = Math.max(0.02, 0.5 * loud);
    const active = series.filter((s) => (s.rms[b] ?? 0) >= threshold).map((s) => s.ch);
    if (active.length < 2) continue;
    const open = regions[regions.length - 1];
    if (open && b - open.last <= 2) {
      open.last = b;
      for (const c of active) open.channels.add(c);
    } else {
      regions.push({ first: b, last: b, channels: new Set(active) });
    }
  }
  return regions
    .map((r) => ({ start: r.first * binSec, end: (r.last + 1) * binSec, channels: [...r.channels].sort((a, b) => a - b) }))
    .filter((r) => r.end - r.start >= 0.75)
    .map((r) => ({ start: round(r.start, 2), end: round(r.end, 2), channels: r.channels }));
}

export async function runVolumeAnalysis(input: StepInput<unknown>, ctx: RunContext): Promise<StepOutput<ChannelSplit>> {
  const split = input.data as ChannelSplit;
  if (!isObject(split)) return fail("Channel split has no mix path");
  const bins = binsFor(split.durationSec);
  const paths = Array.isArray(split.channelPaths) ? split.channelPaths : [];
  const peaks = await mapLimit(paths, kPeaksInFlight, (p) => computeWaveformPeaksForChannel(p, 0, bins) as Promise<PeaksAnswer>);
  const series: ChannelVolumeSeries[] = peaks.map((p, i) => ({
    ch: i,
    rms: halfEnvelope(p),
    binSec: p.bins > 0 ? p.duration / p.bins : 0,
    durationSec: finite(split.durationSec) && split.durationSec > 0 ? split.durationSec : p.duration,
  }));
  const id = ctx.transcriptId;
  await updateTranscriptChannelVolumeData(id, JSON.stringify(series));
  const overtalk = overtalkRegions(series);
  await updateTranscriptOvertalkRegions(id, JSON.stringify(overtalk));
  return { data: { ...split, volume: { series, overtalk } }, metadata: { channelCount: series.length, overtalkCount: overtalk.length } };
}

export async function mixLocation(input: StepInput<unknown>, fullContext: boolean): Promise<StepOutput<AudioLocation>> {
  const split = input.data as ChannelSplit;
  if (!isObject(split) || typeof split.allMixPath !== "string" || split.allMixPath === "") return fail("Channel split has no mix path");
  const size = Number(await getFileSize(split.allMixPath));
  const metadata: Record<string, unknown> = { source: "channel-split", channelCount: split.channelCount ?? 0 };
  if (fullContext) metadata.fullContext = true;
  const loc: AudioLocation = {
    filePath: split.allMixPath,
    fileName: baseName(split.allMixPath),
    fileSize: Math.max(1, Number.isFinite(size) ? Math.floor(size) : 0),
    format: "mp3",
    createdAt: new Date().toISOString(),
    metadata,
  };
  if (finite(split.durationSec) && split.durationSec > 0) loc.duration = split.durationSec;
  return { data: loc, metadata: { fullContext } };
}

function percentile(values: number[], p: number): number {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * (sorted.length - 1)))];
}

/** The active spans of an envelope: gaps under 1 s are bridged, spans under 0.3 s dropped. */
export function activityAnalysis(env: number[], binSec: number, durationSec: number, source: string): ActivityAnalysis {
  const threshold = Math.max(0.01, 0.1 * percentile(env, 0.95));
  const raw: ActivityRegion[] = [];
  for (let b = 0; b < env.length; b++) {
    if (env[b] < threshold) continue;
    const start = b * binSec;
    const end = (b + 1) * binSec;
    const open = raw[raw.length - 1];
    if (open && start - open.end < 1.0) open.end = end;
    else raw.push({ start, end });
  }
  const regions = raw
    .filter((r) => r.end - r.start >= 0.3)
    .map((r) => ({ start: round(r.start, 2), end: round(r.end, 2) }));
  const activeSeconds = round(regions.reduce((a, r) => a + (r.end - r.start), 0), 2);
  const total = durationSec > 0 ? durationSec : env.length * binSec;
  return {
    version: 1,
    source,
    durationSec: total,
    binSec,
    threshold: round(threshold, 4),
    activeSeconds,
    speechRatio: total > 0 ? round(Math.min(1, activeSeconds / total), 4) : 0,
    regions,
  };
}

export async function runActivityScanner(input: StepInput<unknown>, ctx: RunContext): Promise<StepOutput<ActivityScan>> {
  const loc = input.data as AudioLocation;
  if (!isObject(loc) || typeof loc.filePath !== "string" || loc.filePath === "") return fail("Input is not an audio file location");
  const p = (await computeWaveformPeaksForChannel(loc.filePath, 0, binsFor(loc.duration))) as PeaksAnswer;
  const binSec = p.bins > 0 ? p.duration / p.bins : 0;
  const analysis = activityAnalysis(halfEnvelope(p), binSec, finite(loc.duration) ? loc.duration : p.duration, loc.filePath);
  await updateTranscriptActivityAnalysis(ctx.transcriptId, JSON.stringify(analysis));
  return {
    data: { location: loc, analysis },
    metadata: { speechRatio: analysis.speechRatio, regionCount: analysis.regions.length },
  };
}

export async function activityToLocation(input: StepInput<unknown>, full: boolean): Promise<StepOutput<AudioLocation>> {
  const scan = input.data as ActivityScan;
  if (!isObject(scan) || !isObject(scan.location)) return fail("Input is not an audio file location");
  if (full) return { data: scan.location, metadata: {} };
  // Nothing is skipped: quiet speech would otherwise be lost. The summary is kept for telemetry.
  const activity = { speechRatio: scan.analysis?.speechRatio ?? 0, regionCount: scan.analysis?.regions?.length ?? 0 };
  return { data: { ...scan.location, metadata: { ...(scan.location.metadata ?? {}), activity } }, metadata: { activity } };
}

interface PrepView {
  status?: string;
  stage?: string;
  progressPercent?: number | null;
  logs?: unknown;
  result?: { file_path?: unknown; file_size?: unknown } | null;
  error?: string | null;
}

export async function runAudioToMp3(input: StepInput<unknown>, ctx: RunContext): Promise<StepOutput<AudioLocation>> {
  const files = Array.isArray(input.data) ? (input.data as AudioLocation[]) : [];
  const started = await startAudioPrepJob(files.map((f) => f?.filePath), input.executionId);
  const jobId = started.jobId;
  for (;;) {
    let view: PrepView;
    try {
      view = await getAudioPrepJob<PrepView>(jobId);
    } catch (e) {
      return fail(errorText(e));
    }
    const logs = Array.isArray(view.logs) ? view.logs.filter((l): l is string => typeof l === "string") : [];
    ctx.reportProgress({
      prepJobId: jobId,
      prepStage: view.stage ?? "",
      prepProgressPercent: view.progressPercent ?? null,
      prepLogTail: logs.slice(-20),
    });
    if (view.status === "completed") {
      const path = view.result?.file_path;
      if (typeof path !== "string" || path === "") return fail("Audio preparation returned no file_path");
      const size = Number(view.result?.file_size);
      return {
        data: {
          filePath: path,
          fileName: baseName(path),
          fileSize: Number.isFinite(size) ? Math.floor(size) : 0,
          format: "mp3",
          createdAt: new Date().toISOString(),
          metadata: { source: "audio-prep" },
        },
        metadata: { prepJobId: jobId },
      };
    }
    if (view.status === "failed") return fail(view.error || "Audio preparation failed");
    await sleep(kPrepPollMs);
  }
}
