// Word writes of one page, one at a time: a newer request replaces any request still waiting, so the
// list asked for last is the list stored last, and a slow older write can never land after it.

type Job = () => Promise<void>;

interface Waiting {
  job: Job;
  settle: { resolve: () => void; reject: (e: unknown) => void }[];
}

export class WriteQueue {
  private running = false;
  private waiting: Waiting | null = null;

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

  /** True while another request waits behind the running one. */
  get hasWaiting(): boolean {
    return this.waiting !== null;
  }

  private async drain(): Promise<void> {
    this.running = true;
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
  }
}
