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

/**
 * Resolves once `queue` is idle and the page has painted since (so that what its writes' callers
 * do next, such as the page's save line, is drawn first), or once its writes have kept it busy for
 * `maxMs`, whichever is sooner.
 */
export function quietAfter(queue: WriteQueue, maxMs: number): Promise<void> {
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
