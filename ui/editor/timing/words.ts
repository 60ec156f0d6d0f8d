// The word record as the editor holds it, and the character classes its text rules use.
import type { WordJson } from "../../api/records";

/** One transcript word; times in seconds, text lengths in UTF-16 code units. */
export type { WordJson };

export type TokenOrigin = "whisperx" | "llm" | "user";

export function isKnownTokenOrigin(value: unknown): value is TokenOrigin {
  return value === "whisperx" || value === "llm" || value === "user";
}

/** The split marker a speaker text may carry; ignored when texts are compared. */
export const ZERO_WIDTH_SPACE = "\u200B";

// Deliberately listed rather than taken from \s: U+200B must stay part of a word,
// and the set must not drift with the engine's idea of white space.
const WHITESPACE_CODES = new Set<number>([
  0x20, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0xa0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
  0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000, 0xfeff,
]);

export function isWhitespaceCode(code: number): boolean {
  return WHITESPACE_CODES.has(code);
}

/** Removes white space at both ends (the editor's own set, not the engine's). */
export function trimWhitespace(text: string): string {
  const n = text.length;
  if (n === 0 || (!isWhitespaceCode(text.charCodeAt(0)) && !isWhitespaceCode(text.charCodeAt(n - 1)))) return text;
  let a = 0;
  let b = text.length;
  while (a < b && isWhitespaceCode(text.charCodeAt(a))) a++;
  while (b > a && isWhitespaceCode(text.charCodeAt(b - 1))) b--;
  return text.slice(a, b);
}

/** The form in which word texts are compared: no U+200B, no surrounding blanks. */
export function normalizeWordText(text: unknown): string {
  const s = typeof text === "string" ? text : String(text ?? "");
  // Most stored words need no change; a save compares every word twice.
  const bare = s.indexOf(ZERO_WIDTH_SPACE) < 0 ? s : s.split(ZERO_WIDTH_SPACE).join("");
  return trimWhitespace(bare);
}

export function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/** Words handled per step where a save's steps go through every word of a long list. */
export const WORD_SLICE = 20_000;

/**
 * `words.map(each)` a slice of WORD_SLICE words per step: a save's passes over a long transcript
 * would otherwise hold the page for as long as each whole pass takes.
 */
export function* mapWordsSteps<T>(words: readonly WordJson[], each: (w: WordJson, i: number) => T): Generator<void, T[], void> {
  const out = new Array<T>(words.length);
  for (let i = 0; i < words.length; i++) {
    if (i > 0 && i % WORD_SLICE === 0) yield;
    out[i] = each(words[i], i);
  }
  return out;
}
