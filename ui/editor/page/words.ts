// Words of a stored record as the page holds them: reading the three stored shapes, repairing times,
// speaker paragraphs and the label each word shows.
import { parseJson } from "../../lib/json";
import { runSteps, type Steps } from "../../lib/steps";
import { carryWordKey, displaySpeakerLabel, normalizeTimesAgainst, normalizeTimesAgainstSteps } from "./timingAdapter";
import type { ChannelConfigRow, PageWord, SpeakerParagraph } from "./types";
import { LOG_TAG } from "./texts";

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isText = (v: unknown): v is string => typeof v === "string";
const ORIGINS = new Set(["whisperx", "llm", "user"]);

/** Parses a JSON text; anything that does not parse acts as absent. */
export function parseJsonField(value: unknown): unknown {
  if (typeof value !== "string") return value ?? undefined;
  return parseJson(value, undefined);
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
 * Fills runs of untimed words between their neighbours and evens out durations of the words that are
 * new or changed since `reference` (the last save); words the user did not touch keep their times.
 */
export function normalizeWordTimes(list: PageWord[], reference?: PageWord[] | null): PageWord[] {
  if (list.length === 0) return list;
  return clampWordTimes(normalizeTimesAgainst(list, reference));
}

/** normalizeWordTimes as steps, for a save that lets the page run while it repairs a long list. */
export function* normalizeWordTimesSteps(list: PageWord[], reference?: PageWord[] | null): Steps<PageWord[]> {
  if (list.length === 0) return list;
  const repaired = yield* normalizeTimesAgainstSteps(list, reference);
  yield;
  return clampWordTimes(repaired);
}

function sameFields(a: PageWord, b: PageWord): boolean {
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  const rb: Record<string, unknown> = b;
  const ra: Record<string, unknown> = a;
  for (const k of ka) if (!(k in rb) || ra[k] !== rb[k]) return false;
  return true;
}

/**
 * `after` (the same words as `before`, in the same order, repaired or re-marked) with every record
 * that equals its counterpart field for field replaced by that very object, and the others carrying
 * its paragraph key: a save then redraws only the paragraphs whose words it changed, and every
 * editor keeps its instance. When every record is kept, `before` itself: the page that holds it
 * has nothing to draw again.
 */
export function keepUnchangedWords(before: PageWord[], after: PageWord[]): PageWord[] {
  return runSteps(keepUnchangedWordsSteps(before, after));
}

/** Words compared per step of keepUnchangedWordsSteps. */
const KEEP_SLICE = 10_000;

/** keepUnchangedWords as steps, a slice of the words each: a save compares every field of every word. */
export function* keepUnchangedWordsSteps(before: PageWord[], after: PageWord[], slice = KEEP_SLICE): Steps<PageWord[]> {
  if (before.length !== after.length) return after;
  let kept = true;
  const out = new Array<PageWord>(after.length);
  for (let i = 0; i < after.length; i++) {
    if (i > 0 && i % slice === 0) yield;
    const w = after[i];
    const old = before[i];
    if (old === w || sameFields(old, w)) out[i] = old;
    else {
      kept = false;
      carryWordKey(old, w);
      out[i] = w;
    }
  }
  return kept ? before : out;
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
  let last: SpeakerParagraph | null = null;
  let prevKey: string | null = null;
  // Runs of words carry the very same speaker text: it is trimmed once a run.
  let prevRaw: unknown = undefined;
  for (const w of words) {
    const raw = w.speaker;
    const key: string = last !== null && raw === prevRaw ? (prevKey as string) : (raw ?? "").trim();
    if (last === null || key !== prevKey) {
      last = { speaker: labelOf(w), words: [w], start: w.start, end: w.end };
      out.push(last);
    } else {
      last.words.push(w);
      last.end = w.end;
    }
    prevKey = key;
    prevRaw = raw;
  }
  return out;
}

/** Where a list of word records differs from an earlier one: the records from `from` up to `oldTo` gave way to those up to `nextTo`. */
export interface ChangedRun {
  from: number;
  oldTo: number;
  nextTo: number;
}

/** The one run of records (by identity) in which `next` differs from `old`; none when they are the same. */
export function changedRun(old: readonly PageWord[], next: readonly PageWord[]): ChangedRun | null {
  if (old === next) return null;
  const shortest = Math.min(old.length, next.length);
  let from = 0;
  while (from < shortest && old[from] === next[from]) from++;
  if (from === old.length && from === next.length) return null;
  let tail = 0;
  while (tail < shortest - from && old[old.length - 1 - tail] === next[next.length - 1 - tail]) tail++;
  return { from, oldTo: old.length - tail, nextTo: next.length - tail };
}

/** Whether the records that differ agree one for one on `fields` (a retyped word keeps its times). */
export function sameInRun(old: readonly PageWord[], next: readonly PageWord[], run: ChangedRun, fields: readonly (keyof PageWord)[]): boolean {
  if (run.oldTo - run.from !== run.nextTo - run.from) return false;
  for (let i = run.from; i < run.oldTo; i++) {
    const a = old[i];
    const b = next[i];
    for (const f of fields) if (!Object.is(a[f], b[f])) return false;
  }
  return true;
}

/** The paragraphs last built, with the words and labels they were built from. */
export interface BuiltParagraphs {
  words: readonly PageWord[];
  labelOf: (w: PageWord) => string;
  paragraphs: SpeakerParagraph[];
}

/**
 * buildSpeakerParagraphs(words, labelOf), with the paragraphs of `prev` that an edit left alone kept
 * as the very same objects. A save or an edit replaces the words of one place and keeps every other
 * word record: only the paragraphs from the one before that place to the first one after it whose
 * words all stayed are built again, so what derives from a paragraph can be kept by its identity.
 */
export function updateSpeakerParagraphs(
  prev: BuiltParagraphs | null,
  words: readonly PageWord[],
  labelOf: (w: PageWord) => string,
): SpeakerParagraph[] {
  if (!prev || prev.labelOf !== labelOf || prev.paragraphs.length === 0) return buildSpeakerParagraphs(words as PageWord[], labelOf);
  const old = prev.words;
  const run = changedRun(old, words);
  if (!run) return prev.paragraphs;
  const same = run.from;
  const tail = old.length - run.oldTo;
  // Where each old paragraph starts in the old words.
  const kept = prev.paragraphs;
  const starts: number[] = new Array(kept.length);
  for (let k = 0, at = 0; k < kept.length; k++) {
    starts[k] = at;
    at += kept[k].words.length;
  }
  // Paragraphs before the one holding the last unchanged word of the head are unchanged: where a
  // paragraph ends depends only on the words up to it. That one may go on into the changed words.
  let from = 0;
  while (from + 1 < kept.length && starts[from + 1] <= same - 1) from++;
  if (same === 0) from = 0;
  // An old paragraph starting after the first unchanged word of the tail starts there in the new
  // words too (its first word and the one before it are both unchanged), and it and all after it
  // are the same.
  const oldTail = old.length - tail;
  let reuse = kept.length;
  for (let k = kept.length - 1; k > from && starts[k] > oldTail; k--) reuse = k;
  const restart = starts[from];
  const stop = reuse < kept.length ? starts[reuse] - oldTail + (words.length - tail) : words.length;
  const middle = buildSpeakerParagraphs(words.slice(restart, stop) as PageWord[], labelOf);
  return [...kept.slice(0, from), ...middle, ...kept.slice(reuse)];
}

/**
 * Each channel's first `count` words by start time (words starting together in list order) and
 * where the first of them starts: one pass over the list, without sorting each channel's words.
 */
export function firstWordsByChannel(words: readonly PageWord[], count = 8): Record<number, { text: string; start: number }> {
  return firstWordsWithRecords(words, count).out;
}

/** A channel's first words and the records they were taken from, as last worked out. */
export interface KeptFirstWords {
  words: readonly PageWord[];
  out: Record<number, { text: string; start: number }>;
  taken: ReadonlySet<PageWord>;
}

/**
 * firstWordsByChannel(words), the earlier answer itself when the words changed only where their
 * channels and start times stayed and none of the records it was taken from went.
 */
export function keptFirstWordsByChannel(prev: KeptFirstWords | null, words: readonly PageWord[]): KeptFirstWords {
  if (prev) {
    const run = changedRun(prev.words, words);
    if (!run) return prev;
    if (sameInRun(prev.words, words, run, ["channel", "start"])) {
      let touched = false;
      for (let i = run.from; i < run.oldTo && !touched; i++) touched = prev.taken.has(prev.words[i]);
      if (!touched) return { ...prev, words };
    }
  }
  return { words, ...firstWordsWithRecords(words, 8) };
}

function firstWordsWithRecords(words: readonly PageWord[], count: number) {
  const firsts = new Map<number, PageWord[]>();
  for (const w of words) {
    if (typeof w.channel !== "number") continue;
    let list = firsts.get(w.channel);
    if (!list) firsts.set(w.channel, (list = []));
    if (list.length === count && !(w.start < list[count - 1].start)) continue;
    let i = list.length;
    while (i > 0 && w.start < list[i - 1].start) i--;
    list.splice(i, 0, w);
    if (list.length > count) list.pop();
  }
  const out: Record<number, { text: string; start: number }> = {};
  const taken = new Set<PageWord>();
  for (const [channel, list] of firsts) {
    out[channel] = { text: list.map((w) => w.word).join(" "), start: list[0].start };
    for (const w of list) taken.add(w);
  }
  return { out, taken };
}
