// Blocks of the view: display paragraphs, editor blocks and their keys, splicing a block's edit,
// splits and merges, and where a time lies in the text.
import { BLOCK_TOLERANCE_SEC, SPEAKER_SPLIT_MARKER } from "./constants";
import { speakerBeforeTime, stripSplitMarker } from "./speakers";
import { joinWordText, tokenizeText, whitespaceTokenSpans, type WordJson } from "./timingDeps";
import type { EditorBlock, ParagraphText, SpeakerParagraph } from "./types";

// Block keys follow a word record, not its times, so an editor survives the retiming of its own
// commit; a splice hands the key of the replaced first word on to its replacement.
const wordKeys = new WeakMap<object, string>();
let nextWordKey = 1;

export function wordKeyOf(word: WordJson): string {
  let k = wordKeys.get(word);
  if (!k) {
    k = `w${nextWordKey++}`;
    wordKeys.set(word, k);
  }
  return k;
}

export function carryWordKey(from: WordJson | undefined, to: WordJson | undefined): void {
  if (from && to && from !== to) wordKeys.set(to, wordKeyOf(from));
}

export function mergeSameSpeakerParagraphs(paragraphs: readonly SpeakerParagraph[]): SpeakerParagraph[] {
  if (paragraphs.length <= 1) return paragraphs as SpeakerParagraph[];
  const out: SpeakerParagraph[] = [];
  for (const p of paragraphs) {
    const last = out[out.length - 1];
    if (last && last.speaker === p.speaker) {
      out[out.length - 1] = { speaker: last.speaker, start: last.start, end: p.end, words: [...last.words, ...p.words] };
    } else out.push(p);
  }
  return out;
}

function isWordVisible(word: WordJson, enabled: ReadonlySet<number> | null | undefined): boolean {
  if (!enabled || typeof word.channel !== "number") return true;
  return enabled.has(word.channel);
}

/**
 * The blocks built for paragraph objects, by paragraph: a paragraph kept from one build to the next
 * (the page keeps those whose words stayed) gives the very same block at the same place, without
 * going through its words again.
 */
export type BlockCache = WeakMap<SpeakerParagraph, { enabled: ReadonlySet<number> | null | undefined; index: number; block: EditorBlock | null }>;

export function buildEditorBlocks(
  paragraphs: readonly SpeakerParagraph[],
  enabled: ReadonlySet<number> | null | undefined,
  cache?: BlockCache,
): EditorBlock[] {
  const blocks: EditorBlock[] = [];
  mergeSameSpeakerParagraphs(paragraphs).forEach((p, index) => {
    const known = cache?.get(p);
    if (known && known.enabled === enabled && known.index === index) {
      if (known.block) blocks.push(known.block);
      return;
    }
    const visibleWords = p.words.filter((w) => isWordVisible(w, enabled));
    if (visibleWords.length === 0) {
      cache?.set(p, { enabled, index, block: null });
      return;
    }
    const block: EditorBlock = {
      speaker: p.speaker,
      visibleWords,
      rowStart: Number.isFinite(visibleWords[0].start) ? visibleWords[0].start : p.start,
      rowEnd: Number.isFinite(visibleWords[visibleWords.length - 1].end) ? visibleWords[visibleWords.length - 1].end : p.end,
      paragraphStartSec: p.start,
      refKey: `${index}-${wordKeyOf(visibleWords[0])}`,
    };
    cache?.set(p, { enabled, index, block });
    blocks.push(block);
  });
  return blocks;
}

/**
 * `next` with every block that equals one of `prev` (same key, label, times and the very same word
 * records) replaced by that earlier object, so that only blocks whose words changed draw again.
 */
export function reuseUnchangedBlocks(prev: readonly EditorBlock[], next: EditorBlock[]): EditorBlock[] {
  if (prev.length === 0) return next;
  const byKey = new Map(prev.map((b) => [b.refKey, b]));
  return next.map((b) => {
    const o = byKey.get(b.refKey);
    if (o === b) return o;
    if (
      !o || o.speaker !== b.speaker || o.rowStart !== b.rowStart || o.rowEnd !== b.rowEnd ||
      o.paragraphStartSec !== b.paragraphStartSec || o.visibleWords.length !== b.visibleWords.length
    )
      return b;
    for (let i = 0; i < b.visibleWords.length; i++) if (o.visibleWords[i] !== b.visibleWords[i]) return b;
    return o;
  });
}

/** Where a list of word records differs from an earlier one: the records from `from` up to `oldTo` gave way to those up to `nextTo`. */
export interface ChangedRun {
  from: number;
  oldTo: number;
  nextTo: number;
}

// The lists an edit made, with the list each was made from and where they differ: what derives
// from the words then looks only there, not through the whole list for the place.
const knownRuns = new WeakMap<readonly WordJson[], { base: readonly WordJson[]; run: ChangedRun }>();

/** Records that `next` is `base` with only the records of `run` replaced (those before and after it are the very same). */
export function noteChangedRun(base: readonly WordJson[], next: readonly WordJson[], run: ChangedRun): void {
  if (base !== next) knownRuns.set(next, { base, run });
}

/** The run noted for `next` when it was made from `base`; none when it was made otherwise. */
export function knownChangedRun(base: readonly WordJson[], next: readonly WordJson[]): ChangedRun | null {
  const known = knownRuns.get(next);
  return known && known.base === base ? known.run : null;
}

/**
 * The whole list with a block's visible records replaced by `next`: exactly those records go
 * (by identity, wherever they lie), the new words go where the first of them was, and words of
 * hidden channels between them stay. None when the block's first word is no longer in the list.
 * The list made notes where it differs from `all` (knownChangedRun).
 */
export function spliceWords(all: readonly WordJson[], visible: readonly WordJson[], next: readonly WordJson[]): WordJson[] | null {
  if (visible.length === 0) return null;
  const at = all.indexOf(visible[0]);
  if (at < 0) return null;
  carryWordKey(visible[0], next[0]);
  // Most often the block's records lie side by side (no hidden channel between them): the list is
  // the part before them, the new words and the part after them. A list holds each record once.
  let contiguous = at + visible.length <= all.length;
  for (let k = 1; contiguous && k < visible.length; k++) contiguous = all[at + k] === visible[k];
  if (contiguous) {
    const out = all.slice(0, at).concat(next, all.slice(at + visible.length));
    noteChangedRun(all, out, { from: at, oldTo: at + visible.length, nextTo: at + next.length });
    return out;
  }
  const gone = new Set<WordJson>(visible);
  const out: WordJson[] = [];
  let first = at;
  let last = at;
  for (let i = 0; i < all.length; i++) {
    if (i === at) out.push(...next);
    if (!gone.has(all[i])) out.push(all[i]);
    else {
      first = Math.min(first, i);
      last = i;
    }
  }
  const oldTo = last + 1;
  noteChangedRun(all, out, { from: first, oldTo, nextTo: out.length - (all.length - oldTo) });
  return out;
}

export function blockContainsTime(block: EditorBlock, t: number): boolean {
  return block.rowStart - BLOCK_TOLERANCE_SEC <= t && t <= block.rowEnd + BLOCK_TOLERANCE_SEC;
}

export function blockIndexAtTime(blocks: readonly EditorBlock[], t: number): number {
  if (blocks.length === 0 || !Number.isFinite(t)) return 0;
  const i = blocks.findIndex((b) => blockContainsTime(b, t));
  if (i >= 0) return i;
  for (let k = blocks.length - 1; k >= 0; k--) if (blocks[k].rowStart <= t + BLOCK_TOLERANCE_SEC) return k;
  return 0;
}

/** Where time t lies in a block's text, by word position, in pixels below the block's top. */
export function offsetInBlock(
  el: HTMLElement,
  words: readonly WordJson[],
  t: number,
  rowStart: number,
  rowEnd: number,
): number {
  const top = el.getBoundingClientRect().top;
  const h = Math.max(1, el.getBoundingClientRect().height);
  const active = el.querySelector<HTMLElement>('[data-proofreader-active-word="1"]');
  if (active) {
    const r = active.getBoundingClientRect();
    return Math.min(h, Math.max(0, r.top + r.height / 2 - top));
  }
  const area = el.querySelector<HTMLElement>(".lex-segment-ce");
  const m = area ? area.getBoundingClientRect().top - top : 0;
  const f = area ? Math.max(12, area.getBoundingClientRect().height) : h;
  const frac = textFraction(words, t, rowStart, rowEnd);
  return frac === null ? h / 2 : m + f * frac;
}

/** The fraction (0..1) of a block's text area at which time t lies; none when it cannot tell. */
export function textFraction(words: readonly WordJson[], t: number, rowStart: number, rowEnd: number): number | null {
  const n = words.length;
  if (n > 0 && Number.isFinite(t)) {
    let x = rowStart;
    let S = 0;
    let y = rowEnd;
    let T = 1;
    for (let k = 0; k < n; k++) {
      const w = words[k];
      if (!Number.isFinite(w.start) || !Number.isFinite(w.end)) continue;
      if (w.start <= t && t < w.end) return (k + (t - w.start) / Math.max(1e-6, w.end - w.start)) / n;
      if (w.end <= t) { x = w.end; S = (k + 1) / n; }
      else if (w.start > t && w.start < y) { y = w.start; T = k / n; break; }
    }
    const firstStart = Number.isFinite(words[0].start) ? words[0].start : rowStart;
    if (t < firstStart) {
      const r = Math.min(1, Math.max(0, (t - rowStart) / Math.max(1e-6, firstStart - rowStart)));
      return r * S;
    }
    const u = y > x ? y : rowEnd;
    if (x <= t && t <= u && u > x) return S + ((t - x) / (u - x)) * (T - S);
  }
  if (rowEnd > rowStart + 1e-6) return Math.min(1, Math.max(0, (t - rowStart) / (rowEnd - rowStart)));
  return null;
}

type CaretPosition = { run: number; offset: number } | null;

export function caretToWordPosition(bodyText: string, caret: number, tokenCount: number): CaretPosition {
  const spans = whitespaceTokenSpans(bodyText);
  if (spans.length === 0 || spans.length !== tokenCount) return null;
  const c = Math.min(bodyText.length, Math.max(0, caret));
  if (c > spans[spans.length - 1].end) return null;
  for (let i = 0; i < spans.length; i++) {
    const s = spans[i];
    if (c <= s.start) return { run: i, offset: 0 };
    if (c < s.end) return { run: i, offset: c - s.start };
    if (c === s.end) return i === spans.length - 1 ? null : { run: i + 1, offset: 0 };
  }
  return null;
}

/** A speaker text that shows as `label` but differs from `avoid` (the head's raw speaker text). */
function markedSpeaker(label: string, avoid: string | undefined): string {
  let s = label + SPEAKER_SPLIT_MARKER;
  while (s === avoid) s += SPEAKER_SPLIT_MARKER;
  return s;
}

/**
 * Splits a block's words at the caret into a head that keeps its speakers and a tail given to
 * `tailSpeaker`. Words that are not cut keep their records' fields and times; a word cut in two
 * shares its span between the pieces by length. None when the caret gives no split.
 */
export function splitBlockAtCaret(
  visible: readonly WordJson[],
  bodyText: string,
  caret: number,
  tailSpeaker: string,
): WordJson[] | null {
  const tokens = tokenizeText(bodyText);
  if (tokens.length === 0 || visible.length === 0) return null;
  const pos = caretToWordPosition(bodyText, caret, tokens.length);
  if (!pos) return null;
  // The text may differ from the words when the editor holds an edit not yet committed.
  const same = tokens.length === visible.length && tokens.every((t, i) => t === visible[i].word);
  const sources = same ? [...visible] : tokens.map((_, i) => visible[Math.min(i, visible.length - 1)]);
  const out: WordJson[] = [];
  let cut = -1;
  tokens.forEach((tok, i) => {
    const src = sources[i];
    const piece = (word: string, start: number, end: number, origin = src.tokenOrigin): WordJson => {
      const w: WordJson = { ...src, word, start, end };
      if (origin) w.tokenOrigin = origin;
      else delete w.tokenOrigin;
      return w;
    };
    if (i === pos.run && pos.offset > 0 && pos.offset < tok.length) {
      const mid = src.start + ((src.end - src.start) * pos.offset) / tok.length;
      out.push(piece(tok.slice(0, pos.offset), src.start, mid));
      cut = out.length;
      out.push(piece(tok.slice(pos.offset), mid, src.end));
      return;
    }
    if (i === pos.run) cut = pos.offset === 0 ? out.length : out.length + 1;
    out.push(same ? piece(tok, src.start, src.end) : piece(tok, src.start, src.end, "user"));
  });
  if (!same) retimeEvenly(out, visible);
  if (cut < 0 || cut >= out.length) return null;
  const head = out[cut - 1];
  const tailLabel = stripSplitMarker(tailSpeaker) || tailSpeaker;
  const tailText =
    head && stripSplitMarker(head.speaker) === tailLabel ? markedSpeaker(tailLabel, head.speaker) : tailLabel;
  for (let i = cut; i < out.length; i++) out[i] = { ...out[i], speaker: tailText };
  return out;
}

/** Spreads words over the span of `over` by text length (an edit not yet committed has no times). */
function retimeEvenly(words: WordJson[], over: readonly WordJson[]): void {
  const s = over[0].start;
  const e = over[over.length - 1].end;
  const total = words.reduce((a, w) => a + w.word.length, 0) || 1;
  let t = s;
  words.forEach((w, i) => {
    const end = i === words.length - 1 ? e : t + ((e - s) * w.word.length) / total;
    words[i] = { ...w, start: t, end };
    t = end;
  });
}

export function enterSplit(
  blocks: readonly EditorBlock[],
  paragraphs: readonly SpeakerParagraph[],
  all: readonly WordJson[],
  blockIndex: number,
  payload: { bodyText: string; caretCharOffset: number },
): WordJson[] | null {
  const block = blocks[blockIndex];
  if (!block) return null;
  const tail = speakerBeforeTime(paragraphs, block.rowStart);
  const next = splitBlockAtCaret(block.visibleWords, payload.bodyText, payload.caretCharOffset, tail);
  if (!next || next.length === 0) return null;
  return spliceWords(all, block.visibleWords, next);
}

const paragraphText = (p: SpeakerParagraph & { text?: string }) =>
  p.words.length ? joinWordText(p.words) : (p.text ?? "");

const asText = (p: SpeakerParagraph): ParagraphText => ({ speaker: p.speaker, start: p.start, end: p.end, text: paragraphText(p) });

export function splitParagraphAtTime(paragraphs: readonly SpeakerParagraph[], t: number): ParagraphText[] | null {
  const i = paragraphs.findIndex((p) => p.start < t && t < p.end);
  if (i < 0) return null;
  const p = paragraphs[i];
  if (t - p.start < 0.1 || p.end - t < 0.1) return null;
  const out = paragraphs.map(asText);
  out.splice(
    i,
    1,
    { speaker: p.speaker, start: p.start, end: t, text: joinWordText(p.words.filter((w) => w.start < t)) },
    { speaker: p.speaker, start: t, end: p.end, text: joinWordText(p.words.filter((w) => w.start >= t)) },
  );
  return out;
}

export function mergeParagraphWithNext(paragraphs: readonly SpeakerParagraph[], start: number): ParagraphText[] | null {
  const i = paragraphs.findIndex((p) => p.start === start);
  if (i < 0 || i === paragraphs.length - 1) return null;
  const a = paragraphs[i];
  const b = paragraphs[i + 1];
  if (a.speaker !== b.speaker) return null;
  const out = paragraphs.map(asText);
  out.splice(i, 2, { speaker: a.speaker, start: a.start, end: b.end, text: joinWordText([...a.words, ...b.words]) });
  return out;
}
