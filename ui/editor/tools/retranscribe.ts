// Sending part of the recording back to speech recognition: a range of the mix or a channel, or a boosted channel.
import type { WordJson } from "../../api/types";
import { newAlternativeId, type AlternativeTranscription } from "./checkpoints";
import type { TimeRange } from "./playhead";
import type { ChannelRow } from "./smartChannels";
import { sortByStart } from "./words";

export interface ChannelFiles {
  allMixPath?: string | null;
  channelPaths?: (string | null | undefined)[];
}

export interface SpeechServices {
  transcribeSegment(path: string, from: number, to: number): Promise<WordJson[]>;
  transcribeChannelFile(path: string): Promise<WordJson[]>;
  exportChannelWithGain(path: string, channelIndex: number, gain: number): Promise<string>;
}

/** At least 0.1 s long, never below 0, a reversed range swapped. */
export function normalizeRetranscribeRange(r: Partial<TimeRange>): TimeRange {
  const s = Number.isFinite(r.start) ? (r.start as number) : 0;
  const e = Number.isFinite(r.end) ? (r.end as number) : s;
  const from = Math.max(0, Math.min(s, e));
  return { start: from, end: Math.max(from + 0.1, Math.max(s, e)) };
}

const stripFileScheme = (p: string) => p.replace(/^file:\/\//, "");
const nonEmpty = (p: string | null | undefined): p is string => typeof p === "string" && p !== "";

export function mixSource(files: ChannelFiles, fileUrl?: string | null): string | null {
  const p = nonEmpty(files.allMixPath) ? files.allMixPath : nonEmpty(fileUrl) ? fileUrl : null;
  return p ? stripFileScheme(p) : null;
}

export function channelRangeSource(files: ChannelFiles, n: number, fileUrl?: string | null): string | null {
  const own = files.channelPaths?.[n];
  return nonEmpty(own) ? stripFileScheme(own) : mixSource(files, fileUrl);
}

/** The channel's own file (channel 0 of it) when the view lists one, even empty; else the mix. */
export function boostSource(files: ChannelFiles, n: number): { path: string; channelIndex: number } | null {
  const paths = files.channelPaths ?? [];
  if (n < paths.length && n >= 0) {
    const own = paths[n];
    return nonEmpty(own) ? { path: stripFileScheme(own), channelIndex: 0 } : null;
  }
  return nonEmpty(files.allMixPath) ? { path: stripFileScheme(files.allMixPath), channelIndex: n } : null;
}

export const channelLabel = (channels: ChannelRow[], n: number): string | null => {
  const l = channels.find((c) => c.index === n)?.label?.trim();
  return l ? l : null;
};

export function channelOptions(channels: ChannelRow[]): { index: number; label: string }[] {
  return channels.map((c) => ({ index: c.index, label: c.label?.trim() ? (c.label as string) : `Channel ${c.index + 1}` }));
}

export async function retranscribeRangeToAlternative(
  svc: SpeechServices,
  source: string | null,
  range: Partial<TimeRange>,
  channel: { index: number; label: string | null } | null,
): Promise<AlternativeTranscription | null> {
  if (!source) return null;
  const r = normalizeRetranscribeRange(range);
  let words = await svc.transcribeSegment(source, r.start, r.end);
  if (words.length === 0) return null;
  if (channel) {
    words = words.map((w) => ({ ...w, channel: channel.index, ...(channel.label ? { speaker: channel.label } : {}) }));
  }
  return {
    kind: "alt-transcription",
    id: newAlternativeId(),
    createdAt: new Date().toISOString(),
    source: channel ? "channel" : "mix",
    range: r,
    channelIndex: channel ? channel.index : null,
    words,
  };
}

export const boostGain = (percent: number) => Math.min(10, Math.max(0.01, (Number.isFinite(percent) ? percent : 100) / 100));

/** The words current when recognition returned, less channel n, plus its new words, in time order. */
function replaceChannelWords(current: WordJson[], n: number, fresh: WordJson[]): WordJson[] {
  return sortByStart([...current.filter((w) => w.channel !== n), ...fresh.map((w) => ({ ...w, channel: n }))]);
}

export async function boostAndRetranscribe(
  svc: SpeechServices,
  files: ChannelFiles,
  n: number,
  gainPercent: number,
  getWords: () => WordJson[],
): Promise<WordJson[]> {
  const src = boostSource(files, n);
  if (!src) throw new Error("No audio path for this channel");
  const boosted = await svc.exportChannelWithGain(src.path, src.channelIndex, boostGain(gainPercent));
  const fresh = await svc.transcribeChannelFile(boosted);
  return replaceChannelWords(getWords(), n, fresh);
}
