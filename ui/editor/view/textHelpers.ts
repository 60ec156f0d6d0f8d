// Paragraph text helpers: words to text runs and back, caret offsets, word looks. Run inside an
// editor read or update.
import {
  $createParagraphNode,
  $createTextNode,
  $getRoot,
  $getSelection,
  $isElementNode,
  $isParagraphNode,
  $isRangeSelection,
  $isTextNode,
  type ParagraphNode,
  type TextNode,
} from "lexical";
import { whitespaceTokenSpans, type WordJson } from "./timingDeps";
import type { TimeSelection } from "./types";

export function $buildParagraphFromWords(words: readonly WordJson[]): void {
  const root = $getRoot();
  root.clear();
  const p = $createParagraphNode();
  words.forEach((w, i) => {
    const t = $createTextNode(i < words.length - 1 ? `${w.word} ` : w.word);
    t.toggleUnmergeable();
    p.append(t);
  });
  root.append(p);
}

export function $setParagraphText(text: string): void {
  const root = $getRoot();
  root.clear();
  const p = $createParagraphNode();
  if (text) p.append($createTextNode(text));
  root.append(p);
}

function $firstParagraph(): ParagraphNode | null {
  const first = $getRoot().getFirstChild();
  return $isParagraphNode(first) ? first : null;
}

export function $paragraphBodyText(): string {
  const p = $firstParagraph();
  return p ? p.getTextContent() : $getRoot().getTextContent();
}

export function $ensureParagraphMatchesWords(words: readonly WordJson[]): boolean {
  const p = $firstParagraph();
  if (p && words.length > 0 && whitespaceTokenSpans(p.getTextContent()).length === words.length) return false;
  $buildParagraphFromWords(words);
  return true;
}

/** The text runs of the first paragraph, in order. */
export function $paragraphRuns(): TextNode[] {
  const p = $firstParagraph();
  return p ? p.getChildren().filter($isTextNode) : [];
}

function $anchorOffset(collapsedOnly: boolean): number | null {
  const p = $firstParagraph();
  const sel = $getSelection();
  if (!p || !$isRangeSelection(sel)) return collapsedOnly ? null : 0;
  if (collapsedOnly && !sel.isCollapsed()) return null;
  const anchor = sel.anchor.getNode();
  if (anchor.is(p)) {
    // An element anchor counts children; turn it into characters of the runs before it.
    let sum = 0;
    p.getChildren().slice(0, sel.anchor.offset).forEach((c) => { if ($isTextNode(c)) sum += c.getTextContentSize(); });
    return sum;
  }
  let sum = 0;
  for (const run of p.getChildren()) {
    if (!$isTextNode(run)) continue;
    if (run.is(anchor)) return sum + sel.anchor.offset;
    sum += run.getTextContentSize();
  }
  return collapsedOnly ? null : sum;
}

export function $caretOffsetInParagraph(): number {
  return $anchorOffset(false) ?? 0;
}

export function $collapsedCaretOffset(): number | null {
  return $anchorOffset(true);
}

/** Puts a collapsed caret at a character offset of the paragraph's runs. */
export function $placeCaretAt(offset: number): void {
  const p = $firstParagraph();
  if (!p) return;
  let left = Math.max(0, offset);
  const runs = p.getChildren().filter($isTextNode);
  for (const run of runs) {
    const n = run.getTextContentSize();
    if (left <= n) { run.select(left, left); return; }
    left -= n;
  }
  const last = runs[runs.length - 1];
  if (last) last.select(last.getTextContentSize(), last.getTextContentSize());
  else if ($isElementNode(p)) p.select(0, 0);
}

export function wordIndexAtCharOffset(text: string, offset: number): number {
  const spans = whitespaceTokenSpans(text);
  for (let i = 0; i < spans.length; i++) {
    if (spans[i].start <= offset && offset < spans[i].end) return i;
    if (offset === spans[i].end && i < spans.length - 1) return i + 1;
  }
  if (spans.length && offset >= spans[spans.length - 1].end) return spans.length - 1;
  return 0;
}

export function wordTimeRangeAt(index: number, words: readonly WordJson[]): { start: number; end: number } | null {
  const w = words[index];
  if (!w || !Number.isFinite(w.start) || !Number.isFinite(w.end)) return null;
  return { start: w.start, end: w.end };
}

export function wordOverlapsSelection(word: WordJson, selection: TimeSelection | null | undefined): boolean {
  if (!selection) return false;
  const s = Math.max(0, selection.start);
  const e = Math.max(0, selection.end);
  if (!(e > s)) return false;
  return !(word.end <= s || word.start >= e);
}

export interface WordStates {
  active: boolean;
  flashing: boolean;
  hasTextSelection: boolean;
  jumpOrigin: boolean;
  heard: boolean;
  selected: boolean;
}

export function wordDecorationStyle(st: WordStates): string {
  if (st.active && st.flashing)
    return "background-color: rgba(252,211,77,0.4); color: rgb(254,252,232); box-shadow: 0 0 20px rgba(56,189,248,0.42);";
  if (st.active && !st.hasTextSelection)
    return "background-color: rgba(251,191,36,0.32); color: rgb(255,251,235); font-weight: 600;";
  if (st.jumpOrigin)
    return "background-color: rgba(167,139,250,0.18); color: rgb(221,214,254); text-decoration: underline dashed rgba(167,139,250,0.9) 1px;";
  if (st.heard) return "color: rgb(52,211,153);";
  if (st.selected) return "background-color: rgba(14,165,233,0.2); color: rgb(224,242,254);";
  return "color: rgb(229,231,235);";
}

export function isWordActive(w: WordJson, t: number): boolean {
  return Number.isFinite(t) && w.start <= t && t < w.end;
}
