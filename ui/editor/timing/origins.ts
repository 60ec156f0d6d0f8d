// Token-origin labels and the carrying of origins from the last saved word list to the next save.
import { runSteps, type Steps } from "../../lib/steps";
import { matchWordsByTextSteps } from "./normalize";
import { isKnownTokenOrigin, mapWordsSteps, type WordJson } from "./words";

const ORIGIN_LABELS = { whisperx: "WhisperX", llm: "LLM", user: "You" } as const;

export type TokenOriginLabel = (typeof ORIGIN_LABELS)[keyof typeof ORIGIN_LABELS];

export function tokenOriginLabel(origin: unknown): TokenOriginLabel | undefined {
  return isKnownTokenOrigin(origin) ? ORIGIN_LABELS[origin] : undefined;
}

function fixed4(v: unknown): string {
  return typeof v === "number" ? v.toFixed(4) : "NaN";
}

/** Text, start and end of a word as one key (times written with four decimals). */
export function originMatchKey(word: WordJson): string {
  return `${word.word}\t${fixed4(word.start)}\t${fixed4(word.end)}`;
}

/**
 * Carries origins from the last save over to the list about to be saved. Words
 * are paired by their text sequence, not by text and times: every save and every
 * committed edit moves times, and matching on them would hand every untouched
 * word to the user. Times only decide between equal texts. A word without a
 * counterpart is the user's.
 */
export function mergeTokenOrigins(lastSaved: readonly WordJson[] | null | undefined, toSave: readonly WordJson[]): WordJson[] {
  return runSteps(mergeTokenOriginsSteps(lastSaved, toSave));
}

/** mergeTokenOrigins as steps, each a pass or two over the words. */
export function* mergeTokenOriginsSteps(lastSaved: readonly WordJson[] | null | undefined, toSave: readonly WordJson[]): Steps<WordJson[]> {
  if (!lastSaved || lastSaved.length === 0) return toSave as WordJson[];
  const match = yield* matchWordsByTextSteps(lastSaved, toSave);
  yield;
  return yield* mapWordsSteps(toSave, (w, i) => {
    const j = match[i];
    if (j < 0) return { ...w, tokenOrigin: "user" };
    const origin = w.tokenOrigin ?? lastSaved[j].tokenOrigin;
    return isKnownTokenOrigin(origin) ? { ...w, tokenOrigin: origin } : { ...w };
  });
}
