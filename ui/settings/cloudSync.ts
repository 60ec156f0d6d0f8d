// One cloud sync with the companion service: manifest, batch push and diagnostics, logged under
// "[zel:sync]", with the summary the frame's sync button and dialog show. The frame keeps the
// one-run-at-a-time rule and the debounce timer; this module installs the run itself.
import { isObject } from "../lib/json";
import {
  getQuarnBaseUrl,
  getQuarnSyncDiagnostics,
  hasQuarnApiKey,
  pushQuarnLocalTranscripts,
  runQuarnInitialSync,
} from "../api/companion";
import { getSetting, saveSetting } from "../api/settings";
import {
  cancelScheduledCloudSync,
  formatSyncError,
  runCloudSync,
  scheduleCloudSync,
  setCloudSyncRunner,
  type SyncOutcome,
} from "../shell/cloud";
import { setSyncStatus, type SyncBilling, type SyncSummary } from "../shell/stores";
import { SYNC_HANDSHAKE_LINE, SYNC_STEP_SEPARATOR } from "./texts";

export { cancelScheduledCloudSync, runCloudSync, scheduleCloudSync, type SyncOutcome };

const INITIAL_SYNC_KEY = "quarn.initialSyncAt";
const TAG = "[zel:sync]";

/** The log form of any value; the frame's own warnings use the same function. */
export const formatSyncLogValue: (value: unknown) => string = formatSyncError;

export class SyncStepError extends Error {
  readonly step: string;
  readonly original: unknown;
  constructor(step: string, original: unknown) {
    super(`${step}${SYNC_STEP_SEPARATOR}${innerMessage(original)}`);
    this.name = "SyncStepError";
    this.step = step;
    this.original = original;
  }
}

function innerMessage(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  return String(e);
}

const firstLines = (stack: unknown) => (typeof stack === "string" ? stack.split("\n").slice(0, 8).join("\n") : undefined);

export function describeSyncError(e: unknown): Record<string, unknown> {
  if (e instanceof SyncStepError) return { kind: "SyncStepError", step: e.step, message: e.message, inner: describeSyncError(e.original) };
  if (e instanceof Error) return { kind: "Error", name: e.name, message: e.message, stack: firstLines(e.stack) };
  if (typeof e === "string") return { kind: "string", message: e };
  if (typeof e === "object" && e !== null) {
    const o = e as Record<string, unknown>;
    const message = [o.message, o.error, o.msg].find((v) => typeof v === "string");
    let raw: string;
    try {
      raw = JSON.stringify(e) ?? "[object not JSON-serializable]";
    } catch {
      raw = "[object not JSON-serializable]";
    }
    return { kind: "object", message, keys: Object.keys(o), raw };
  }
  return { kind: "other", value: String(e) };
}

function line(message: string, args: unknown[]): string {
  return args.length ? `${TAG} ${message} | ${args.map(formatSyncLogValue).join(" | ")}` : `${TAG} ${message}`;
}
const log = (message: string, ...args: unknown[]) => console.log(line(message, args));
const warn = (message: string, ...args: unknown[]) => console.warn(line(message, args));

async function step<T>(name: string, run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (e) {
    throw new SyncStepError(name, e);
  }
}

/** What the log shows of the manifest: key names and counts, never its values. */
function manifestOutline(manifest: unknown): Record<string, unknown> {
  const keys = isObject(manifest) ? Object.keys(manifest) : [];
  const out: Record<string, unknown> = {
    keyCount: keys.length,
    sampleKeys: keys.slice(0, 20),
    truncatedKeyCount: Math.max(0, keys.length - 20),
  };
  const recipes = isObject(manifest) ? manifest.recipes : undefined;
  if (Array.isArray(recipes)) {
    const withTemplateId = recipes.filter((r) => isObject(r) && typeof r.templateId === "string" && r.templateId.trim() !== "").length;
    out.recipes = { count: recipes.length, withTemplateId };
  }
  return out;
}

function billingFromPush(billing: unknown): SyncBilling | null {
  if (!isObject(billing)) return null;
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
  return {
    plan: typeof billing.plan === "string" ? billing.plan : "",
    fxUsdToAud: num(billing.fxUsdToAud),
    debitedAudCents: num(billing.debitedAudCents) ?? 0,
    balanceAudCents: num(billing.balanceAudCents),
    walletExhausted: billing.walletExhausted === true,
    freeCapReached: billing.freeCapReached === true,
    freeMinutesUsed: num(billing.freeMinutesUsed),
  };
}

function summaryFromPush(push: unknown, at: string): SyncSummary {
  const p = isObject(push) ? push : {};
  if (p.skipped) {
    const s: SyncSummary = { at, accepted: {}, errors: [], skipped: true, billing: null };
    if (typeof p.reason === "string") s.reason = p.reason;
    return s;
  }
  const errors = Array.isArray(p.errors)
    ? p.errors.filter((e) => isObject(e) && "path" in e && "message" in e).map((e) => ({ path: String(e.path), message: String(e.message) }))
    : [];
  return { at, accepted: isObject(p.accepted) ? (p.accepted as Record<string, number>) : {}, errors, billing: billingFromPush(p.billing) };
}

function pushOutline(push: unknown): Record<string, unknown> {
  const p = isObject(push) ? push : {};
  const accepted: Record<string, number> = {};
  if (isObject(p.accepted)) for (const [k, v] of Object.entries(p.accepted)) if (typeof v === "number") accepted[k] = v;
  return { skipped: p.skipped, reason: p.reason, accepted, errorCount: Array.isArray(p.errors) ? p.errors.length : 0 };
}

function diagnosticsOutline(d: unknown): Record<string, unknown> {
  const o = isObject(d) ? d : {};
  return {
    transcriptsWithUsageEvents: o.transcriptsWithUsageEvents,
    usageEventRows: o.usageEventRows,
    usageEventRowsWithCost: o.usageEventRowsWithCost,
    replicateUsageRows: o.replicateUsageRows,
    replicateUsageRowsWithCost: o.replicateUsageRowsWithCost,
    latestUsageEventAt: o.latestUsageEventAt ?? null,
  };
}

/** One sync run; the frame's runCloudSync makes sure only one runs at a time. */
async function syncOnce(force: boolean): Promise<SyncOutcome> {
  log(`sync requested (force=${force})`);
  if (!(await hasQuarnApiKey())) {
    log("skip: no connected Quarn account");
    return { ran: false };
  }
  const marker = await getSetting(INITIAL_SYNC_KEY);
  if (!force && typeof marker === "string" && marker !== "") {
    log("skip: initial sync marker already present");
    return { ran: false };
  }
  setSyncStatus({ syncing: true, label: "Syncing cloud data", lastSummary: null });
  let summary: SyncSummary | null = null;
  try {
    const base = await getQuarnBaseUrl();
    log("resolved Quarn base URL", base);
    log(SYNC_HANDSHAKE_LINE);
    const manifest = await step("manifest", runQuarnInitialSync);
    log("handshake OK", manifestOutline(manifest));
    log("pushing local transcripts to cloud (desktop batch push)");
    const push = await step("push /api/v1/sync/batch", pushQuarnLocalTranscripts);
    const done = summaryFromPush(push, new Date().toISOString());
    if (done.skipped) {
      warn("push skipped", pushOutline(push));
    } else {
      log("push completed", pushOutline(push));
      if (done.errors.length > 0) warn("push finished with row errors", done.errors);
      try {
        log("local usage ledger (post-push snapshot)", diagnosticsOutline(await getQuarnSyncDiagnostics()));
      } catch (e) {
        warn("post-push diagnostics skipped", describeSyncError(e));
      }
    }
    summary = done;
    await saveSetting(INITIAL_SYNC_KEY, new Date().toISOString());
    log("sync completed successfully");
    return { ran: true };
  } catch (e) {
    warn("sync failed", describeSyncError(e));
    summary = { at: new Date().toISOString(), accepted: {}, errors: [{ path: "sync", message: innerMessage(e) }], billing: null };
    throw e;
  } finally {
    setSyncStatus({ syncing: false, label: "", lastSummary: summary });
  }
}

/** Puts this run behind the frame's sync button, schedule and every other caller. */
export function installCloudSync(): void {
  setCloudSyncRunner(syncOnce, () => log("sync already in-flight; reusing existing promise"));
}
