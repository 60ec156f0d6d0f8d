// Long computations written once as steps: run straight through, or with the page free to run
// (input, frames, timers) between two steps.
import type { Pace } from "./pacedJson";

/** A computation that yields where the caller may pause it, and returns its result. */
export type Steps<T> = Generator<void, T, void>;

export function runSteps<T>(steps: Steps<T>): T {
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
  }
}

export async function runStepsPaced<T>(steps: Steps<T>, pace: Pace): Promise<T> {
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
    await pace();
  }
}
