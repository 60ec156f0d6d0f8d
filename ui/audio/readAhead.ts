// The recording's channel elements read their files ahead one after another, after the main element.
// Each reads its whole file (a seek within a held file is quick), but five of them reading a long
// recording at once held the processor for seconds after the page opened: a first save made then
// stalled the page three times as long as a later one.

/** How long one element may keep the next from starting: a reader that never settles holds no one up. */
export const READ_AHEAD_TURN_MAX_MS = 30_000;

/** How long an element just switched to read ahead has to begin before it counts as settled. */
export const READ_AHEAD_START_MS = 1_000;

const SETTLE_EVENTS = ["suspend", "progress", "loadedmetadata", "canplaythrough", "error", "emptied", "abort"] as const;

/** Whether the element is not reading (it holds what it wants, has no source, or failed). */
function readAheadSettled(el: HTMLMediaElement): boolean {
  return Boolean(el.error) || el.networkState !== HTMLMediaElement.NETWORK_LOADING;
}

/**
 * Resolves once the element has settled, or after `maxMs` at most; `signal` ends the wait early. An
 * element only just switched to read ahead is given `startMs` to begin before it counts as settled.
 */
export function whenReadAheadSettled(
  el: HTMLMediaElement | null | undefined,
  { maxMs = READ_AHEAD_TURN_MAX_MS, startMs = 0, signal }: { maxMs?: number; startMs?: number; signal?: AbortSignal } = {},
): Promise<void> {
  if (!el || signal?.aborted || (startMs <= 0 && readAheadSettled(el))) return Promise.resolve();
  return new Promise((resolve) => {
    // Seen reading, or given its start time: only then does an idle element count as settled.
    let started = startMs <= 0;
    const done = () => {
      clearTimeout(timer);
      clearTimeout(grace);
      for (const e of SETTLE_EVENTS) el.removeEventListener(e, check);
      signal?.removeEventListener("abort", done);
      resolve();
    };
    const check = () => {
      if (el.networkState === HTMLMediaElement.NETWORK_LOADING) started = true;
      if (started && readAheadSettled(el)) done();
    };
    const timer = setTimeout(done, maxMs);
    const grace = started
      ? undefined
      : setTimeout(() => {
          started = true;
          check();
        }, startMs);
    for (const e of SETTLE_EVENTS) el.addEventListener(e, check);
    signal?.addEventListener("abort", done);
  });
}

/**
 * Reads the elements ahead in turn: each starts with only its metadata (`preload` "metadata", set
 * before its source) and is switched to "auto" once the one before it (the first: `after`) has
 * settled and `gate` has let it through. An element that is played or sought before its turn
 * reads on at once. Returns the function that stops the turns.
 */
export function readAheadInTurn(
  els: HTMLMediaElement[],
  after: () => HTMLMediaElement | null | undefined,
  gate?: () => Promise<void>,
): () => void {
  const stop = new AbortController();
  const early = els.map((el) => {
    const now = () => {
      el.preload = "auto";
    };
    el.addEventListener("play", now, { once: true });
    el.addEventListener("seeking", now, { once: true });
    return () => {
      el.removeEventListener("play", now);
      el.removeEventListener("seeking", now);
    };
  });
  void (async () => {
    let before = after();
    let startMs = 0;
    for (const el of els) {
      await whenReadAheadSettled(before, { startMs, signal: stop.signal });
      if (gate) await gate();
      if (stop.signal.aborted) return;
      el.preload = "auto";
      before = el;
      startMs = READ_AHEAD_START_MS;
    }
  })();
  return () => {
    stop.abort();
    for (const off of early) off();
  };
}
