// New word records laid over the time span of the words they replace, in proportion to their length.
import type { WordJson } from "../api/types";

const kMinWordSec = 0.05;
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

type Origin = WordJson["tokenOrigin"];

function originFor(oldWords: WordJson[], tokens: string[], i: number): Origin {
  // Same count: a token that kept its text keeps the old word's origin; everything else is the user's.
  if (oldWords.length === tokens.length && (oldWords[i].word ?? "").trim() === tokens[i]) return oldWords[i].tokenOrigin;
  return "user";
}

export function distributeTokenTimes(oldWords: WordJson[], tokens: string[]): WordJson[] {
  const first = oldWords[0];
  const last = oldWords[oldWords.length - 1];
  const start = first && finite(first.start) ? first.start : 0;
  let end = last && finite(last.end) ? last.end : start + 0.35;
  end = Math.max(end, start + kMinWordSec);
  const span = end - start;
  const total = tokens.reduce((n, t) => n + t.length, 0);
  const shares = tokens.map((t) => (total === 0 ? span / tokens.length : Math.max(kMinWordSec, (span * t.length) / total)));
  const out: WordJson[] = [];
  let cursor = start;
  tokens.forEach((token, i) => {
    const template: Partial<WordJson> = { ...(first ?? {}) };
    delete template.tokenOrigin;
    const s = cursor;
    const e = i === tokens.length - 1 ? end : Math.min(end, cursor + shares[i]);
    cursor = e;
    const word: WordJson = { ...template, word: token, start: Math.round(s * 1000) / 1000, end: Math.round(e * 1000) / 1000 };
    const origin = originFor(oldWords, tokens, i);
    if (origin) word.tokenOrigin = origin;
    out.push(word);
  });
  return out;
}
