// The few timing, colour and format helpers the view calls, behind one module so that the view
// has a single place to import them from. These are small stand-ins for the editor timing
// library until that library is merged; they keep its names and signatures.

export type TokenOrigin = "whisperx" | "llm" | "user";

export interface WordJson {
  word: string;
  start: number;
  end: number;
  speaker?: string;
  confidence?: number;
  punctuation?: string;
  isFiller?: boolean;
  isCorrected?: boolean;
  verified?: boolean;
  confirmed?: boolean;
  confirmedAt?: string;
  confirmedAs?: "auto" | "manual" | "edited";
  channel?: number;
  tokenOrigin?: TokenOrigin;
}

const WS = "\\s\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff";
const WS_RUN = new RegExp(`[${WS}]+`, "g");
const NON_WS_RUN = new RegExp(`[^${WS}]+`, "g");

export function tokenizeText(text: string): string[] {
  return text.replace(WS_RUN, " ").trim().split(" ").filter((t) => t.length > 0);
}

export function whitespaceTokenSpans(text: string): { start: number; end: number }[] {
  const out: { start: number; end: number }[] = [];
  for (const m of text.matchAll(NON_WS_RUN)) out.push({ start: m.index!, end: m.index! + m[0].length });
  return out;
}

export function joinWordText(words: readonly { word: string }[]): string {
  return words.map((w) => w.word).join(" ");
}

const norm = (s: string) => s.replace(/\u200B/g, "").trim();

function origins(old: readonly WordJson[], tokens: string[]): (TokenOrigin | undefined)[] {
  if (old.length === 0) return tokens.map(() => "user");
  if (old.length === tokens.length)
    return tokens.map((t, i) => (norm(old[i].word) === norm(t) ? old[i].tokenOrigin : "user"));
  return tokens.map(() => "user");
}

export function distributeTokenTimes(template: readonly WordJson[], tokens: string[]): WordJson[] {
  if (tokens.length === 0) return [];
  const first = template[0];
  const s = first && Number.isFinite(first.start) ? first.start : 0;
  const last = template[template.length - 1];
  const e = last && Number.isFinite(last.end) ? last.end : s + 0.35;
  const span = Math.max(0.05, e - s);
  const total = tokens.reduce((a, t) => a + t.length, 0) || 1;
  const org = origins(template, tokens);
  let t = s;
  return tokens.map((tok, i) => {
    const { tokenOrigin: _drop, ...base } = (first ?? {}) as WordJson;
    const dur = tokens.length === 1 ? e - s : Math.max(0.05, span * (tok.length / total));
    const start = t;
    const end = i === tokens.length - 1 ? e : t + dur;
    t = end;
    const w: WordJson = { ...base, word: tok, start, end };
    if (org[i]) w.tokenOrigin = org[i];
    return w;
  });
}

export function retimeEditedText(
  text: string,
  oldWords: readonly WordJson[],
  opts: { polish?: boolean; speakerOverride?: string } = {},
): WordJson[] {
  const tokens = tokenizeText(text);
  if (tokens.length === 0) return [];
  const template: WordJson[] = oldWords.length
    ? [...oldWords]
    : [{ word: "", start: 0, end: 0.35, speaker: opts.speakerOverride }];
  const round = (v: number) => (Number.isFinite(v) ? Math.round(v * 1000 + 1e-9) / 1000 : 0);
  return distributeTokenTimes(template, tokens).map((w) => ({
    ...w,
    start: round(w.start),
    end: round(w.end),
    ...(opts.speakerOverride ? { speaker: opts.speakerOverride } : {}),
  }));
}

export const CHANNEL_COLORS = ["#3b82f6", "#10b981", "#f59e0b", "#ef4444"];

export function channelColor(channel: number): string {
  const i = Math.min(3, Math.max(0, Math.floor(Number.isFinite(channel) ? channel : 0)));
  return CHANNEL_COLORS[i];
}

export function singleChannelOf(words: readonly WordJson[]): number | null {
  if (words.length === 0 || typeof words[0].channel !== "number") return null;
  const c = words[0].channel;
  return words.every((w) => w.channel === c) ? c : null;
}

export function dominantChannelOf(words: readonly WordJson[]): number | null {
  const counts = new Map<number, number>();
  for (const w of words) if (typeof w.channel === "number") counts.set(w.channel, (counts.get(w.channel) ?? 0) + 1);
  let best: number | null = null;
  let n = 0;
  for (const [c, k] of counts) if (k > n) [best, n] = [c, k];
  return best;
}

export function formatGutterTime(seconds: number): string {
  const s = Math.max(0, seconds);
  return `${Math.floor(s / 60)}:${String(Math.floor(s % 60)).padStart(2, "0")}`;
}
