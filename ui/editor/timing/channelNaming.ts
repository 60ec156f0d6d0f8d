// When the channels still need names, and which speaker dominates each channel.
import type { ChannelConfigRow } from "../../api/records";
import type { WordJson } from "../../api/types";

/** What naming reads of a channel row. */
export type ChannelName = Pick<ChannelConfigRow, "index" | "label">;

const GENERIC_CHANNEL = [/^(channel|ch\.?|track|mic|speaker)\s*\d+$/i, /^ch\s*\d+$/i];
const GENERIC_SPEAKER = [/^speaker[_\s-]?\d+$/i, /^spk[_\s-]?\d+$/i, /^channel[_\s-]?\d+$/i, /^ch[_\s-]?\d+$/i, /^unknown( speaker)?$/i, /^other$/i];

const isGenericChannelLabel = (label: unknown) =>
  typeof label === "string" && GENERIC_CHANNEL.some((re) => re.test(label.trim()));

const cleanSpeaker = (label: string) => label.replace(/\u200B/g, "").trim();

function isGenericSpeakerLabel(label: unknown): boolean {
  if (typeof label !== "string") return true;
  const s = cleanSpeaker(label);
  return s === "" || GENERIC_SPEAKER.some((re) => re.test(s));
}

export const needsChannelNaming = (channels: readonly ChannelName[]) =>
  channels.length > 0 && channels.every((c) => isGenericChannelLabel(c.label));

const kDominantMinSec = 4;
const kDominantMinShare = 0.55;

export function dominantSpeakerByChannel(words: WordJson[]): (string | null)[] {
  const totals = new Map<number, Map<string, number>>();
  // A transcript has a few speaker labels over many words: each label is read once.
  const named = new Map<unknown, string | null>();
  let highest = -1;
  for (const w of words) {
    const ch = w.channel;
    if (typeof ch !== "number" || !Number.isFinite(ch) || ch < 0) continue;
    let speaker = named.get(w.speaker);
    if (speaker === undefined) {
      speaker = isGenericSpeakerLabel(w.speaker) ? null : cleanSpeaker(w.speaker as string);
      named.set(w.speaker, speaker);
    }
    if (speaker === null) continue;
    const s = typeof w.start === "number" && Number.isFinite(w.start) ? w.start : 0;
    const e = typeof w.end === "number" && Number.isFinite(w.end) ? w.end : 0;
    let d = Math.max(0, e - s);
    if (d === 0) d = 0.01;
    const per = totals.get(ch) ?? new Map<string, number>();
    per.set(speaker, (per.get(speaker) ?? 0) + d);
    totals.set(ch, per);
    highest = Math.max(highest, ch);
  }
  const out: (string | null)[] = [];
  for (let ch = 0; ch <= highest; ch++) {
    const per = totals.get(ch);
    if (!per) {
      out.push(null);
      continue;
    }
    let best: string | null = null;
    let bestSec = -1;
    let sum = 0;
    for (const [speaker, sec] of per) {
      sum += sec;
      if (sec > bestSec) {
        best = speaker;
        bestSec = sec;
      }
    }
    out.push(best !== null && bestSec >= kDominantMinSec && bestSec >= kDominantMinShare * sum ? best : null);
  }
  return out;
}

export function mergeChannelLabels(configured: (string | null | undefined)[], suggested: (string | null | undefined)[]): (string | null)[] {
  const n = Math.max(configured.length, suggested.length);
  const out: (string | null)[] = [];
  for (let i = 0; i < n; i++) {
    const c = typeof configured[i] === "string" ? configured[i]!.trim() : "";
    const s = typeof suggested[i] === "string" ? suggested[i]!.trim() : "";
    out.push(c !== "" ? c : s !== "" ? s : null);
  }
  return out;
}

/** The page's configured labels with an untouched default name ("Channel 2") counted as none. */
export const configuredLabels = (channels: readonly ChannelName[]) =>
  channels.map((c) => (c.label?.trim() === `Channel ${c.index + 1}` ? null : c.label));
