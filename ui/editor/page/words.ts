// Words of a stored record as the page holds them: reading the three stored shapes, repairing times,
// speaker paragraphs and the label each word shows.
import { displaySpeakerLabel, originMatchKey, polishWordDurations } from "./timingAdapter";
import type { ChannelConfigRow, PageWord, SpeakerParagraph } from "./types";
import { LOG_TAG } from "./texts";

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isText = (v: unknown): v is string => typeof v === "string";
const ORIGINS = new Set(["whisperx", "llm", "user"]);

/** Parses a JSON text; anything that does not parse acts as absent. */
export function parseJsonField(value: unknown): unknown {
  if (typeof value !== "string") return value ?? undefined;
  if (value.trim() === "") return undefined;
  try {
    return JSON.parse(value);
  } catch {
    return undefined;
  }
}

interface Defaults {
  start?: number;
  end?: number;
  speaker?: unknown;
  channel?: number;
}

function addWord(out: PageWord[], el: Record<string, unknown>, d: Defaults): void {
  const raw = isText(el.word) ? el.word : isText(el.text) ? el.text : "";
  const text = raw.trim();
  if (!text) return;
  const start = isNum(el.start) ? el.start : (d.start ?? 0);
  const end = isNum(el.end) ? el.end : (d.end ?? start);
  const w: PageWord = { word: text, start, end };
  const speaker = isText(el.speaker) ? el.speaker : isText(d.speaker) ? d.speaker : undefined;
  if (speaker !== undefined) w.speaker = speaker;
  if (isNum(el.confidence)) w.confidence = el.confidence;
  else if (isNum(el.score)) w.confidence = el.score;
  w.punctuation = "";
  w.isFiller = false;
  w.isCorrected = false;
  const channel = isNum(el.channel) ? el.channel : d.channel;
  if (channel !== undefined) w.channel = channel;
  if (isText(el.tokenOrigin) && ORIGINS.has(el.tokenOrigin)) w.tokenOrigin = el.tokenOrigin as PageWord["tokenOrigin"];
  if (el.confirmed !== undefined) w.confirmed = el.confirmed as boolean;
  if (el.confirmedAt !== undefined) w.confirmedAt = el.confirmedAt as string;
  if (el.confirmedAs !== undefined) w.confirmedAs = el.confirmedAs as PageWord["confirmedAs"];
  out.push(w);
}

/** The stored word JSON as a sorted word list (before time repair). */
export function wordsFromRawJson(rawJson: string | null | undefined): PageWord[] {
  if (!rawJson) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(rawJson);
  } catch (e) {
    console.warn(`${LOG_TAG} Failed to parse/normalise rawJson`, e);
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const out: PageWord[] = [];
  for (const item of parsed) {
    if (!item || typeof item !== "object" || Array.isArray(item)) continue;
    const el = item as Record<string, unknown>;
    if (isText(el.word) && (isNum(el.start) || isNum(el.end))) {
      addWord(out, el, {});
    } else if (Array.isArray(el.words)) {
      const start = isNum(el.start) ? el.start : 0;
      const end = isNum(el.end) ? el.end : start;
      const d: Defaults = { start, end, speaker: el.speaker, channel: isNum(el.channel) ? el.channel : undefined };
      for (const w of el.words) if (w && typeof w === "object") addWord(out, w as Record<string, unknown>, d);
    } else if (isText(el.text) && (isNum(el.start) || isNum(el.end))) {
      const start = isNum(el.start) ? el.start : 0;
      const end = isNum(el.end) ? el.end : start;
      const tokens = el.text.trim().split(/\s+/).filter(Boolean);
      const step = tokens.length ? Math.max(0, end - start) / tokens.length : 0;
      tokens.forEach((token, i) => {
        const w: PageWord = {
          word: token,
          start: start + i * step,
          end: i === tokens.length - 1 ? end : start + (i + 1) * step,
        };
        if (isText(el.speaker)) w.speaker = el.speaker;
        if (isNum(el.channel)) w.channel = el.channel;
        out.push(w);
      });
    }
  }
  return out
    .map((w, i) => ({ w, i }))
    .sort((a, b) => (a.w.start ?? 0) - (b.w.start ?? 0) || a.i - b.i)
    .map((x) => x.w);
}

const isValid = (w: PageWord) => isNum(w.start) && isNum(w.end) && w.end > w.start;

/** No word starts below 0 or ends before it starts. */
export function clampWordTimes(words: PageWord[]): PageWord[] {
  let changed = false;
  const out = words.map((w) => {
    const start = isNum(w.start) ? Math.max(0, w.start) : 0;
    const end = isNum(w.end) ? Math.max(start, w.end) : start;
    if (start === w.start && end === w.end) return w;
    changed = true;
    return { ...w, start, end };
  });
  return changed ? out : words;
}

/**
 * Fills runs of untimed words between their neighbours, then evens out durations. Only words that were
 * filled, or that are not in `reference` with the same text and times (new or edited since the last
 * save), take the polished times; words the user did not touch keep their stored times.
 */
export function normalizeWordTimes(list: PageWord[], reference?: PageWord[] | null): PageWord[] {
  if (list.length === 0) return list;
  const words = list.map((w) => ({ ...w }));
  const valid = words.filter(isValid);
  const avg = valid.length ? valid.reduce((s, w) => s + (w.end - w.start), 0) / valid.length : 0.35;
  const filled = new Set<number>();
  for (let a = 0; a < words.length; ) {
    if (isValid(words[a])) {
      a++;
      continue;
    }
    let b = a;
    while (b < words.length && !isValid(words[b])) b++;
    const n = b - a;
    const anchorStart = a > 0 && isNum(words[a - 1].end) ? words[a - 1].end : 0;
    const anchorEnd = b < words.length && words[b].start > anchorStart ? words[b].start : anchorStart + avg * n;
    const step = (anchorEnd - anchorStart) / n;
    for (let i = 0; i < n; i++) {
      const w = words[a + i];
      w.start = anchorStart + step * i;
      w.end = i === n - 1 ? anchorEnd : anchorStart + step * (i + 1);
      if (w.end < w.start + 0.01) w.end = w.start + 0.01;
      filled.add(a + i);
    }
    a = b;
  }
  const polished = polishWordDurations(words, 0.1);
  const known = new Map<string, number>();
  if (reference) for (const w of reference) known.set(originMatchKey(w), (known.get(originMatchKey(w)) ?? 0) + 1);
  const touched = words.map((w, i) => {
    if (filled.has(i)) return true;
    if (!reference) return false;
    const k = originMatchKey(list[i]);
    const left = known.get(k) ?? 0;
    if (left > 0) {
      known.set(k, left - 1);
      return false;
    }
    return true;
  });
  const out = words.map((w, i) => (touched[i] ? { ...w, start: polished[i].start, end: polished[i].end } : w));
  // A polished word may not reach into an untouched neighbour, whose times are the user's or the stored ones.
  for (let i = 0; i < out.length; i++) {
    if (!touched[i]) continue;
    const w = out[i];
    const prev = i > 0 && !touched[i - 1] ? out[i - 1].end : -Infinity;
    const next = i + 1 < out.length && !touched[i + 1] ? out[i + 1].start : Infinity;
    const s = Math.max(w.start, prev);
    const e = Math.min(w.end, next);
    if (e > s) {
      w.start = s;
      w.end = e;
    }
  }
  return clampWordTimes(out.map((w) => ({ ...w, start: round3(w.start), end: round3(w.end) })));
}

function round3(v: number): number {
  return Math.round(v * 1000) / 1000;
}

export function speakerLabelForWord(word: PageWord, channelConfig: ChannelConfigRow[]): string {
  if (channelConfig.length > 0 && isNum(word.channel)) {
    const row = channelConfig.find((r) => r.index === word.channel);
    if (row && typeof row.label === "string" && row.label.trim() !== "") return row.label;
  }
  return displaySpeakerLabel(word.speaker);
}

export function buildSpeakerParagraphs(words: PageWord[], labelOf: (w: PageWord) => string): SpeakerParagraph[] {
  const out: SpeakerParagraph[] = [];
  let prevKey: string | null = null;
  for (const w of words) {
    const key = (w.speaker ?? "").trim();
    const last = out[out.length - 1];
    if (!last || key !== prevKey) {
      out.push({ speaker: labelOf(w), words: [w], start: w.start, end: w.end });
    } else {
      last.words.push(w);
      last.end = w.end;
    }
    prevKey = key;
  }
  return out;
}
