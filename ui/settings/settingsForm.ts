// The two settings pages' forms: what each shows of the stored record, and how a save writes back
// only its own fields over a fresh read, so neither page overwrites the other's.
import { getUserSettings, updateUserSettings } from "../api/settings";
import { STANDARD_RECIPE_ID } from "../pipeline/recipes";

export type StoredSettings = Record<string, unknown>;

export const DEFAULT_TEMPLATE = "{speakerName}: {text}";
const DEFAULT_SEGMENT_SECONDS = 600;
export const MIN_SEGMENT_SECONDS = 60;
export const MAX_SEGMENT_SECONDS = 3600;

export interface TranscriptForm {
  defaultRecipeId: string;
  splitTrmChannels: boolean;
  enableChunking: boolean;
  prioritizeFirst20m: boolean;
  segmentSeconds: number;
  exportTemplate: string;
  exportTemplateWord: string;
  exportBlankLineBetweenParagraphs: boolean;
  enableSummariesGlossary: boolean;
  guessSpeakerNames: boolean;
}

export interface UserForm {
  email: string;
  replicateToken: string;
  hfToken: string;
  debugConsole: boolean;
}

const textOr = (v: unknown, fallback: string) => (typeof v === "string" ? v : fallback);
const nonEmptyOr = (v: unknown, fallback: string) => (typeof v === "string" && v !== "" ? v : fallback);

export function transcriptFormDefaults(): TranscriptForm {
  return transcriptFormOf({});
}

export function transcriptFormOf(s: StoredSettings | null): TranscriptForm {
  const v = s ?? {};
  const seconds = typeof v.segmentSeconds === "number" && Number.isFinite(v.segmentSeconds) ? v.segmentSeconds : DEFAULT_SEGMENT_SECONDS;
  return {
    defaultRecipeId: nonEmptyOr(v.defaultRecipeId, STANDARD_RECIPE_ID),
    splitTrmChannels: v.splitTrmChannels === true,
    enableChunking: v.enableChunking !== false,
    prioritizeFirst20m: v.prioritizeFirst20m !== false,
    segmentSeconds: seconds,
    exportTemplate: textOr(v.exportTemplate, DEFAULT_TEMPLATE),
    exportTemplateWord: textOr(v.exportTemplateWord, DEFAULT_TEMPLATE),
    exportBlankLineBetweenParagraphs: v.exportBlankLineBetweenParagraphs === true,
    enableSummariesGlossary: v.enableSummariesGlossary === true,
    guessSpeakerNames: v.guessSpeakerNames === true,
  };
}

export function userFormOf(s: StoredSettings | null): UserForm {
  const v = s ?? {};
  return {
    email: textOr(v.email, ""),
    replicateToken: textOr(v.replicateToken, ""),
    hfToken: textOr(v.hfToken, ""),
    debugConsole: v.debugConsole === true,
  };
}

/**
 * The number a typed segment length stands for: nothing, text or 0 mean the default; anything else
 * is kept within the field's limits and whole, since the record holds whole seconds.
 */
export function segmentSecondsOf(typed: string): number {
  const n = typed.trim() === "" ? NaN : Number(typed);
  if (!Number.isFinite(n) || n === 0) return DEFAULT_SEGMENT_SECONDS;
  return Math.min(MAX_SEGMENT_SECONDS, Math.max(MIN_SEGMENT_SECONDS, Math.round(n)));
}

/** Re-reads the stored record and writes it back with `patch` over it. */
export async function saveSettingsPatch(patch: Partial<TranscriptForm> | Partial<UserForm>): Promise<void> {
  const current = (await getUserSettings<StoredSettings | null>()) ?? {};
  await updateUserSettings({ ...current, ...patch });
}
