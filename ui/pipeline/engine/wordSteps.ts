// The steps over recognised words: the speaker summary, speakers by channel activity, and saving.
import { getTranscript, updateTranscriptData, updateTranscriptWordCounts } from "../../api/transcripts";
import type { SpeakerSegment } from "../../api/records";
import { argmaxWithGap, normalizeRelativeRms } from "../levels";
import type { ChannelSplit, ChannelVolumeSeries, StepInput, StepOutput, WordJson } from "../records";
import { finite, isObject, parseJson } from "../../lib/json";
import type { RunContext } from "./context";

const words = (input: StepInput<unknown>): WordJson[] => (Array.isArray(input.data) ? (input.data as WordJson[]) : []);

export const joinedText = (list: WordJson[]) => list.map((w) => w.word).join(" ");

/** Runs of one speaker, in word order. */
export function speakerSegments(list: WordJson[]): SpeakerSegment[] {
  const out: SpeakerSegment[] = [];
  let cur: (SpeakerSegment & { texts: string[] }) | null = null;
  for (const w of list) {
    const speaker = typeof w.speaker === "string" ? w.speaker.trim() : "";
    if (!cur || cur.speaker !== (speaker || "SPEAKER")) {
      if (cur) out.push({ speaker: cur.speaker, start: cur.start, end: cur.end, text: cur.texts.join(" "), wordCount: cur.wordCount });
      cur = { speaker: speaker || "SPEAKER", start: w.start, end: w.end, text: "", wordCount: 0, texts: [] };
    }
    cur.end = Math.max(cur.end, w.end);
    cur.texts.push(w.word);
    cur.wordCount += 1;
  }
  if (cur) out.push({ speaker: cur.speaker, start: cur.start, end: cur.end, text: cur.texts.join(" "), wordCount: cur.wordCount });
  return out;
}

export async function runSpeakerSummary(input: StepInput<unknown>): Promise<StepOutput<WordJson[]>> {
  const list = words(input);
  const segments = speakerSegments(list);
  const bySpeaker = new Map<string, { speaker: string; wordCount: number; durationSec: number }>();
  for (const s of segments) {
    const e = bySpeaker.get(s.speaker) ?? { speaker: s.speaker, wordCount: 0, durationSec: 0 };
    e.wordCount += s.wordCount;
    e.durationSec = Math.round((e.durationSec + (s.end - s.start)) * 1000) / 1000;
    bySpeaker.set(s.speaker, e);
  }
  const speakers = [...bySpeaker.values()];
  return {
    data: list,
    metadata: { speakerSummary: { speakerCount: speakers.length, speakers, humanReadableTranscript: { segments } } },
  };
}

const kMinMargin = 0.15;
const kMinLevel = 0.01;
const kCarryGapSec = 2;

function meanLevel(s: ChannelVolumeSeries | undefined, start: number, end: number): number {
  if (!s || !finite(s.binSec) || s.binSec <= 0 || s.rms.length === 0) return 0;
  const last = s.rms.length - 1;
  const b0 = Math.min(last, Math.max(0, Math.floor(start / s.binSec)));
  const b1 = Math.min(last, Math.max(b0, Math.ceil(end / s.binSec) - 1));
  let sum = 0;
  for (let b = b0; b <= b1; b++) sum += finite(s.rms[b]) ? s.rms[b] : 0;
  return sum / (b1 - b0 + 1);
}

/** Each word's channel from the loudest series over its span, with the speaker "Channel {n}". */
export function assignSpeakersByChannel(list: WordJson[], series: ChannelVolumeSeries[]) {
  const count = Math.max(...series.map((s) => s.ch)) + 1;
  const byChannel: (ChannelVolumeSeries | undefined)[] = Array.from({ length: count }, (_, c) => series.find((s) => s.ch === c));
  let assigned = 0;
  let undecided = 0;
  let prev: { channel: number; end: number } | null = null;
  const out = list.map((w) => {
    const means = byChannel.map((s) => meanLevel(s, w.start, w.end));
    const pick = argmaxWithGap(normalizeRelativeRms(means));
    let channel: number | undefined;
    if (pick && pick.margin >= kMinMargin && means[pick.winner] >= kMinLevel) channel = pick.winner;
    else if (prev && w.start - prev.end <= kCarryGapSec) channel = prev.channel;
    else channel = typeof w.channel === "number" ? w.channel : undefined;
    if (channel === undefined) {
      undecided += 1;
      return w;
    }
    assigned += 1;
    prev = { channel, end: w.end };
    return { ...w, channel, speaker: `Channel ${channel + 1}` };
  });
  return { words: out, assignedCount: assigned, undecidedCount: undecided, channelCount: count };
}

function seriesOf(value: unknown): ChannelVolumeSeries[] | null {
  if (!Array.isArray(value)) return null;
  const ok = value.filter((s): s is ChannelVolumeSeries => isObject(s) && finite(s.ch) && s.ch >= 0 && Array.isArray(s.rms));
  return ok.length ? ok : null;
}

export async function runChannelAssignment(input: StepInput<unknown>, ctx: RunContext): Promise<StepOutput<WordJson[]>> {
  const list = words(input);
  const analysed = ctx.outputs["channel-volume-analysis"] as ChannelSplit | undefined;
  let series = seriesOf(analysed?.volume?.series);
  if (!series) {
    const t = await getTranscript(ctx.transcriptId);
    const stored = t?.channelVolumeData;
    if (typeof stored === "string" && stored !== "") series = seriesOf(parseJson(stored, null));
  }
  if (!series || series.length < 2) return { data: list, metadata: { skipped: "no channel volume data" } };
  const r = assignSpeakersByChannel(list, series);
  return {
    data: r.words,
    metadata: { assignedCount: r.assignedCount, undecidedCount: r.undecidedCount, channelCount: r.channelCount, rule: "relative-rms" },
  };
}

export async function runSaveTranscript(input: StepInput<unknown>, ctx: RunContext): Promise<StepOutput<WordJson[]>> {
  const list = words(input);
  const text = joinedText(list);
  await updateTranscriptData(ctx.transcriptId, text, JSON.stringify(list), text);
  await updateTranscriptWordCounts(ctx.transcriptId, list.length, list.length);
  return { data: list, metadata: { wordCount: list.length } };
}
