// Retiming of edited word lists: tokens, proportional spreading, origins, polishing, rounding.
import { runSteps, type Steps } from "../../lib/steps";
import { alignByKey } from "./align";
import {
  DEFAULT_MOVE_FRACTION,
  DEFAULT_RATE_SEC_PER_CHAR,
  DEFAULT_SPAN_SEC,
  DURATION_TOLERANCE_SEC,
  LONGEST_WORD_SEC,
  NEIGHBOUR_WINDOW,
  SHORTEST_WORD_SEC,
  SMALLEST_SHARE_SEC,
} from "./constants";
import {
  isFiniteNumber,
  isKnownTokenOrigin,
  isWhitespaceCode,
  mapWordsSteps,
  normalizeWordText,
  type TokenOrigin,
  type WordJson,
} from "./words";

export interface RetimeOptions {
  /** Off for the provisional words shown while the user is still typing. */
  polish?: boolean;
  /** Speaker label every new word gets; empty means keep the template's. */
  speakerOverride?: string;
}

export interface TimeRangeSlice {
  words: WordJson[];
  startIndex: number;
  endIndex: number;
}

export interface CharSpan {
  start: number;
  end: number;
}

/** Which words a polishing pass may move; the others only inform the rate. */
export type PolishFilter = (word: WordJson, index: number) => boolean;

// Confirmation belongs to the heard word, not to a token typed in its place.
const CONFIRMATION_FIELDS = ["confirmed", "confirmedAt", "confirmedAs"] as const;

export function tokenizeText(text: string): string[] {
  const tokens: string[] = [];
  for (const span of whitespaceTokenSpans(text)) tokens.push(text.slice(span.start, span.end));
  return tokens;
}

export function whitespaceTokenSpans(text: string): CharSpan[] {
  const spans: CharSpan[] = [];
  let start = -1;
  for (let i = 0; i < text.length; i++) {
    const ws = isWhitespaceCode(text.charCodeAt(i));
    if (ws && start >= 0) {
      spans.push({ start, end: i });
      start = -1;
    } else if (!ws && start < 0) start = i;
  }
  if (start >= 0) spans.push({ start, end: text.length });
  return spans;
}

export function joinWordText(words: readonly WordJson[]): string {
  return words.map((w) => String(w.word ?? "")).join(" ");
}

function textLength(text: string): number {
  return text.length;
}

function pooledOrigin(words: readonly WordJson[]): TokenOrigin | undefined | "mixed" {
  let found: TokenOrigin | undefined;
  for (const w of words) {
    if (!isKnownTokenOrigin(w.tokenOrigin)) continue;
    if (found === undefined) found = w.tokenOrigin;
    else if (found !== w.tokenOrigin) return "mixed";
  }
  return found;
}

export function inferTokenOrigins(oldWords: readonly WordJson[], tokens: readonly string[]): Array<TokenOrigin | undefined> {
  const k = tokens.length;
  const n = oldWords.length;
  if (k === 0) return [];
  if (n === 0) return tokens.map(() => "user");
  const oldTexts = oldWords.map((w) => normalizeWordText(w.word));
  const newTexts = tokens.map((t) => normalizeWordText(t));
  if (n === k) {
    return newTexts.map((t, i) => {
      // The old origin as stored, absent included.
      return t !== oldTexts[i] ? "user" : (oldWords[i].tokenOrigin as TokenOrigin | undefined);
    });
  }
  const oldJoined = normalizeWordText(oldWords.map((w) => String(w.word ?? "")).join(" "));
  if (k === 1) {
    if (oldJoined !== newTexts[0]) return ["user"];
    const pooled = pooledOrigin(oldWords);
    return [pooled === "mixed" ? "user" : pooled];
  }
  if (n === 1) {
    const glued = normalizeWordText(tokens.join(""));
    const spaced = normalizeWordText(tokens.join(" "));
    if (oldTexts[0] === glued || oldTexts[0] === spaced) {
      const o = oldWords[0].tokenOrigin;
      return tokens.map(() => (isKnownTokenOrigin(o) ? o : undefined));
    }
    return tokens.map(() => "user");
  }
  if (oldJoined === normalizeWordText(tokens.join(" "))) {
    const pooled = pooledOrigin(oldWords);
    const origin = pooled === "mixed" ? undefined : pooled;
    return tokens.map(() => origin);
  }
  return tokens.map(() => "user");
}

/**
 * For each token, the old word whose fields it inherits and whether that word
 * is its unchanged counterpart (then every field is kept, confirmation included).
 */
function templateForTokens(
  oldWords: readonly WordJson[],
  tokens: readonly string[],
): Array<{ source: WordJson | undefined; same: boolean }> {
  const n = oldWords.length;
  const k = tokens.length;
  if (n === 0) return tokens.map(() => ({ source: undefined, same: false }));
  const oldTexts = oldWords.map((w) => normalizeWordText(w.word));
  const newTexts = tokens.map((t) => normalizeWordText(t));
  if (n === k) return newTexts.map((t, i) => ({ source: oldWords[i], same: t === oldTexts[i] }));
  const match = new Array<number>(k).fill(-1);
  for (const [j, i] of alignByKey(newTexts, oldTexts)) match[j] = i;
  const out: Array<{ source: WordJson | undefined; same: boolean }> = [];
  for (let j = 0; j < k; j++) {
    if (match[j] >= 0) {
      out.push({ source: oldWords[match[j]], same: true });
      continue;
    }
    out.push({ source: oldWords[nearestOldIndex(match, j, n, k)], same: false });
  }
  return out;
}

function nearestOldIndex(match: readonly number[], j: number, n: number, k: number): number {
  for (let d = 1; d < k; d++) {
    if (j - d >= 0 && match[j - d] >= 0) return Math.min(n - 1, match[j - d] + d);
    if (j + d < k && match[j + d] >= 0) return Math.max(0, match[j + d] - d);
  }
  return k <= 1 ? 0 : Math.min(n - 1, Math.round((j * (n - 1)) / (k - 1)));
}

function inheritFields(first: WordJson | undefined, pick: { source: WordJson | undefined; same: boolean }): WordJson {
  const source = pick.source ?? first;
  const base = { ...(source ?? {}) } as WordJson;
  delete (base as Record<string, unknown>).tokenOrigin;
  if (!pick.same) for (const f of CONFIRMATION_FIELDS) delete (base as Record<string, unknown>)[f];
  return base;
}

export function distributeTokenTimes(templateWords: readonly WordJson[], tokens: readonly string[]): WordJson[] {
  const k = tokens.length;
  if (k === 0) return [];
  const first = templateWords[0];
  const last = templateWords[templateWords.length - 1];
  const s = first && isFiniteNumber(first.start) ? first.start : 0;
  let e = last && isFiniteNumber(last.end) ? last.end : s + DEFAULT_SPAN_SEC;
  // A template that ends before it starts would hand out words running backwards.
  if (e < s) e = s + SMALLEST_SHARE_SEC;
  const spanLength = Math.max(SMALLEST_SHARE_SEC, e - s);
  const origins = inferTokenOrigins(templateWords, tokens);
  const picks = templateForTokens(templateWords, tokens);
  const make = (i: number, start: number, end: number): WordJson => {
    const w = inheritFields(first, picks[i]);
    w.word = tokens[i];
    w.start = start;
    w.end = end;
    const origin = origins[i];
    if (origin !== undefined) w.tokenOrigin = origin;
    return w;
  };
  if (k === 1) return [make(0, s, e)];
  // The span is never shorter than the smallest share, and the tokens never run past it.
  const spanEnd = s + spanLength;
  const evenShare = k * SMALLEST_SHARE_SEC > spanLength ? spanLength / k : undefined;
  let total = 0;
  for (const t of tokens) total += textLength(t);
  const out: WordJson[] = [];
  let t = s;
  for (let i = 0; i < k; i++) {
    const share =
      evenShare ?? Math.max(SMALLEST_SHARE_SEC, total > 0 ? spanLength * (textLength(tokens[i]) / total) : spanLength / k);
    const end = i === k - 1 ? spanEnd : t + share;
    out.push(make(i, t, end));
    t = end;
  }
  return out;
}

export function resolveWordOverlaps(words: WordJson[]): void {
  for (let i = 0; i + 1 < words.length; i++) {
    const a = words[i];
    const b = words[i + 1];
    if (b.start < a.end) {
      const mid = (a.end + b.start) / 2;
      a.end = mid;
      b.start = mid;
    }
    if (!(b.end > b.start)) b.end = b.start + SHORTEST_WORD_SEC;
    if (!(a.end > a.start)) a.end = a.start + SHORTEST_WORD_SEC;
  }
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

function median(values: number[]): number {
  values.sort((x, y) => x - y);
  const mid = values.length >> 1;
  return values.length % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

function localRate(words: readonly WordJson[], index: number): number {
  const rates: number[] = [];
  const lo = Math.max(0, index - NEIGHBOUR_WINDOW);
  const hi = Math.min(words.length - 1, index + NEIGHBOUR_WINDOW);
  for (let i = lo; i <= hi; i++) {
    const d = words[i].end - words[i].start;
    // A duration the repair set to start + 0.04 s reads a hair under it at larger times.
    if (Number.isFinite(d) && d >= SHORTEST_WORD_SEC - DURATION_TOLERANCE_SEC && d <= LONGEST_WORD_SEC + DURATION_TOLERANCE_SEC) {
      rates.push(d / Math.max(1, textLength(String(words[i].word ?? ""))));
    }
  }
  return rates.length ? median(rates) : DEFAULT_RATE_SEC_PER_CHAR;
}

/**
 * Moves implausible durations part of the way toward the local speaking rate.
 * With `shouldPolish`, only the words it accepts move; the rest keep their times
 * apart from invalid-time and overlap repair.
 */
export function polishWordDurations(
  words: readonly WordJson[],
  moveFraction: number = DEFAULT_MOVE_FRACTION,
  shouldPolish?: PolishFilter,
): WordJson[] {
  return runSteps(polishWordDurationsSteps(words, moveFraction, shouldPolish));
}

/** polishWordDurations as steps, each a pass over the words. */
export function* polishWordDurationsSteps(
  words: readonly WordJson[],
  moveFraction: number = DEFAULT_MOVE_FRACTION,
  shouldPolish?: PolishFilter,
): Steps<WordJson[]> {
  if (words.length === 0) return words as WordJson[];
  const out = yield* mapWordsSteps(words, (word) => {
    const w = { ...word };
    if (!isFiniteNumber(w.start)) w.start = 0;
    if (!isFiniteNumber(w.end) || !(w.end > w.start)) w.end = w.start + SHORTEST_WORD_SEC;
    return w;
  });
  yield;
  resolveWordOverlaps(out);
  yield;
  for (let i = 0; i < out.length; i++) {
    const w = out[i];
    if (shouldPolish && !shouldPolish(words[i], i)) continue;
    const d = w.end - w.start;
    const c = Math.max(1, textLength(String(w.word ?? "")));
    const target = clamp(localRate(out, i) * c, SHORTEST_WORD_SEC, LONGEST_WORD_SEC);
    const next = clamp(d + moveFraction * (target - d), SHORTEST_WORD_SEC, LONGEST_WORD_SEC);
    const centre = (w.start + w.end) / 2;
    // Keeping the centre may push an early word below zero; times are never negative.
    let start = Math.max(0, centre - next / 2);
    let end = Math.max(centre + next / 2, start + SHORTEST_WORD_SEC);
    if (shouldPolish) {
      // A word that is being polished must not push into a neighbour that is not:
      // the later overlap repair would cut that neighbour's recognised times.
      if (i > 0 && !shouldPolish(words[i - 1], i - 1)) start = Math.max(start, Math.min(out[i - 1].end, w.start));
      if (i + 1 < out.length && !shouldPolish(words[i + 1], i + 1)) end = Math.min(end, Math.max(out[i + 1].start, w.end));
      if (!(end - start >= SHORTEST_WORD_SEC)) continue;
    }
    w.start = start;
    w.end = end;
  }
  yield;
  resolveWordOverlaps(out);
  // The last word has no later neighbour to cut it: after the repair it is still at least the shortest length.
  const last = out.length - 1;
  if (!shouldPolish || shouldPolish(words[last], last)) {
    const w = out[last];
    if (w.end - w.start < SHORTEST_WORD_SEC) w.end = w.start + SHORTEST_WORD_SEC;
  }
  return out;
}

function roundTime(v: unknown): number {
  if (!isFiniteNumber(v)) return 0;
  // Through the decimal text so that 0.0005-style halves round upward as written.
  return Math.floor(Number((v * 1000).toFixed(6)) + 0.5) / 1000;
}

export function roundWordTimes(words: readonly WordJson[]): WordJson[] {
  return words.map((w) => ({ ...w, start: roundTime(w.start), end: roundTime(w.end) }));
}

export function retimeEditedText(newText: string, oldWords: readonly WordJson[], options: RetimeOptions = {}): WordJson[] {
  const polish = options.polish !== false;
  const override = options.speakerOverride;
  const newTokens = tokenizeText(newText);
  if (newTokens.length === 0) return [];
  const oldTokens = tokenizeText(oldWords.map((w) => String(w.word ?? "")).join(" "));
  const template: WordJson[] = oldWords.length
    ? (oldWords as WordJson[])
    : [{ word: "", start: 0, end: DEFAULT_SPAN_SEC, ...(override ? { speaker: override } : {}) } as WordJson];
  let words = distributeTokenTimes(template, newTokens);
  const changed = newTokens.length !== oldTokens.length || newTokens.some((t, i) => t !== oldTokens[i]);
  if (polish && changed) words = polishWordDurations(words, DEFAULT_MOVE_FRACTION);
  words = roundWordTimes(words);
  if (override) for (const w of words) w.speaker = override;
  return words;
}

export function wordsInTimeRange(words: readonly WordJson[], rangeStart: number, rangeEnd: number): TimeRangeSlice {
  const none: TimeRangeSlice = { words: [], startIndex: 0, endIndex: -1 };
  if (words.length === 0 || !(rangeEnd > rangeStart)) return none;
  let first = -1;
  let last = -1;
  for (let i = 0; i < words.length; i++) {
    const { start, end } = words[i];
    if (typeof start !== "number" || typeof end !== "number") continue;
    if (end > rangeStart && start < rangeEnd) {
      if (first < 0) first = i;
      last = i;
    }
  }
  if (first < 0) return none;
  return { words: words.slice(first, last + 1), startIndex: first, endIndex: last };
}

export function retimeLinesOverRange(
  text: string,
  rangeStart: number,
  rangeEnd: number,
  templateWord?: WordJson,
): WordJson[] {
  const lines = text
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l.length > 0);
  if (lines.length === 0) return [];
  const start = isFiniteNumber(rangeStart) ? rangeStart : 0;
  const spanLength = Math.max(SMALLEST_SHARE_SEC, (isFiniteNumber(rangeEnd) ? rangeEnd : start) - start);
  // A range shorter than the smallest share is widened, so no line ends before it starts.
  const end = Math.max(isFiniteNumber(rangeEnd) ? rangeEnd : start, start + SMALLEST_SHARE_SEC);
  const weights = lines.map((l) => Math.max(1, l.length));
  const total = weights.reduce((x, y) => x + y, 0);
  const evenShare = lines.length * SMALLEST_SHARE_SEC > spanLength ? spanLength / lines.length : undefined;
  const out: WordJson[] = [];
  let t = start;
  lines.forEach((line, i) => {
    const share = evenShare ?? Math.max(SMALLEST_SHARE_SEC, (spanLength * weights[i]) / total);
    const lineEnd = i === lines.length - 1 ? end : t + share;
    const template = { word: "", start: t, end: lineEnd } as WordJson;
    if (templateWord?.speaker !== undefined) template.speaker = templateWord.speaker;
    if (templateWord?.confidence !== undefined) template.confidence = templateWord.confidence;
    if (templateWord?.channel !== undefined) template.channel = templateWord.channel;
    for (const w of distributeTokenTimes([template], tokenizeText(line))) {
      w.tokenOrigin = "user";
      out.push(w);
    }
    t = lineEnd;
  });
  return out;
}
