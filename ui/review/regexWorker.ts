// Runs cleanup recipes off the page's thread, so a pattern that backtracks for ever cannot freeze the window.
import { applyRegexRecipe, kSlowStepMs, type RegexRecipeStep } from "./regexEngine";

interface Job {
  id: number;
  text: string;
  steps: RegexRecipeStep[];
}

const scope = self as unknown as { onmessage: ((e: MessageEvent<Job>) => void) | null; postMessage(m: unknown): void };
scope.onmessage = (e) => {
  const { id, text, steps } = e.data;
  scope.postMessage({ id, ...applyRegexRecipe(text, steps, { now: () => performance.now(), slowMs: kSlowStepMs }) });
};
