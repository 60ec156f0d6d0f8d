// The page's many-word operations: paragraph splits and merges, speaker renames, confirmation and Q&A.
import type { WordJson } from "../../api/types";
import { retimeLinesOverRange, wordsInTimeRange } from "../timing";
import { PARAGRAPH_MARK } from "./constants";
import type { TimeRange } from "./playhead";
import type { ChannelRow } from "./smartChannels";
import { clampWordTimes } from "../page/words";
import { overlapsRange, wordEnd, wordStart } from "./words";

export interface SpeakerParagraph {
  speaker: string;
  words: WordJson[];
  start: number;
  end: number;
}

export interface ParagraphSpan {
  speaker: string;
  start: number;
  end: number;
  text: string;
}

/** The split marker goes on the first word of the paragraph at or after t, when t is well inside it. */
export function splitParagraphAt(words: WordJson[], paragraphs: SpeakerParagraph[], t: number): WordJson[] | null {
  const p = paragraphs.find((q) => q.start < t && t < q.end);
  if (!p || t - p.start < 0.1 || p.end - t < 0.1) return null;
  const target = p.words.find((w) => w.start >= t);
  if (!target) return null;
  const i = words.indexOf(target);
  if (i < 0) return null;
  const next = [...words];
  next[i] = { ...target, speaker: `${target.speaker ?? ""}${PARAGRAPH_MARK}` };
  return next;
}

const paragraphText = (p: SpeakerParagraph) => p.words.map((w) => w.word).join(" ");

export function mergeParagraphSpans(paragraphs: SpeakerParagraph[], s: number): ParagraphSpan[] | null {
  const i = paragraphs.findIndex((p) => p.start === s);
  if (i < 0 || i === paragraphs.length - 1 || paragraphs[i + 1].speaker !== paragraphs[i].speaker) return null;
  const spans: ParagraphSpan[] = [];
  for (let k = 0; k < paragraphs.length; k++) {
    const p = paragraphs[k];
    if (k === i) {
      const q = paragraphs[k + 1];
      spans.push({ speaker: p.speaker, start: p.start, end: q.end, text: `${paragraphText(p)} ${paragraphText(q)}` });
      k++;
    } else spans.push({ speaker: p.speaker, start: p.start, end: p.end, text: paragraphText(p) });
  }
  return spans;
}

export function applySpeakerParagraphs(words: WordJson[], list: ParagraphSpan[]): WordJson[] {
  if (list.length === 0) return words;
  let c = 0;
  return words.map((w) => {
    const m = (wordStart(w) + wordEnd(w)) / 2;
    while (c < list.length - 1 && m >= list[c].end) c++;
    const p = list[c];
    if (!(p.start <= m && m <= p.end)) return w;
    const name = p.speaker ?? "";
    const marked = c > 0 && (list[c - 1].speaker ?? "") === name;
    return { ...w, speaker: marked ? `${name}${PARAGRAPH_MARK}` : name };
  });
}

export interface RenameRequest {
  newLabel: string;
  scope: string;
  channelIndex?: number | null;
  originalLabel?: string;
  globalWordIndices?: number[];
}

export function renameSpeaker(
  words: WordJson[],
  channels: ChannelRow[],
  req: RenameRequest,
): { words: WordJson[]; channels: ChannelRow[] | null } | null {
  const label = req.newLabel.trim();
  if (!label) return null;
  if (req.scope === "segment") {
    if (!req.globalWordIndices?.length) return null;
    const next = [...words];
    for (const i of req.globalWordIndices) if (Number.isInteger(i) && i >= 0 && i < next.length) next[i] = { ...next[i], speaker: label };
    return { words: next, channels: null };
  }
  const orig = (req.originalLabel ?? "").trim();
  if (!orig) return null;
  const next = words.map((w) => ((w.speaker ?? "").trim() === orig ? { ...w, speaker: label } : w));
  const nextChannels = channels.length ? channels.map((c) => ((c.label ?? "").trim() === orig ? { ...c, label } : c)) : null;
  return { words: next, channels: nextChannels };
}

/** Words of channels whose label changed to a non-empty text take it as speaker; null when none changed. */
export function propagateChannelLabels(words: WordJson[], before: ChannelRow[], after: ChannelRow[]): WordJson[] | null {
  const changed = new Map<number, string>();
  for (const c of after) {
    const old = before.find((b) => b.index === c.index);
    const l = c.label ?? "";
    if (l.trim() && l !== (old?.label ?? "")) changed.set(c.index, l);
  }
  let any = false;
  const next = words.map((w) => {
    const l = typeof w.channel === "number" ? changed.get(w.channel) : undefined;
    if (l === undefined || w.speaker === l) return w;
    any = true;
    return { ...w, speaker: l };
  });
  return any ? next : null;
}

/** Default channel labels replaced by the suggested speaker names; null when nothing changes. */
export function autoNameChannels(channels: ChannelRow[], suggestions: Record<number, string | undefined>): ChannelRow[] | null {
  let any = false;
  const next = channels.map((c) => {
    const l = (c.label ?? "").trim();
    if (l !== "" && l !== `Channel ${c.index + 1}`) return c;
    const s = (suggestions[c.index] ?? "").trim();
    if (!s || s === l) return c;
    any = true;
    return { ...c, label: s };
  });
  return any ? next : null;
}

export function confirmWordsInRange(words: WordJson[], r: TimeRange | null, now = new Date()): WordJson[] | null {
  if (!r || !(r.end > r.start) || words.length === 0) return null;
  const at = now.toISOString();
  return words.map((w) => (overlapsRange(w, r) ? { ...w, confirmed: true, confirmedAt: at, confirmedAs: "manual" } : w));
}

export function removeProofInRange(words: WordJson[], r: TimeRange): WordJson[] {
  return words.map((w) => {
    if (!w.confirmed || !overlapsRange(w, r)) return w;
    const { confirmedAt: _a, confirmedAs: _b, ...rest } = w;
    return { ...rest, confirmed: false } as WordJson;
  });
}

export function renameSpeakerInRange(words: WordJson[], r: TimeRange, label: string): WordJson[] | null {
  const l = label.trim();
  if (!l) return null;
  return words.map((w) => (overlapsRange(w, r) ? { ...w, speaker: l } : w));
}

export interface QaServices {
  formatAsQa: (text: string, transcriptId: string | null) => Promise<string>;
  getWords: () => WordJson[];
  saveWords: (words: WordJson[]) => Promise<unknown>;
  copyText: (text: string) => Promise<void>;
  alert: (message: string) => void;
  transcriptId: () => string | null;
  retimeLines?: typeof retimeLinesOverRange;
}

const qaText = (words: WordJson[]) =>
  words
    .map((w) => (typeof w.word === "string" ? w.word : ""))
    .join(" ")
    .trim();

const failureText = (e: unknown, fallback: string) => (e instanceof Error && e.message ? e.message : fallback);

/**
 * The Q&A copy and the in-place conversion. A conversion finds its words again by identity when the slow
 * answer arrives, so edits made meanwhile elsewhere survive, and a second run for the same range is
 * refused while one is busy.
 */
export function createQaActions(svc: QaServices) {
  const busy = new Set<string>();
  const copySelectionAsQa = async (r: TimeRange) => {
    const slice = wordsInTimeRange(svc.getWords(), r.start, r.end);
    const text = qaText(slice.words);
    if (!slice.words.length || !text) return;
    try {
      await svc.copyText(await svc.formatAsQa(text, svc.transcriptId()));
    } catch (e) {
      console.error("Q&A copy failed", e);
      svc.alert(failureText(e, "Q&A formatting failed"));
    }
  };
  const convertSelectionToQa = async (r: TimeRange): Promise<boolean> => {
    const key = `${r.start}:${r.end}`;
    if (busy.has(key)) return false;
    const slice = wordsInTimeRange(svc.getWords(), r.start, r.end);
    const text = qaText(slice.words);
    if (!slice.words.length || !text) return false;
    busy.add(key);
    try {
      const answer = await svc.formatAsQa(text, svc.transcriptId());
      const first = slice.words[0];
      const last = slice.words[slice.words.length - 1];
      const current = svc.getWords();
      const a = current.indexOf(first);
      const b = current.indexOf(last);
      if (a < 0 || b < a) throw new Error("The selected words changed while the answer was prepared; run the conversion again.");
      const from = Number.isFinite(first.start) ? first.start : r.start;
      const to = Number.isFinite(last.end) ? last.end : r.end;
      const fresh = clampWordTimes((svc.retimeLines ?? retimeLinesOverRange)(answer, from, to, first));
      await svc.saveWords([...current.slice(0, a), ...fresh, ...current.slice(b + 1)]);
      return true;
    } catch (e) {
      console.error("Q&A convert failed", e);
      svc.alert(failureText(e, "Q&A conversion failed"));
      return false;
    } finally {
      busy.delete(key);
    }
  };
  return { copySelectionAsQa, convertSelectionToQa, isConverting: (r: TimeRange) => busy.has(`${r.start}:${r.end}`) };
}
