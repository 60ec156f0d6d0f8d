// Runs a recipe over a text within a time budget: in a worker that is ended when it overruns.
import { applyRegexRecipe, type RegexAnswer, type RegexJob, type RegexRecipeStep, type StepReport } from "./regexEngine";

export type PreviewOutcome = { status: "done"; text: string; reports: StepReport[] } | { status: "stopped" };

const kPreviewBudgetMs = 1500;

type Spawn = () => Worker;
const defaultSpawn: Spawn = () => new Worker(new URL("./regexWorker.ts", import.meta.url), { type: "module" });

export class RegexPreviewRunner {
  private worker: Worker | null = null;
  private seq = 0;
  private pending: { id: number; settle: (o: PreviewOutcome) => void; timer: ReturnType<typeof setTimeout> } | null = null;

  constructor(
    private readonly budgetMs = kPreviewBudgetMs,
    private readonly spawn: Spawn | null = typeof Worker === "undefined" ? null : defaultSpawn,
  ) {}

  run(text: string, steps: RegexRecipeStep[]): Promise<PreviewOutcome> {
    if (!this.spawn) return Promise.resolve({ status: "done", ...applyRegexRecipe(text, steps) });
    this.cancelPending();
    const worker = this.ensureWorker();
    const id = ++this.seq;
    return new Promise<PreviewOutcome>((resolve) => {
      const timer = setTimeout(() => {
        // A worker stuck in a pattern cannot be interrupted; it is ended and a fresh one serves the next run.
        this.dropWorker();
        this.pending = null;
        resolve({ status: "stopped" });
      }, this.budgetMs);
      this.pending = { id, settle: resolve, timer };
      const job: RegexJob = { id, text, steps };
      worker.postMessage(job);
    });
  }

  dispose(): void {
    this.cancelPending();
    this.dropWorker();
  }

  private ensureWorker(): Worker {
    if (this.worker) return this.worker;
    const w = this.spawn!();
    w.onmessage = (e: MessageEvent<RegexAnswer>) => {
      const p = this.pending;
      if (!p || p.id !== e.data.id) return;
      clearTimeout(p.timer);
      this.pending = null;
      // An answer the engine may have cut short is no answer: it shows as stopped, like an overrun.
      if (e.data.reports.some((r) => r.slow)) p.settle({ status: "stopped" });
      else p.settle({ status: "done", text: e.data.text, reports: e.data.reports });
    };
    w.onerror = () => {
      const p = this.pending;
      this.dropWorker();
      if (!p) return;
      clearTimeout(p.timer);
      this.pending = null;
      p.settle({ status: "stopped" });
    };
    this.worker = w;
    return w;
  }

  private cancelPending(): void {
    // A newer run supersedes the one in flight; the worker's late answer is ignored by id.
    const p = this.pending;
    if (!p) return;
    clearTimeout(p.timer);
    this.pending = null;
    p.settle({ status: "stopped" });
  }

  private dropWorker(): void {
    this.worker?.terminate();
    this.worker = null;
  }
}
