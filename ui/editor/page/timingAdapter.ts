// Stand-ins for the editor's retiming and format helpers that the page calls, until the editor's own
// timing library is merged; the names and results match what that library offers.
import type { PageWord } from "./types";

const MIN_DUR = 0.04;
const MAX_DUR = 3.5;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function resolveWordOverlaps(words: PageWord[]): void {
  for (let i = 0; i + 1 < words.length; i++) {
    const a = words[i];
    const b = words[i + 1];
    if (b.start < a.end) {
      const m = (a.end + b.start) / 2;
      a.end = m;
      b.start = m;
    }
    if (!(b.end > b.start)) b.end = b.start + MIN_DUR;
    if (!(a.end > a.start)) a.end = a.start + MIN_DUR;
  }
}

function median(values: number[]): number {
  const s = [...values].sort((x, y) => x - y);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

export function polishWordDurations(words: PageWord[], moveFraction = 0.12): PageWord[] {
  if (words.length === 0) return words;
  const out = words.map((w) => {
    const start = Number.isFinite(w.start) ? w.start : 0;
    let end = Number.isFinite(w.end) ? w.end : start + MIN_DUR;
    if (!(end > start)) end = start + MIN_DUR;
    return { ...w, start, end };
  });
  resolveWordOverlaps(out);
  for (let i = 0; i < out.length; i++) {
    const w = out[i];
    const d = w.end - w.start;
    const c = Math.max(1, (w.word ?? "").length);
    const rates: number[] = [];
    for (let j = Math.max(0, i - 5); j <= Math.min(out.length - 1, i + 5); j++) {
      const dj = out[j].end - out[j].start;
      if (Number.isFinite(dj) && dj >= MIN_DUR && dj <= MAX_DUR) rates.push(dj / Math.max(1, (out[j].word ?? "").length));
    }
    const r = rates.length ? median(rates) : 0.08;
    const target = clamp(r * c, MIN_DUR, MAX_DUR);
    const next = clamp(d + moveFraction * (target - d), MIN_DUR, MAX_DUR);
    const centre = (w.start + w.end) / 2;
    w.start = centre - next / 2;
    w.end = centre + next / 2;
  }
  resolveWordOverlaps(out);
  return out;
}

const fourDecimals = (v: unknown) => (typeof v === "number" ? v.toFixed(4) : "NaN");
export const originMatchKey = (w: PageWord) => `${w.word}\t${fourDecimals(w.start)}\t${fourDecimals(w.end)}`;

export function mergeTokenOrigins(lastSaved: PageWord[] | null | undefined, toSave: PageWord[]): PageWord[] {
  if (!lastSaved || lastSaved.length === 0) return toSave;
  const queues = new Map<string, PageWord[]>();
  for (const w of lastSaved) {
    const k = originMatchKey(w);
    const q = queues.get(k);
    if (q) q.push(w);
    else queues.set(k, [w]);
  }
  return toSave.map((w) => {
    const matched = queues.get(originMatchKey(w))?.shift();
    if (!matched) return { ...w, tokenOrigin: "user" };
    const origin = w.tokenOrigin ?? matched.tokenOrigin;
    return origin === "whisperx" || origin === "llm" || origin === "user" ? { ...w, tokenOrigin: origin } : { ...w };
  });
}

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

export function formatTimecode(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "00:00:00.000";
  const ms = Math.floor(seconds * 1000 + 1e-6);
  const h = Math.floor(ms / 3_600_000);
  const m = Math.floor((ms % 3_600_000) / 60_000);
  const s = Math.floor((ms % 60_000) / 1000);
  return `${pad(h)}:${pad(m)}:${pad(s)}.${pad(ms % 1000, 3)}`;
}

export function displaySpeakerLabel(speaker: string | null | undefined): string {
  const text = (speaker ?? "").replace(/\u200B/g, "").trim();
  return text || "SPEAKER";
}
