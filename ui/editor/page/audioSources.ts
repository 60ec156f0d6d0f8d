// Where the page's audio and waveforms come from: channel files, playable addresses, mix chunks and
// the rules for reusing stored peaks.
import type { WaveformPeaks } from "../../api/types";
import { parseJsonField } from "./words";
import type { AudioChunkRecord, ChannelFilesView, PagePeaks, TranscriptRecord } from "./types";

const str = (v: unknown) => (typeof v === "string" ? v : "");
const stripFile = (p: string) => (p.trim().startsWith("file://") ? p.trim().slice(7) : p.trim());
const isTrm = (p: string) => /\.trm$/i.test(p);

export function channelFilesView(record: TranscriptRecord | null): ChannelFilesView {
  const parsed = parseJsonField(record?.channelFiles);
  const o = parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : null;
  const paths = Array.isArray(o?.channelPaths) ? (o!.channelPaths as unknown[]).filter((p): p is string => typeof p === "string") : [];
  const mix = str(o?.allMixPath);
  if (paths.length > 0 || mix) return { allMixPath: mix, channelPaths: paths };
  const fileUrl = str(record?.fileUrl);
  if (isTrm(fileUrl)) return { allMixPath: fileUrl, channelPaths: [] };
  return { allMixPath: "", channelPaths: [] };
}

/** What a record lacks for proofreading, in the words of the console's artifact check. */
export function transcriptArtifactIssues(record: TranscriptRecord): string[] {
  const issues: string[] = [];
  const raw = record.channelFiles;
  if (typeof raw === "string" && raw.trim() && parseJsonField(raw) === undefined) issues.push("channelFiles JSON invalid");
  const view = channelFilesView(record);
  if (!str(record.fileUrl).trim() && !view.allMixPath && view.channelPaths.length === 0)
    issues.push("no fileUrl and no channel mix / channelPaths");
  if (![record.rawJson, record.fullText, record.renderedText].some((t) => typeof t === "string" && t.length > 0))
    issues.push("no transcript text (rawJson / fullText / renderedText)");
  if (
    str(record.status).toUpperCase() === "COMPLETED" &&
    typeof record.wordCountInitial !== "number" &&
    typeof record.wordCountFinal !== "number"
  )
    issues.push("status COMPLETED but no word counts (word JSON may be missing)");
  return issues;
}

/** The artifact check's console line: a warning with what is missing, else the "ok" line. */
export function logTranscriptArtifacts(record: TranscriptRecord): void {
  const issues = transcriptArtifactIssues(record);
  if (issues.length > 0) {
    console.warn("[zel:fe] transcript artifact check", { id: record.id, issues });
    return;
  }
  const view = channelFilesView(record);
  console.info("[zel:fe] transcript artifact check ok", {
    id: record.id,
    hasFileUrl: !!str(record.fileUrl).trim(),
    hasMix: !!view.allMixPath,
    channelPaths: view.channelPaths.length,
  });
}

export const isMultiChannel = (v: ChannelFilesView) => v.channelPaths.length > 0 || isTrm(v.allMixPath);

const DECODABLE = /\.(mp3|m4a|wav|aac|flac|ogg|opus)$/i;

export function pickDecodableAudioPath(record: TranscriptRecord): string | null {
  const parsed = parseJsonField(record.channelFiles);
  const o = (parsed && typeof parsed === "object" ? parsed : {}) as Record<string, unknown>;
  const lists = [o.channelPaths, o.channel_paths, o.channels].find(Array.isArray) as unknown[] | undefined;
  const candidates = [
    str(o.allMixPath) || str(o.all_mix_path) || str(o.all),
    ...(lists ?? []).map(str),
    str(record.fileUrl),
    str(record.sourceFilePath),
  ];
  for (const c of candidates) {
    const p = stripFile(c);
    if (p && DECODABLE.test(p) && !/\.(avi|divx)$/i.test(p)) return p;
  }
  return null;
}

export function mixChunks(rows: AudioChunkRecord[]): AudioChunkRecord[] {
  return rows.filter((r) => r.channelIndex === -1).sort((a, b) => a.chunkIndex - b.chunkIndex);
}

export const chunkTotalDuration = (rows: AudioChunkRecord[]) =>
  rows.reduce((m, r) => (Number.isFinite(r.globalEndSec) && r.globalEndSec > m ? r.globalEndSec : m), 0);

export const mixChunkSignature = (chunks: AudioChunkRecord[]) => chunks.map((c) => c.filePath).join("|");
export const channelPathsSignature = (v: ChannelFilesView) => `${v.allMixPath}\n${v.channelPaths.join("|")}`;

/** Index of the chunk that plays time t (see the rules for before, after and gaps). */
export function chunkIndexAt(chunks: AudioChunkRecord[], t: number): number {
  if (chunks.length === 0) return -1;
  if (t < chunks[0].globalStartSec) return 0;
  const last = chunks.length - 1;
  if (t >= chunks[last].globalEndSec) return last;
  const i = chunks.findIndex((c) => c.globalStartSec <= t && t < c.globalEndSec);
  return i >= 0 ? i : last;
}

export function peaksValid(p: WaveformPeaks | null | undefined): p is WaveformPeaks {
  if (!p || !Number.isFinite(p.duration) || p.duration <= 0) return false;
  if (!Array.isArray(p.min) || !Array.isArray(p.max) || p.min.length !== p.max.length || p.min.length < 2) return false;
  return !(typeof p.bins === "number" && p.bins > 0 && p.min.length !== p.bins);
}

export const toPagePeaks = (p: WaveformPeaks): PagePeaks => ({ duration: p.duration, min: p.min, max: p.max });

/** Stored peaks fit the chunks when their length is within 1.5 s of the chunks' total. */
export const durationFits = (p: WaveformPeaks, total: number) => !(total > 0 && Math.abs(p.duration - total) > 1.5);

export function sessionGet(key: string): string | null {
  try {
    return window.sessionStorage.getItem(key);
  } catch {
    return null;
  }
}
export function sessionSet(key: string, value: string): void {
  try {
    window.sessionStorage.setItem(key, value);
  } catch {
    // Storage refused (private mode, quota): the peaks are computed again next time.
  }
}

export const mixPeaksKey = (id: string) => `zel_proof_mix_wave_paths_${id}`;
export const channelPeaksKey = (id: string) => `zel_proof_ch_peaks_paths_${id}`;
export const gateKey = (id: string) => `zel_gate_ch_${id}`;

/** The header's duration: the largest known positive length. */
export function overallDuration(parts: {
  chunkTotal: number;
  recordDuration: unknown;
  peaks: PagePeaks | null;
  channelPeaks: Record<string, unknown> | null;
  lastWordEnd: number;
}): number | null {
  const values: unknown[] = [parts.chunkTotal, parts.recordDuration, parts.peaks?.duration, parts.lastWordEnd];
  for (const v of Object.values(parts.channelPeaks ?? {})) values.push((v as { duration?: unknown } | null)?.duration);
  let best = 0;
  for (const v of values) if (typeof v === "number" && Number.isFinite(v) && v > best) best = v;
  return best > 0 ? best : null;
}
