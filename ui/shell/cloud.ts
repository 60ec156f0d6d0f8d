// What the page frame keeps of the cloud sync: one run at a time, the schedule. The sync
// run itself lives in ui/settings/cloudSync.ts, which installs it with setCloudSyncRunner(); until
// then a run reports that it did not run.
import { setSyncStatus } from "./stores";

export interface SyncOutcome {
  ran: boolean;
}

type Runner = (force: boolean) => Promise<SyncOutcome>;
let runner: Runner = async () => ({ ran: false });
let onJoin: () => void = () => {};
let inflight: Promise<SyncOutcome> | null = null;

/** Installs the sync engine; the shell keeps the one-run-at-a-time rule and the status store.
 *  `joined` hears every request that reuses the run in flight. */
export function setCloudSyncRunner(r: Runner, joined: () => void = () => {}): void {
  runner = r;
  onJoin = joined;
}

export function runCloudSync(force = false): Promise<SyncOutcome> {
  if (inflight) {
    onJoin();
    return inflight;
  }
  const run = runner(force).finally(() => {
    if (inflight === run) inflight = null;
  });
  inflight = run;
  return run;
}

let timer: ReturnType<typeof setTimeout> | null = null;

export function scheduleCloudSync(options: { debounceMs?: number; force?: boolean } = {}): void {
  cancelScheduledCloudSync();
  const delay = options.debounceMs ?? 3200;
  const force = options.force ?? true;
  timer = setTimeout(() => {
    timer = null;
    runCloudSync(force).catch(() => {});
  }, delay);
}

export function cancelScheduledCloudSync(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
}

/** Resets the sync engine and its state (tests). */
export function resetCloudSync(): void {
  cancelScheduledCloudSync();
  runner = async () => ({ ran: false });
  onJoin = () => {};
  inflight = null;
  setSyncStatus({ syncing: false, label: "", lastSummary: null });
}

// ---- error text ----

export function formatSyncError(value: unknown): string {
  if (value === undefined) return "undefined";
  if (value === null) return "null";
  if (value instanceof Error) {
    const head = `${value.name}: ${value.message}`;
    const stack = typeof value.stack === "string" ? value.stack.split("\n").slice(0, 8).join("\n") : "";
    return stack ? `${head}\n${stack}` : head;
  }
  if (typeof value !== "object" && typeof value !== "function") return String(value);
  try {
    const json = JSON.stringify(value);
    if (json === undefined) return "[value not JSON-serializable]";
    return json.length > 16000 ? `${json.slice(0, 16000)}… (truncated from ${json.length} chars)` : json;
  } catch {
    return "[value not JSON-serializable]";
  }
}
