// The two language-model calls of the matter analysis and how their answers fill the case metadata.
import { callLlm as defaultCallLlm, type CallLlmArgs } from "../pipeline/llm";
import type { AiMatterIntel } from "../api/records";
import { pickCaseField, trimExcerptForLlm, type CaseMetadata } from "./caseMetadata";

const PROMPT_HEAD = "You are an expert Australian court transcript analyst.\n\n";

const SUMMARY_PROMPT =
  PROMPT_HEAD +
  "Summarise the transcript excerpt for a proofreader opening a matter. Use Australian English spelling and " +
  "court conventions (for example Honour, Crown Prosecutor, committal, indictment, bail, mention, directions hearing).\n\n" +
  "Write 2–4 short paragraphs covering:\n" +
  "- The type of proceeding (if identifiable).\n" +
  "- The main topics, charges or issues.\n" +
  "- Key procedural moments (adjournments, rulings, witness examinations) only if clearly present.\n" +
  "- Anything a reviewer should watch for (names, dates, exhibits) without inventing facts.\n\n" +
  "Do not quote long passages. Do not invent names, courts, or outcomes not supported by the text. " +
  "If the excerpt is too fragmentary, say so briefly.\n\n" +
  "Return plain text only — no JSON, no markdown headings.";

const ENTITY_PROMPT =
  PROMPT_HEAD +
  "From the transcript excerpt, extract structured matter metadata using Australian court naming " +
  "(for example the Supreme Court of New South Wales, the District Court of Queensland, the Magistrates Court, " +
  "the Coroners Court, the Children's Court).\n\n" +
  "Return ONLY valid JSON (no markdown fences) with this exact shape:\n" +
  "{\n" +
  '  "court": string | null,\n' +
  '  "judge": string | null,\n' +
  '  "matter": string | null,\n' +
  '  "prosecutor": string | null,\n' +
  '  "defence": string | null,\n' +
  '  "names": string[],\n' +
  '  "locations": string[]\n' +
  "}\n\n" +
  "Rules:\n" +
  "- court: the formal court name if stated or strongly implied.\n" +
  '- judge: the judicial officer\'s name or title if stated (for example "Smith J", "Judge Brown", "Magistrate Jones").\n' +
  "- matter: a short matter or listing title, or the defendant.\n" +
  "- prosecutor, defence: the Crown or defence counsel if clearly identified.\n" +
  "- names: people mentioned (witnesses, parties, counsel), de-duplicated, at most 24.\n" +
  "- locations: places, suburbs, venues and courts, de-duplicated, at most 16.\n" +
  "- court, judge, matter and prosecutor are null otherwise.\n" +
  "- Prefer null over guessing. Australian spelling.";

export interface MatterEntities {
  names: string[];
  locations: string[];
  court: string | null;
  judge: string | null;
  matter: string | null;
  prosecutor: string | null;
  defence: string | null;
}

const FENCE = /```(?:json)?\s*([\s\S]*?)```/i;

function textList(v: unknown, max: number, key: string): string[] {
  if (v === undefined || v === null) return [];
  if (!Array.isArray(v)) throw new Error(`Entity answer field "${key}" is not a list`);
  return v
    .map((e) => (e === null || e === undefined ? "" : String(e).trim()))
    .filter(Boolean)
    .slice(0, max);
}

function optionalText(v: unknown, key: string): string | null {
  if (v === undefined || v === null) return null;
  if (typeof v !== "string") throw new Error(`Entity answer field "${key}" is not a text`);
  const s = v.trim();
  return s === "" ? null : s;
}

/** Reads the entity answer, from inside a fenced block when the model sent one anyway. */
export function parseEntityAnswer(answer: string): MatterEntities {
  const trimmed = answer.trim();
  const fenced = FENCE.exec(trimmed);
  const body = fenced ? fenced[1].trim() : trimmed;
  const parsed: unknown = JSON.parse(body);
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) {
    throw new Error("Entity answer is not a JSON object");
  }
  const o = parsed as Record<string, unknown>;
  return {
    names: textList(o.names, 24, "names"),
    locations: textList(o.locations, 16, "locations"),
    court: optionalText(o.court, "court"),
    judge: optionalText(o.judge, "judge"),
    matter: optionalText(o.matter, "matter"),
    prosecutor: optionalText(o.prosecutor, "prosecutor"),
    defence: optionalText(o.defence, "defence"),
  };
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export type CallLlm = (args: CallLlmArgs) => Promise<{ text: string }>;

export async function runMatterAnalysis(
  input: { text: string; transcriptId: string; wordCount: number; hash: string },
  callLlm: CallLlm = defaultCallLlm,
  now: () => Date = () => new Date(),
): Promise<AiMatterIntel> {
  const userText = trimExcerptForLlm(input.text);
  const call = (systemPrompt: string, stepId: string) =>
    callLlm({ systemPrompt, userText, stepId, transcriptId: input.transcriptId });
  const [summary, entities] = await Promise.allSettled([
    call(SUMMARY_PROMPT, "matter-intel-summary").then((r) => r.text.trim()),
    call(ENTITY_PROMPT, "matter-intel-entities").then((r) => parseEntityAnswer(r.text)),
  ]);
  const intel: AiMatterIntel = {
    generatedAt: now().toISOString(),
    sourceWordCount: input.wordCount,
    sourceTextHash: input.hash,
  };
  if (summary.status === "fulfilled") intel.summary = summary.value;
  else intel.summaryError = messageOf(summary.reason);
  if (entities.status === "fulfilled") {
    const e = entities.value;
    intel.names = e.names;
    intel.locations = e.locations;
    intel.courtSuggested = e.court;
    intel.judgeSuggested = e.judge;
    intel.matterSuggested = e.matter;
    intel.prosecutorSuggested = e.prosecutor;
    intel.defenceSuggested = e.defence;
  } else {
    intel.entitiesError = messageOf(entities.reason);
  }
  return intel;
}

/**
 * The case metadata after an analysis: the analysis stored, found details only in empty fields, found
 * names added to the known speakers. `caseTitle` is set when the transcript had none and a matter was found.
 */
export function mergeAnalysisIntoCaseMetadata(
  current: CaseMetadata,
  intel: AiMatterIntel,
  hasCaseTitle: boolean,
): { meta: CaseMetadata; caseTitle: string | null } {
  const meta: CaseMetadata = { ...current, aiMatterIntel: intel };
  const empty = (keys: string[]) => pickCaseField(current, keys) === null;
  let caseTitle: string | null = null;
  if (intel.courtSuggested && empty(["court", "courtName"])) meta.court = intel.courtSuggested;
  if (intel.judgeSuggested && empty(["judge"])) meta.judge = intel.judgeSuggested;
  if (intel.matterSuggested && !hasCaseTitle && empty(["matter", "case"])) meta.matter = intel.matterSuggested;
  if (intel.prosecutorSuggested && empty(["prosecutor", "crown"])) meta.prosecutor = intel.prosecutorSuggested;
  if (intel.defenceSuggested && empty(["defence", "defense"])) meta.defence = intel.defenceSuggested;
  if (intel.names && intel.names.length > 0) {
    const existing = Array.isArray(current.knownSpeakers) ? (current.knownSpeakers as unknown[]) : [];
    const merged: unknown[] = [];
    for (const n of [...existing, ...intel.names]) if (!merged.includes(n)) merged.push(n);
    meta.knownSpeakers = merged.slice(0, 24);
  }
  if (intel.locations && intel.locations.length > 0) meta.locations = intel.locations;
  if (!hasCaseTitle && intel.matterSuggested) caseTitle = intel.matterSuggested;
  return { meta, caseTitle };
}
