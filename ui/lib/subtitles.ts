// SubRip and WebVTT reading and writing, cues to words and back, and the paragraph text template.
import { formatHms, formatSrtTimestamp, formatVttTimestamp } from "./timeText";

export interface Cue {
  start: number;
  end: number;
  text: string;
}

export interface SubtitleWord {
  word?: string;
  start?: number;
  end?: number;
  speaker?: string;
  [key: string]: unknown;
}

export interface CueOptions {
  maxDurationSec?: number;
  maxChars?: number;
  speakerLabel?: (word: SubtitleWord) => string | null | undefined;
}

export interface Paragraph {
  speaker: string;
  start: number;
  end: number;
  words: SubtitleWord[];
}

export interface TemplateOptions {
  blankLineBetweenParagraphs?: boolean;
}


const STAMP = String.raw`(\d{2}):(\d{2}):(\d{2})[,.](\d{3})`;
// Hours are optional when reading WebVTT only: "MM:SS.mmm" is valid there.
const VTT_STAMP = String.raw`(?:(\d{2,}):)?(\d{2}):(\d{2})\.(\d{3})`;
const SRT_TIMING = new RegExp(`^${STAMP}\\s*-->\\s*${STAMP}`);
const VTT_TIMING = new RegExp(`^(?:${STAMP}|${VTT_STAMP})\\s*-->\\s*(?:${STAMP}|${VTT_STAMP})`);

function stampValue(h: string | undefined, m: string, s: string, ms: string): number {
  return Number(h ?? 0) * 3600 + Number(m) * 60 + Number(s) + Number(ms) / 1000;
}

function readSrtTiming(line: string): { start: number; end: number } | null {
  const m = SRT_TIMING.exec(line);
  if (!m) return null;
  return { start: stampValue(m[1], m[2], m[3], m[4]), end: stampValue(m[5], m[6], m[7], m[8]) };
}

function readVttTiming(line: string): { start: number; end: number } | null {
  const m = VTT_TIMING.exec(line);
  if (!m) return null;
  const start = m[1] !== undefined ? stampValue(m[1], m[2], m[3], m[4]) : stampValue(m[5], m[6], m[7], m[8]);
  const end = m[9] !== undefined ? stampValue(m[9], m[10], m[11], m[12]) : stampValue(m[13], m[14], m[15], m[16]);
  return { start, end };
}

function normaliseBreaks(text: string): string {
  return text.replace(/\r\n?/g, "\n");
}

export function parseSrt(text: string): Cue[] {
  const cues: Cue[] = [];
  for (const rawBlock of normaliseBreaks(text).split(/\n[ \t\f\v]*\n/)) {
    const block = rawBlock.trim();
    if (!block) continue;
    const lines = block
      .split("\n")
      .map((l) => l.trim())
      .filter((l) => l !== "");
    if (lines.length < 2) continue;
    const timing = readSrtTiming(lines[1]);
    if (!timing) continue;
    const body = lines.slice(2).join(" ").trim();
    if (!body) continue;
    cues.push({ ...timing, text: body });
  }
  return cues;
}

export function parseVtt(text: string): Cue[] {
  const lines = normaliseBreaks(text).split("\n");
  const cues: Cue[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i].trim();
    if (line === "" || line.toUpperCase().startsWith("WEBVTT")) {
      i++;
      continue;
    }
    const timing = readVttTiming(line);
    if (!timing) {
      i++;
      continue;
    }
    i++;
    const body: string[] = [];
    while (i < lines.length && lines[i].trim() !== "") {
      body.push(lines[i].trim());
      i++;
    }
    const joined = body.join(" ").trim();
    if (joined) cues.push({ ...timing, text: joined });
  }
  return cues;
}

// A word made from a cue: the cue's time shared evenly among its words, none a filler or corrected.
export interface CueWord {
  word: string;
  start: number;
  end: number;
  isFiller: boolean;
  isCorrected: boolean;
}

export function cuesToWords(cues: Cue[]): CueWord[] {
  const words: CueWord[] = [];
  for (const cue of cues) {
    const pieces = cue.text.split(/\s+/).filter((p) => p !== "");
    const n = pieces.length;
    if (n === 0) continue;
    const d = Math.max(0, cue.end - cue.start);
    const share = n === 1 ? d : d / n;
    pieces.forEach((word, k) => {
      words.push({
        word,
        start: cue.start + k * share,
        end: k === n - 1 ? cue.end : cue.start + (k + 1) * share,
        isFiller: false,
        isCorrected: false,
      });
    });
  }
  return words;
}

function renderGroup(group: SubtitleWord[], options: CueOptions): string {
  let text = group
    .map((w) => w.word ?? "")
    .join(" ")
    .replace(/\s+([,.!?;:])/g, "$1");
  if (options.speakerLabel) {
    const label = (options.speakerLabel(group[0]) ?? "").trim() || "Speaker";
    text = `${label}: ${text}`;
  }
  return text;
}

function labelOf(w: SubtitleWord, options: CueOptions): string {
  return (options.speakerLabel?.(w) ?? "").trim();
}

function num(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

export function wordsToCues(words: SubtitleWord[], options: CueOptions = {}): Cue[] {
  const maxDuration = options.maxDurationSec ?? 4;
  const maxChars = options.maxChars ?? 84;
  const cues: Cue[] = [];
  let group: SubtitleWord[] = [];
  const close = () => {
    if (group.length === 0) return;
    cues.push({ start: num(group[0].start), end: num(group[group.length - 1].end), text: renderGroup(group, options) });
    group = [];
  };
  for (const w of words) {
    if (group.length > 0) {
      const speakerChange = options.speakerLabel !== undefined && labelOf(group[group.length - 1], options) !== labelOf(w, options);
      const tooLong = [...renderGroup([...group, w], options)].length > maxChars;
      const tooSlow = num(w.end) - num(group[0].start) > maxDuration;
      if (speakerChange || tooLong || tooSlow) close();
    }
    group.push(w);
  }
  close();
  return cues;
}

// Line breaks and the other control characters (and the Unicode line and paragraph separators).
const CONTROL = /[\u0000-\u001F\u007F-\u009F\u2028\u2029]/g;

// A cue's text as the one line it must be: a line break in a word or a speaker's name would end the
// cue there and let what follows stand as cues of its own. No arrow is left in it either, so a
// reader that takes any line with one for a timing line finds none.
function cueLine(text: string, arrow: string): string {
  return text.replace(CONTROL, " ").replaceAll("-->", arrow);
}

export function formatSrt(cues: Cue[]): string {
  return cues
    .map((c, i) => `${i + 1}\n${formatSrtTimestamp(c.start)} --> ${formatSrtTimestamp(c.end)}\n${cueLine(c.text, "-- >")}\n`)
    .join("\n");
}

// WebVTT has an escape for ">", which shows the arrow as it was written.
export function formatVtt(cues: Cue[]): string {
  const body = cues
    .map((c) => `${formatVttTimestamp(c.start)} --> ${formatVttTimestamp(c.end)}\n${cueLine(c.text, "--&gt;")}`)
    .join("\n\n");
  return `WEBVTT\n\n${body}\n`;
}

export const wordsToSrt = (words: SubtitleWord[], options: CueOptions = {}) => formatSrt(wordsToCues(words, options));
export const wordsToVtt = (words: SubtitleWord[], options: CueOptions = {}) => formatVtt(wordsToCues(words, options));

export function renderParagraphTemplate(paragraphs: Paragraph[], template: string, options: TemplateOptions = {}): string {
  const t = template.replace(/<newline>/gi, "\n");
  const out: string[] = [];
  for (const p of paragraphs) {
    const text = p.words
      .map((w) => (typeof w.word === "string" ? w.word : ""))
      .join(" ")
      .trim();
    if (!text) continue;
    // split/join inserts the values literally ("$&" stays "$&").
    const filled = t
      .split("{speakerName}")
      .join(p.speaker)
      .split("{text}")
      .join(text)
      .split("{timestamp}")
      .join(formatHms(p.start));
    out.push(filled);
  }
  return out.join(options.blankLineBetweenParagraphs ? "\n\n" : "\n");
}
