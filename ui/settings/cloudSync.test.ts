import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, resetBridge, type FakeHandler } from "../api/bridge";
import { resetCloudSync } from "../shell/cloud";
import { SyncStatusStore } from "../shell/stores";
import { describeSyncError, formatSyncLogValue, installCloudSync, runCloudSync, scheduleCloudSync, SyncStepError } from "./cloudSync";

// The native side of a linked device with a key-value settings table.
function linked(extra: Record<string, FakeHandler> = {}) {
  const settings = new Map<string, string>();
  const fake = installFakeBridge({
    quarn_get_api_key: () => "qk_secret",
    quarn_get_base_url: () => "https://svc.example",
    get_setting: (a) => settings.get(a.key as string) ?? null,
    save_setting: (a) => void settings.set(a.key as string, a.value as string),
    quarn_run_initial_sync: () => ({ recipes: [{ templateId: "t1" }, { templateId: "  " }, {}], projects: [] }),
    quarn_push_local_transcripts: () => ({ accepted: { transcripts: 2, settings: 1 }, errors: [] }),
    quarn_get_sync_diagnostics: () => ({ usageEventRows: 3, replicateUsageRows: 1, apiKeyLength: 9 }),
    ...extra,
  });
  return { fake, settings };
}

let logs: string[];
let warns: string[];
beforeEach(() => {
  resetCloudSync();
  installCloudSync();
  logs = [];
  warns = [];
  vi.spyOn(console, "log").mockImplementation((m: unknown) => void logs.push(String(m)));
  vi.spyOn(console, "warn").mockImplementation((m: unknown) => void warns.push(String(m)));
});
afterEach(() => {
  resetCloudSync();
  resetBridge();
  vi.useRealTimers();
});

describe("runCloudSync", () => {
  it("joins concurrent requests into one run: one manifest read, one push, the same result", async () => {
    const { fake, settings } = linked();
    const [a, b] = await Promise.all([runCloudSync(true), runCloudSync(false)]);
    expect(a).toStrictEqual({ ran: true });
    expect(b).toStrictEqual({ ran: true });
    expect(fake.callsOf("quarn_run_initial_sync")).toHaveLength(1);
    expect(fake.callsOf("quarn_push_local_transcripts")).toHaveLength(1);
    expect(logs).toContain("[zel:sync] sync already in-flight; reusing existing promise");
    expect(settings.get("quarn.initialSyncAt")).toMatch(/^\d{4}-\d{2}-\d{2}T.*Z$/);
    const summary = SyncStatusStore.get().lastSummary!;
    expect(summary.accepted).toStrictEqual({ transcripts: 2, settings: 1 });
    expect(summary.errors).toStrictEqual([]);
    expect(summary.billing).toBeNull();
    expect(SyncStatusStore.get().syncing).toBe(false);
    // A settled run is forgotten: the next request runs again.
    await runCloudSync(true);
    expect(fake.callsOf("quarn_push_local_transcripts")).toHaveLength(2);
  });

  it("logs every step in its format, and never the key", async () => {
    linked();
    await runCloudSync(true);
    expect(logs).toStrictEqual([
      "[zel:sync] sync requested (force=true)",
      "[zel:sync] resolved Quarn base URL | https://svc.example",
      "[zel:sync] starting cloud sync handshake (GET …/api/v1/sync/manifest)",
      '[zel:sync] handshake OK | {"keyCount":2,"sampleKeys":["recipes","projects"],"truncatedKeyCount":0,"recipes":{"count":3,"withTemplateId":1}}',
      "[zel:sync] pushing local transcripts to cloud (desktop batch push)",
      '[zel:sync] push completed | {"accepted":{"transcripts":2,"settings":1},"errorCount":0}',
      '[zel:sync] local usage ledger (post-push snapshot) | {"usageEventRows":3,"replicateUsageRows":1,"latestUsageEventAt":null}',
      "[zel:sync] sync completed successfully",
    ]);
    expect([...logs, ...warns].join("\n")).not.toContain("qk_secret");
  });

  it("without a key only the request and the skip are logged, and the status is untouched", async () => {
    const { fake } = linked({ quarn_get_api_key: () => "" });
    const before = SyncStatusStore.get();
    expect(await runCloudSync(true)).toStrictEqual({ ran: false });
    expect(logs).toStrictEqual(["[zel:sync] sync requested (force=true)", "[zel:sync] skip: no connected Quarn account"]);
    expect(SyncStatusStore.get()).toBe(before);
    expect(fake.callsOf("quarn_run_initial_sync")).toHaveLength(0);
  });

  it("with the first-sync marker an unforced call stays off the network; a forced one rewrites the marker", async () => {
    const { fake, settings } = linked();
    settings.set("quarn.initialSyncAt", "2020-01-01T00:00:00.000Z");
    expect(await runCloudSync(false)).toStrictEqual({ ran: false });
    expect(logs.at(-1)).toBe("[zel:sync] skip: initial sync marker already present");
    expect(fake.callsOf("quarn_run_initial_sync")).toHaveLength(0);
    expect(await runCloudSync(true)).toStrictEqual({ ran: true });
    expect(settings.get("quarn.initialSyncAt")).not.toBe("2020-01-01T00:00:00.000Z");
  });

  it.each([
    ["manifest", { quarn_run_initial_sync: () => { throw new Error("not_connected"); } }, "manifest — not_connected"],
    ["push", { quarn_push_local_transcripts: () => { throw new Error("Server error 500: x"); } }, "push /api/v1/sync/batch — Server error 500: x"],
    ["marker save", { save_setting: () => { throw new Error("database is locked"); } }, "database is locked"],
  ])("a failing %s step rejects and leaves one summary error", async (_name, handlers, message) => {
    linked(handlers as Record<string, FakeHandler>);
    await expect(runCloudSync(true)).rejects.toThrow(message);
    const { syncing, label, lastSummary } = SyncStatusStore.get();
    expect({ syncing, label }).toStrictEqual({ syncing: false, label: "" });
    expect(lastSummary!.errors).toStrictEqual([{ path: "sync", message }]);
    expect(lastSummary!.accepted).toStrictEqual({});
    expect(warns.some((w) => w.startsWith("[zel:sync] sync failed | "))).toBe(true);
  });

  it("a skipped push is no failure: the marker is written and the summary says skipped", async () => {
    const { fake, settings } = linked({ quarn_push_local_transcripts: () => ({ skipped: true, reason: "no batch endpoint", accepted: { transcripts: 0, x: "y" } }) });
    expect(await runCloudSync(true)).toStrictEqual({ ran: true });
    expect(settings.has("quarn.initialSyncAt")).toBe(true);
    expect(SyncStatusStore.get().lastSummary).toMatchObject({ skipped: true, reason: "no batch endpoint", accepted: {}, errors: [], billing: null });
    expect(warns).toContain('[zel:sync] push skipped | {"skipped":true,"reason":"no batch endpoint","accepted":{"transcripts":0},"errorCount":0}');
    expect(fake.callsOf("quarn_get_sync_diagnostics")).toHaveLength(0);
  });

  it("keeps row errors with both path and message, and reads billing only from an object", async () => {
    let billing: unknown = [1, 2];
    linked({
      quarn_push_local_transcripts: () => ({
        accepted: { transcripts: 1 },
        errors: [{ path: "t/1", message: "bad" }, { path: "t/2" }, "oops", { path: 3, message: 4 }],
        billing,
      }),
      quarn_get_sync_diagnostics: () => { throw new Error("no table"); },
    });
    await runCloudSync(true);
    expect(SyncStatusStore.get().lastSummary!.errors).toStrictEqual([{ path: "t/1", message: "bad" }, { path: "3", message: "4" }]);
    expect(SyncStatusStore.get().lastSummary!.billing).toBeNull();
    expect(warns.some((w) => w.startsWith("[zel:sync] push finished with row errors | "))).toBe(true);
    expect(warns.some((w) => w.startsWith("[zel:sync] post-push diagnostics skipped | "))).toBe(true);

    billing = { plan: 5, debitedAudCents: "12", balanceAudCents: 300, walletExhausted: "true", freeCapReached: true };
    await runCloudSync(true);
    expect(SyncStatusStore.get().lastSummary!.billing).toStrictEqual({
      plan: "", fxUsdToAud: null, debitedAudCents: 0, balanceAudCents: 300, walletExhausted: false, freeCapReached: true, freeMinutesUsed: null,
    });
  });

  it("shows syncing while it runs", async () => {
    let release!: () => void;
    linked({ quarn_run_initial_sync: () => new Promise<unknown>((r) => (release = () => r({})) ) });
    const run = runCloudSync(true);
    await vi.waitFor(() => expect(SyncStatusStore.get()).toMatchObject({ syncing: true, label: "Syncing cloud data", lastSummary: null }));
    release();
    await run;
    expect(SyncStatusStore.get().syncing).toBe(false);
  });
});

describe("scheduleCloudSync", () => {
  it("debounces: a new request restarts the timer, and a failing run is dropped", async () => {
    vi.useFakeTimers();
    const { fake } = linked({ quarn_run_initial_sync: () => { throw new Error("not_connected"); } });
    scheduleCloudSync({ debounceMs: 1000 });
    await vi.advanceTimersByTimeAsync(900);
    scheduleCloudSync({ debounceMs: 1000 });
    await vi.advanceTimersByTimeAsync(900);
    expect(fake.callsOf("quarn_get_api_key")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(fake.callsOf("quarn_run_initial_sync")).toHaveLength(1);
    expect(SyncStatusStore.get().lastSummary!.errors[0].message).toBe("manifest — not_connected");
  });
});

describe("log helpers", () => {
  it("formats values for the log", () => {
    const big = { text: "x".repeat(20000) };
    const json = JSON.stringify(big);
    const cut = formatSyncLogValue(big);
    expect(cut).toBe(`${json.slice(0, 16000)}… (truncated from ${json.length} chars)`);
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect([undefined, null, "a", 3, false, cyclic].map(formatSyncLogValue)).toStrictEqual([
      "undefined", "null", "a", "3", "false", "[value not JSON-serializable]",
    ]);
    const e = new Error("boom");
    e.stack = Array.from({ length: 12 }, (_, i) => `line${i}`).join("\n");
    expect(formatSyncLogValue(e)).toBe(`Error: boom\n${Array.from({ length: 8 }, (_, i) => `line${i}`).join("\n")}`);
  });

  it("describes errors by kind", () => {
    const step = new SyncStepError("manifest", "not_connected");
    expect(step.message).toBe("manifest — not_connected");
    expect(describeSyncError(step)).toStrictEqual({
      kind: "SyncStepError", step: "manifest", message: "manifest — not_connected", inner: { kind: "string", message: "not_connected" },
    });
    expect(new SyncStepError("push", { a: 1 }).message).toBe("push — [object Object]");
    expect(describeSyncError({ error: "bad", message: 5 })).toStrictEqual({ kind: "object", message: "bad", keys: ["error", "message"], raw: '{"error":"bad","message":5}' });
    expect(describeSyncError(42)).toStrictEqual({ kind: "other", value: "42" });
    expect(describeSyncError(new TypeError("t"))).toMatchObject({ kind: "Error", name: "TypeError", message: "t" });
  });
});
