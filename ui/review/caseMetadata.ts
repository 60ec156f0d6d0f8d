// Reading matter details out of a transcript's case metadata, and the text, hash and excerpt that the
// matter analysis sends to the language model.
import { isObject, jsonObject, parseJson } from "../lib/json";
import { AiMatterIntelSchema, type AiMatterIntel } from "../api/records";
import type { TranscriptRecord } from "../api/types";
import { EXCERPT_OMISSION_LINE } from "./constants";

export type CaseMetadata = Record<string, unknown>;


/** The transcript's `caseMetadata` as a plain object: JSON object, JSON text, or "key: value" lines. */
export function parseCaseMetadata(value: unknown): CaseMetadata {
  if (isObject(value)) return value;
  if (typeof value !== "string") return {};
  const text = value.trim();
  if (text === "") return {};
  const parsed = parseJson(text, undefined);
  if (parsed !== undefined) return isObject(parsed) ? parsed : {};
  // Older intake wrote plain "Key: value" lines.
  const out: CaseMetadata = {};
  for (const line of text.split(/\r?\n/)) {
    const colon = line.indexOf(":");
    if (colon < 0) continue;
    const key = line.slice(0, colon).toLowerCase().replace(/\s+/g, "");
    if (key === "") continue;
    out[key] = line.slice(colon + 1).trim();
  }
  return out;
}

function valueText(v: unknown): string | null {
  if (v === null || v === undefined) return null;
  if (Array.isArray(v)) {
    const parts = v.map(valueText).filter((s): s is string => s !== null);
    return parts.length > 0 ? parts.join(", ") : null;
  }
  if (typeof v === "object") return null;
  if (typeof v === "string" || typeof v === "number" || typeof v === "boolean") {
    const s = String(v).trim();
    return s === "" ? null : s;
  }
  return null;
}

function lookUp(meta: CaseMetadata, key: string): unknown {
  if (Object.prototype.hasOwnProperty.call(meta, key)) return meta[key];
  const lower = key.toLowerCase();
  for (const k of Object.keys(meta)) if (k.toLowerCase() === lower) return meta[k];
  return undefined;
}

/** The first of `keys` whose value gives a text (exact name first, then any case). */
export function pickCaseField(meta: CaseMetadata, keys: string[]): string | null {
  for (const key of keys) {
    const t = valueText(lookUp(meta, key));
    if (t !== null) return t;
  }
  return null;
}

export interface MatterFields {
  court: string | null;
  judge: string | null;
  matter: string | null;
  prosecutor: string | null;
  defence: string | null;
  knownSpeakers: string[];
  ai: AiMatterIntel | null;
}

export function storedIntel(meta: CaseMetadata): AiMatterIntel | null {
  const read = AiMatterIntelSchema.safeParse(meta.aiMatterIntel ?? meta.ai_matter_intel);
  return read.success ? read.data : null;
}

function knownSpeakersOf(meta: CaseMetadata): string[] | null {
  for (const key of ["knownSpeakers", "known_speakers", "knownspeakers"]) {
    if (!Object.prototype.hasOwnProperty.call(meta, key)) continue;
    const v = meta[key];
    if (Array.isArray(v)) return v.filter((s): s is string => typeof s === "string").map((s) => s.trim()).filter(Boolean);
    if (typeof v === "string") return v.split(",").map((s) => s.trim()).filter(Boolean);
    return [];
  }
  return null;
}

const caseTitleOf = (t: TranscriptRecord | null | undefined) =>
  typeof t?.caseTitle === "string" ? t.caseTitle.trim() : "";

export function deriveMatterFields(transcript: TranscriptRecord | null, meta: CaseMetadata): MatterFields {
  const ai = storedIntel(meta);
  const title = caseTitleOf(transcript);
  let knownSpeakers = knownSpeakersOf(meta) ?? [];
  if (knownSpeakers.length === 0 && ai && Array.isArray(ai.names)) knownSpeakers = ai.names.slice(0, 8);
  return {
    court: pickCaseField(meta, ["court", "courtName", "place", "places", "location"]),
    judge: pickCaseField(meta, ["judge", "judicialOfficer"]),
    matter: title !== "" ? title : pickCaseField(meta, ["matter", "caseTitle", "defendant", "case"]),
    prosecutor: pickCaseField(meta, ["prosecutor", "crown", "crownProsecutor"]),
    defence: pickCaseField(meta, ["defence", "defense", "defendant"]),
    knownSpeakers,
    ai,
  };
}

const nonEmptyTrimmed = (v: unknown): string | null => {
  if (typeof v !== "string") return null;
  const s = v.trim();
  return s === "" ? null : s;
};

/** The text the analysis reads: the stored full text, else the rendered text, else the words. */
export function transcriptTextForAnalysis(t: TranscriptRecord | null): string {
  if (!t) return "";
  const direct = nonEmptyTrimmed(t.fullText) ?? nonEmptyTrimmed(t.renderedText);
  if (direct !== null) return direct;
  if (typeof t.rawJson !== "string") return "";
  const parsed = jsonObject(t.rawJson);
  if (!parsed) return "";
  const full = nonEmptyTrimmed(parsed.fullText);
  if (full !== null) return full;
  if (!Array.isArray(parsed.words)) return "";
  return parsed.words
    .map((w) => {
      if (!isObject(w)) return "";
      const text = typeof w.word === "string" ? w.word : typeof w.text === "string" ? w.text : "";
      return text.trim();
    })
    .filter(Boolean)
    .join(" ");
}

export const countWords = (text: string): number => (text.match(/\S+/g) ?? []).length;

/** 32-bit FNV-1a over the first 8,192 UTF-16 code units, each unit folded in whole. */
export function hashTranscriptText(text: string): string {
  let h = 2166136261;
  const n = Math.min(text.length, 8192);
  for (let i = 0; i < n; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619);
  }
  return (h >>> 0).toString(16);
}

const kExcerptMax = 14000;
const kExcerptHead = 9100;
const kExcerptTail = 4200;

export function trimExcerptForLlm(text: string): string {
  const t = text.trim();
  if (t.length <= kExcerptMax) return t;
  return `${t.slice(0, kExcerptHead)}\n\n${EXCERPT_OMISSION_LINE}\n\n${t.slice(t.length - kExcerptTail)}`;
}
