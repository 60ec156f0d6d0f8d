// Word writes of one page, one at a time: a newer request replaces any request still waiting, so the
// list asked for last is the list stored last, and a slow older write can never land after it.

import { nextPaint } from "../../lib/nextPaint";

type Job = () => Promise<void>;

interface Waiting {
  job: Job;
  settle: { resolve: () => void; reject: (e: unknown) => void }[];
}

export class WriteQueue {
  private running = false;
  private waiting: Waiting | null = null;
  private idleWaiters: (() => void)[] = [];
  /** When the present run of writes began (Date.now()). */
  private busyFrom = 0;

  /** Resolves when this request, or the newer one that replaced it, has been written. */
  push(job: Job): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      const settle = [...(this.waiting?.settle ?? []), { resolve, reject }];
      this.waiting = { job, settle };
      if (!this.running) void this.drain();
    });
  }

  get idle(): boolean {
    return !this.running && this.waiting === null;
  }

  /** How long writes have been running or waiting without a break, in ms (0 when idle). */
  get busyFor(): number {
    return this.idle ? 0 : Date.now() - this.busyFrom;
  }

  /** Resolves once no write runs or waits: at once when none does. */
  whenIdle(): Promise<void> {
    if (this.idle) return Promise.resolve();
    return new Promise((resolve) => this.idleWaiters.push(resolve));
  }

  /** True while another request waits behind the running one. */
  get hasWaiting(): boolean {
    return this.waiting !== null;
  }

  private async drain(): Promise<void> {
    this.running = true;
    this.busyFrom = Date.now();
    while (this.waiting) {
      const { job, settle } = this.waiting;
      this.waiting = null;
      try {
        await job();
        for (const s of settle) s.resolve();
      } catch (e) {
        for (const s of settle) s.reject(e);
      }
    }
    this.running = false;
    const waiters = this.idleWaiters;
    this.idleWaiters = [];
    for (const w of waiters) w();
  }
}

/** When a run of edits began and when its last edit came (Date.now()); see `quietOf`. */
export interface EditRun {
  since: number;
  last: number;
}

/** Records an edit: one that comes more than `gapMs` after the last begins a new run. */
export function noteEdit(run: EditRun, gapMs: number): void {
  const now = Date.now();
  if (now - run.last > gapMs) run.since = now;
  run.last = now;
}

/**
 * Resolves once no edit of `run` has come for `gapMs` (its commit is then on its way into
 * `queue`) and `quietAfter(queue, maxMs)` has resolved after it; a run of edits holds it back
 * for `maxMs` at most, as the writes do.
 */
export async function quietOf(queue: WriteQueue, run: EditRun, gapMs: number, maxMs: number): Promise<void> {
  const editing = () => {
    const now = Date.now();
    return now - run.last < gapMs && now - run.since < maxMs ? gapMs - (now - run.last) : 0;
  };
  for (;;) {
    const wait = editing();
    if (wait > 0) {
      await new Promise((resolve) => setTimeout(resolve, wait));
      continue;
    }
    await quietAfter(queue, maxMs);
    if (editing() === 0) return;
  }
}

/**
 * Resolves once `queue` is idle and the page has painted since (so that what its writes' callers
 * do next, such as the page's save line, is drawn first), or once its writes have kept it busy for
 * `maxMs`, whichever is sooner.
 */
function quietAfter(queue: WriteQueue, maxMs: number): Promise<void> {
  const left = maxMs - queue.busyFor;
  if (queue.idle || left <= 0) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, left);
    void queue
      .whenIdle()
      .then(nextPaint)
      .then(() => {
        clearTimeout(timer);
        resolve();
      });
  });
}
