// Runs cleanup recipes off the page's thread, so a pattern that backtracks for ever cannot freeze the window.
import { applyRegexRecipe, kSlowStepMs, type RegexAnswer, type RegexJob } from "./regexEngine";

// The worker's own global scope (the program is typed with the window's names).
declare const self: {
  onmessage: ((e: MessageEvent<RegexJob>) => void) | null;
  postMessage(answer: RegexAnswer): void;
};

self.onmessage = (e) => {
  const { id, text, steps } = e.data;
  self.postMessage({ id, ...applyRegexRecipe(text, steps, { now: () => performance.now(), slowMs: kSlowStepMs }) });
};
