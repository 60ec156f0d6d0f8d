// Waiting until the browser has painted, so a busy step does not start before its progress shows.

export function nextPaint(): Promise<void> {
  return new Promise((resolve) => {
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0)));
  });
}

/**
 * Resolves once the browser has painted, or after `ms` when it has not: a hidden or minimised page
 * draws no frames, and work that waits for one must still get done there.
 */
export function nextPaintWithin(ms: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    void nextPaint().then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

/** Lets the browser run what waits (input, a frame, timers) before the next step of a long piece of work. */
export function nextTask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
