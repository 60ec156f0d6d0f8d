// Words of a stored record as the page holds them: reading the three stored shapes, repairing times,
// speaker paragraphs and the label each word shows.
import { parseJson } from "../../lib/json";
import { runSteps, type Steps } from "../../lib/steps";
import {
  carryWordKey,
  displaySpeakerLabel,
  knownChangedRun,
  mapWordsSteps,
  mergeTokenOrigins,
  normalizeTimesAgainst,
  normalizeTimesAgainstSteps,
  noteChangedRun,
  type ChangedRun,
} from "./timingAdapter";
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
  return runSteps(clampWordTimesSteps(words));
}

function* clampWordTimesSteps(words: PageWord[]): Steps<PageWord[]> {
  let changed = false;
  const out = yield* mapWordsSteps(words, (w) => {
    const start = isNum(w.start) ? Math.max(0, w.start) : 0;
    const end = isNum(w.end) ? Math.max(start, w.end) : start;
    if (start === w.start && end === w.end) return w;
    changed = true;
    return { ...w, start, end };
  });
  return changed ? out : words;
}

/** The words' texts joined by spaces (the stored text), a slice of the words per step. */
export function* joinWordTextSteps(words: readonly PageWord[]): Steps<string> {
  return (yield* mapWordsSteps(words, (w) => w.word)).join(" ");
}

/** The words' texts joined by spaces: the text stored beside the words. */
export function joinWordText(words: readonly PageWord[]): string {
  return runSteps(joinWordTextSteps(words));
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
  return yield* clampWordTimesSteps(repaired);
}

// Field for field, without making lists of the keys: a save compares every word of a long list.
function sameFields(a: PageWord, b: PageWord): boolean {
  const ra: Record<string, unknown> = a;
  const rb: Record<string, unknown> = b;
  let count = 0;
  for (const k in ra) {
    if (!Object.prototype.hasOwnProperty.call(ra, k)) continue;
    if (!Object.prototype.hasOwnProperty.call(rb, k) || ra[k] !== rb[k]) return false;
    count++;
  }
  for (const k in rb) if (Object.prototype.hasOwnProperty.call(rb, k) && --count < 0) return false;
  return count === 0;
}

/**
 * `after` (the same words as `before`, in the same order, repaired or re-marked) with every record
 * that equals its counterpart field for field replaced by that very object, and the others carrying
 * its paragraph key: a save then redraws only the paragraphs whose words it changed, and every
 * editor keeps its instance. When every record is kept, `before` itself: the page that holds it
 * has nothing to draw again. Otherwise the list notes the run of records it changed
 * (knownChangedRun).
 */
export function keepUnchangedWords(before: PageWord[], after: PageWord[]): PageWord[] {
  return runSteps(keepUnchangedWordsSteps(before, after));
}

/** Words compared per step of keepUnchangedWordsSteps. */
const KEEP_SLICE = 10_000;

/** keepUnchangedWords as steps, a slice of the words each: a save compares every field of every word. */
export function* keepUnchangedWordsSteps(before: PageWord[], after: PageWord[], slice = KEEP_SLICE): Steps<PageWord[]> {
  if (before.length !== after.length) return after;
  let first = -1;
  let last = -1;
  const out = new Array<PageWord>(after.length);
  for (let i = 0; i < after.length; i++) {
    if (i > 0 && i % slice === 0) yield;
    const w = after[i];
    const old = before[i];
    if (old === w || sameFields(old, w)) out[i] = old;
    else {
      if (first < 0) first = i;
      last = i;
      carryWordKey(old, w);
      out[i] = w;
    }
  }
  if (first < 0) return before;
  noteChangedRun(before, out, { from: first, oldTo: last + 1, nextTo: last + 1 });
  return out;
}

/** Words on each side of an edit that a save of the edit alone repairs with it. */
const SAVE_MARGIN = 64;
/** Words at each end of those that the repair must leave as they were. */
const SAVE_EDGE = 8;

const settledTimes = (w: PageWord) => isNum(w.start) && isNum(w.end) && w.start >= 0 && w.end > w.start;

/**
 * What a save gives for `list` against the last save `reference` (keepUnchangedWords(list,
 * mergeTokenOrigins(reference, normalizeWordTimes(list, reference)))), worked out on the words
 * around the one place where `list` differs from `reference` when the edit that made it noted
 * that place: the repair pairs the words by text, fills and polishes only words without a
 * counterpart or without times, and settles overlaps between neighbours, so words away from that
 * place come out as they were whenever every word has times of its own, no two words overlap
 * away from it and the words at both ends of the part repaired come out as they were. None when
 * any of that does not hold (the whole list is then repaired).
 */
export function saveAroundEdit(list: PageWord[], reference: PageWord[]): PageWord[] | null {
  return runSteps(saveAroundEditSteps(list, reference));
}

/** Words looked through per step of saveAroundEditSteps. */
const AROUND_SLICE = 20_000;

/**
 * saveAroundEdit as steps: its look through every word (for times and overlaps) a slice of the
 * words per step, so that a long transcript's save, the first one above all, which runs it cold,
 * does not hold the page for it.
 */
export function* saveAroundEditSteps(list: PageWord[], reference: PageWord[], slice = AROUND_SLICE): Steps<PageWord[] | null> {
  const run = knownChangedRun(reference, list);
  if (!run || reference.length === 0 || list.length === 0) return null;
  const a = Math.max(0, run.from - SAVE_MARGIN);
  const b = Math.min(list.length, run.nextTo + SAVE_MARGIN);
  // Every word has times of its own (nothing to fill, which looks at the whole list), and no two
  // neighbours overlap outside the part repaired: the repair has nothing to settle there.
  for (let i = 0; i < list.length; i++) {
    if (i > 0 && i % slice === 0) yield;
    const w = list[i];
    if (!settledTimes(w)) return null;
    if (i > 0 && (i <= a || i >= b) && w.start < list[i - 1].end) return null;
  }
  const part = list.slice(a, b);
  const refPart = reference.slice(a, b - (run.nextTo - run.oldTo));
  const repaired = keepUnchangedWords(part, mergeTokenOrigins(refPart, normalizeWordTimes(part, refPart)));
  if (repaired === part) return list;
  if (repaired.length !== part.length) return null;
  const edge = Math.min(SAVE_EDGE, part.length);
  for (let k = 0; k < edge; k++) {
    if (a > 0 && repaired[k] !== part[k]) return null;
    if (b < list.length && repaired[part.length - 1 - k] !== part[part.length - 1 - k]) return null;
  }
  const out = list.slice(0, a).concat(repaired, list.slice(b));
  noteChangedRun(list, out, { from: a, oldTo: b, nextTo: b });
  return out;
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

export type { ChangedRun };

/**
 * The one run of records (by identity) in which `next` differs from `old`; none when they are the
 * same. When `next` was made from `old` by an edit that noted where (a block's splice, a save's
 * repair), that run at once, without going through the list: it holds every record that differs.
 */
export function changedRun(old: readonly PageWord[], next: readonly PageWord[]): ChangedRun | null {
  if (old === next) return null;
  const known = knownChangedRun(old, next);
  if (known) return known;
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

/** How many first words of each channel the page shows. */
const FIRST_WORDS = 8;

/** A record of the list and its place in it. */
interface Placed {
  w: PageWord;
  at: number;
}

/** A channel's first words and the records they were taken from, as last worked out. */
export interface KeptFirstWords {
  words: readonly PageWord[];
  out: Record<number, { text: string; start: number }>;
  /** Each channel's first records (at most FIRST_WORDS) with their places, by start and then place. */
  lists: ReadonlyMap<number, readonly Placed[]>;
}

const byStartThenPlace = (a: Placed, b: Placed) => a.w.start - b.w.start || a.at - b.at;

/**
 * Each channel's first records after an edit that replaced those of `run`, from the ones before it
 * and the records the edit brought: those of the channel that stayed keep their order before all
 * the others of the channel, so the first ones are among them and the new ones, unless the edit
 * took away so many that one of the others may now come first (then none: the whole list decides).
 */
function firstAfterEdit(prev: KeptFirstWords, words: readonly PageWord[], run: ChangedRun): Map<number, Placed[]> | null {
  const shift = run.nextTo - run.oldTo;
  const came = new Map<number, Placed[]>();
  for (let i = run.from; i < run.nextTo; i++) {
    const w = words[i];
    if (typeof w.channel !== "number") continue;
    if (!Number.isFinite(w.start)) return null;
    let list = came.get(w.channel);
    if (!list) came.set(w.channel, (list = []));
    list.push({ w, at: i });
  }
  const lists = new Map<number, Placed[]>();
  for (const channel of new Set([...prev.lists.keys(), ...came.keys()])) {
    const old = prev.lists.get(channel) ?? [];
    const stayed: Placed[] = [];
    for (const p of old) {
      if (!Number.isFinite(p.w.start)) return null;
      if (p.at >= run.from && p.at < run.oldTo) continue;
      stayed.push(p.at < run.from ? p : { w: p.w, at: p.at + shift });
    }
    const next = [...stayed, ...(came.get(channel) ?? [])].sort(byStartThenPlace).slice(0, FIRST_WORDS);
    // A channel with fewer first records than shown had no others.
    if (old.length === FIRST_WORDS) {
      // The channel's other records come after its last first record: the new list holds, unless
      // it is short, or its last one is a new record that does not come before that one's start.
      const bound = old[FIRST_WORDS - 1];
      const last = next[next.length - 1];
      if (next.length < FIRST_WORDS) return null;
      const isOld = stayed.includes(last);
      if (!(last.w.start < bound.w.start || (isOld && last.w.start === bound.w.start))) return null;
    }
    if (next.length > 0) lists.set(channel, next);
  }
  return lists;
}

const firstText = (list: readonly Placed[]) => ({ text: list.map((p) => p.w.word).join(" "), start: list[0].w.start });

/**
 * firstWordsByChannel(words), from the earlier answer where an edit changed one place of the list:
 * the same object when the channels' first records are the very same ones.
 */
export function keptFirstWordsByChannel(prev: KeptFirstWords | null, words: readonly PageWord[]): KeptFirstWords {
  if (prev) {
    const run = changedRun(prev.words, words);
    if (!run) return prev;
    const lists = firstAfterEdit(prev, words, run);
    if (lists) {
      let same = lists.size === prev.lists.size;
      const out: Record<number, { text: string; start: number }> = {};
      for (const [channel, list] of lists) {
        const old = prev.lists.get(channel);
        const kept = !!old && old.length === list.length && old.every((p, k) => p.w === list[k].w);
        out[channel] = kept ? prev.out[channel] : firstText(list);
        same &&= kept;
      }
      return { words, out: same ? prev.out : out, lists };
    }
  }
  return { words, ...firstWordsWithRecords(words, FIRST_WORDS) };
}

function firstWordsWithRecords(words: readonly PageWord[], count: number) {
  const lists = new Map<number, Placed[]>();
  for (let at = 0; at < words.length; at++) {
    const w = words[at];
    if (typeof w.channel !== "number") continue;
    let list = lists.get(w.channel);
    if (!list) lists.set(w.channel, (list = []));
    if (list.length === count && !(w.start < list[count - 1].w.start)) continue;
    let i = list.length;
    while (i > 0 && w.start < list[i - 1].w.start) i--;
    list.splice(i, 0, { w, at });
    if (list.length > count) list.pop();
  }
  const out: Record<number, { text: string; start: number }> = {};
  for (const [channel, list] of lists) out[channel] = firstText(list);
  return { out, lists };
}
