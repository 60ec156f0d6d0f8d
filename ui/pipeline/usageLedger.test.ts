import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetBridge } from "../api/bridge";
import { nullBridge } from "../api/nullBridge";
import { appendUsageEventsToTranscript, persistTranscriptUsageFromRecipe } from "./usageLedger";

afterEach(() => {
  resetBridge();
});

// A stored transcript as the native side answers it.
const record = (fields: Record<string, unknown>) => ({ id: "t", filename: "a.mp3", status: "COMPLETED", createdAt: "2026-01-01T00:00:00Z", ...fields });

describe("usage ledger", () => {
  const traces: string[] = [];
  const trace = (_stage: string, message: string) => void traces.push(message);
  beforeEach(() => {
    traces.length = 0;
  });

  const stepWithUsage = (key: string, cost: number, at: string) => ({
    stepId: "s1",
    metadata: { aiUsage: [{ kind: "llm", usageStage: "summary", costUsd: cost, idempotencyKey: key, createdAt: at }] },
  });

  it("no usage rows leave the ledger unwritten", async () => {
    const fake = nullBridge();
    await persistTranscriptUsageFromRecipe("t", [{ stepId: "a", metadata: {} }, { stepId: "b" }], { recipeId: "r", executionId: "e" }, trace);
    expect(fake.callsOf("update_transcript_usage_ledger")).toHaveLength(0);
    expect(traces).toContain("no metadata.aiUsage in any step — ledger unchanged");
    traces.length = 0;
    await persistTranscriptUsageFromRecipe("t", [], { recipeId: "r", executionId: "e" }, trace);
    expect(traces).toStrictEqual(["persistTranscriptUsageFromRecipe called (0 step results)", "no step results — ledger unchanged"]);
  });

  it("a stored ledger that is not JSON is replaced by the new rows", async () => {
    const fake = nullBridge({ get_transcript: () => record({ usageEvents: "{oops" }) });
    await persistTranscriptUsageFromRecipe("t", [stepWithUsage("k1", 0.25, "2026-01-01T00:00:00Z")], { recipeId: "r", executionId: "e" }, trace);
    const [sent] = fake.callsOf("update_transcript_usage_ledger");
    expect(JSON.parse(sent.usageEvents as string).map((e: { idempotencyKey: string }) => e.idempotencyKey)).toStrictEqual(["k1"]);
    expect(sent.totalAiCostUsd).toBe(0.25);
    expect(sent.costByStageJson).toBe('{"summary":0.25}');
    const [timing] = fake.callsOf("append_transcript_timing_event");
    expect(JSON.parse(timing.eventJson as string)).toMatchObject({ kind: "usage.trace", value: { phase: "persist_recipe", eventCount: 1 } });
  });

  it("concurrent updates of one transcript never drop each other's rows", async () => {
    let stored = "[]";
    const fake = nullBridge({
      get_transcript: async () => {
        await new Promise((r) => setTimeout(r, 5));
        return record({ usageEvents: stored });
      },
      update_transcript_usage_ledger: (a) => {
        stored = a.usageEvents as string;
        return null;
      },
    });
    await Promise.all([
      appendUsageEventsToTranscript("t", [{ idempotencyKey: "a", costUsd: 1, createdAt: "1" }]),
      appendUsageEventsToTranscript("t", [{ idempotencyKey: "b", costUsd: 2, createdAt: "2" }]),
      persistTranscriptUsageFromRecipe("t", [stepWithUsage("c", 3, "3")], { recipeId: "r", executionId: "e" }, trace),
    ]);
    expect(JSON.parse(stored).map((e: { idempotencyKey: string }) => e.idempotencyKey)).toStrictEqual(["a", "b", "c"]);
    expect(fake.callsOf("update_transcript_usage_ledger").at(-1)!.totalAiCostUsd).toBe(6);
  });

  it("a failed ledger write rejects, and the next update still runs", async () => {
    let fail = true;
    nullBridge({
      get_transcript: () => record({ usageEvents: "" }),
      update_transcript_usage_ledger: () => {
        if (fail) { fail = false; throw new Error("disk I/O error"); }
        return null;
      },
    });
    await expect(appendUsageEventsToTranscript("t", [{ idempotencyKey: "a" }])).rejects.toThrow("disk I/O error");
    await expect(appendUsageEventsToTranscript("t", [{ idempotencyKey: "b" }])).resolves.toBeUndefined();
  });
});
