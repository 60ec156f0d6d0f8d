import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, resetBridge } from "../api/bridge";
import { usageTraceLine, usageTraceLog } from "./trace";
import {
  asrUsageRecord,
  collectAiUsageFromStepResults,
  kMaxTokenTotal,
  llmUsageRecord,
  mergeUsageEvents,
  rollUpUsageFromEvents,
  type UsageRow,
} from "./usageEvents";

afterEach(() => resetBridge());

describe("mergeUsageEvents", () => {
  it.each<[string, UsageRow[], UsageRow[], string[]]>([
    ["union ordered by time", [{ idempotencyKey: "b", createdAt: "2026-01-02T00:00:00Z" }], [{ idempotencyKey: "a", createdAt: "2026-01-01T00:00:00Z" }], ["a", "b"]],
    ["records without a key are dropped", [{ createdAt: "2026-01-01T00:00:00Z" }, { idempotencyKey: "" }], [{ idempotencyKey: "x" }], ["x"]],
    ["unparsable times come first, in list order", [{ idempotencyKey: "t", createdAt: "2026-01-01T00:00:00Z" }, { idempotencyKey: "u1", createdAt: "soon" }], [{ idempotencyKey: "u2" }], ["u1", "u2", "t"]],
  ])("%s", (_name, stored, fresh, keys) => {
    expect(mergeUsageEvents(stored, fresh).map((e) => e.idempotencyKey)).toStrictEqual(keys);
  });

  it("the later list's record replaces an earlier one with the same key", () => {
    const merged = mergeUsageEvents([{ idempotencyKey: "k", costUsd: 1 }], [{ idempotencyKey: "k", costUsd: 2 }]);
    expect(merged).toStrictEqual([{ idempotencyKey: "k", costUsd: 2 }]);
  });
});

describe("rollUpUsageFromEvents", () => {
  it("an empty or cost-free ledger gives nulls", () => {
    for (const events of [[], [{ idempotencyKey: "a", costUsd: null }, { idempotencyKey: "b", costUsd: NaN }]] as UsageRow[][]) {
      expect(rollUpUsageFromEvents(events)).toStrictEqual({
        totalAiCostUsd: null,
        totalInputTokens: null,
        totalOutputTokens: null,
        lastAiUsageAt: null,
        totalAsrCostUsd: null,
        totalLlmCostUsd: null,
        costByStage: {},
        costByStageJson: null,
        tokensByStage: {},
      });
    }
  });

  it("sums cost by kind and stage, rounds away float noise, and picks the latest time", () => {
    const r = rollUpUsageFromEvents([
      { idempotencyKey: "asr:1", kind: "asr", usageStage: "whisperx-transcription-chunked", costUsd: 0.1, createdAt: "2026-01-01T00:00:02Z" },
      { idempotencyKey: "asr:2", kind: "asr", usageStage: "whisperx-transcription-chunked", costUsd: 0.2, createdAt: "2026-01-01T00:00:09Z" },
      // No kind: the key prefix tells; no stage: the step id.
      { idempotencyKey: "llm:3", stepIdSnapshot: "qa-llm-format", costUsd: 0.05, inputTokens: 10, outputTokens: 4, createdAt: "2026-01-01T00:00:05Z" },
      // Neither kind nor stage: counted in the total only, under "unknown".
      { idempotencyKey: "other", costUsd: 1 },
    ]);
    expect(r.totalAiCostUsd).toBe(1.35);
    expect(r.totalAsrCostUsd).toBe(0.3);
    expect(r.totalLlmCostUsd).toBe(0.05);
    expect(r.costByStage).toStrictEqual({ "whisperx-transcription-chunked": 0.3, "qa-llm-format": 0.05, unknown: 1 });
    expect(r.costByStageJson).toStrictEqual(r.costByStage);
    expect(r.tokensByStage).toStrictEqual({ "qa-llm-format": { inputTokens: 10, outputTokens: 4 } });
    expect(r.lastAiUsageAt).toBe("2026-01-01T00:00:09Z");
    expect([r.totalInputTokens, r.totalOutputTokens]).toStrictEqual([10, 4]);
  });

  it("token totals stop at the largest 32-bit integer", () => {
    const big = { kind: "llm", usageStage: "s", inputTokens: 2_000_000_000, outputTokens: 1 };
    const r = rollUpUsageFromEvents([{ ...big, idempotencyKey: "a" }, { ...big, idempotencyKey: "b" }]);
    expect(r.totalInputTokens).toBe(kMaxTokenTotal);
    expect(r.tokensByStage.s.inputTokens).toBe(kMaxTokenTotal);
    expect(r.totalOutputTokens).toBe(2);
  });
});

describe("collectAiUsageFromStepResults", () => {
  const ids = { recipeId: "standard-transcription", transcriptId: "t1", executionId: "t1" };

  it("no rows give an empty list", () => {
    expect(collectAiUsageFromStepResults([{ stepId: "a" }, { stepId: "b", metadata: { aiUsage: "x" } }, { stepId: "c", metadata: null }], ids)).toStrictEqual([]);
  });

  it("fills owner, stage and order, and keys rows by their prediction when they have no key", () => {
    const rows = collectAiUsageFromStepResults(
      [
        { stepId: "chunker", metadata: {} },
        {
          stepId: "whisperx-transcription-chunked",
          metadata: {
            aiUsage: [
              { kind: "asr", costUsd: 0.1, metadata: { predictionId: "p1" }, createdAt: "2026-01-01T00:00:00Z" },
              { kind: "asr", costUsd: 0.2, idempotencyKey: "asr:p2", usageStage: "custom", stepIdSnapshot: "inner" },
              { kind: "asr", costUsd: 9 },
              "not a row",
            ],
          },
        },
      ],
      ids,
    );
    expect(rows.map((r) => [r.idempotencyKey, r.id, r.kind, r.costUsd, r.stepIdSnapshot, r.usageStage, r.stepOrder])).toStrictEqual([
      ["asr:p1", "asr:p1", "asr", 0.1, "whisperx-transcription-chunked", "whisperx-transcription-chunked", 1],
      ["asr:p2", "asr:p2", "asr", 0.2, "inner", "custom", 1],
    ]);
    expect(rows[0]).toMatchObject({ transcriptId: "t1", executionId: "t1", recipeIdSnapshot: "standard-transcription", provider: "replicate" });
  });
});

describe("usage records", () => {
  it("take cost and tokens from the service's reply only", () => {
    const asr = asrUsageRecord(
      { id: "p9", status: "succeeded", usage: { cost: 0.4, costUsd: "x" }, metrics: { predict_time: 3 }, requestId: "rq" },
      { transcriptId: "t", executionId: "t", recipeId: "r", stepId: "whisperx-transcription", stepOrder: 6 },
      { model: "v1", audioSeconds: 60, chunkIndex: 2 },
    );
    expect(asr).toMatchObject({
      id: "asr:p9",
      idempotencyKey: "asr:p9",
      kind: "asr",
      costUsd: 0.4,
      inputTokens: null,
      audioSecondsBilled: 60,
      externalRequestId: "rq",
      providerStatus: "succeeded",
      usageStage: "whisperx-transcription",
      stepOrder: 6,
      metadata: { predictionId: "p9", chunkIndex: 2 },
    });
    const llm = llmUsageRecord(
      { text: "x", predictionId: "q1", model: "m", metrics: { input_token_count: 7, output_token_count: 3 } },
      { transcriptId: "t", stepId: "qa-llm-format" },
    );
    expect(llm).toMatchObject({ id: "llm:q1", kind: "llm", model: "m", inputTokens: 7, outputTokens: 3, totalTokens: 10, costUsd: null, usageStage: "qa-llm-format" });
  });
});

describe("usageTraceLog", () => {
  it("writes one line to the console and the sink, with the data cut at 1,200 characters", async () => {
    const fake = installFakeBridge({ append_usage_trace_log: () => null });
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    usageTraceLog("record_usage", "two rows", { blob: "x".repeat(5000) }, { transcriptId: "t1", stepId: "s", predictionId: "p" });
    await Promise.resolve();
    const line = info.mock.calls[0][0] as string;
    expect(line.startsWith("[zel:usage] record_usage | two rows | transcriptId=t1 stepId=s predictionId=p | {\"blob\":\"xxx")).toBe(true);
    expect(line.length).toBe(line.indexOf("| {") + 2 + 1200);
    expect(fake.callsOf("append_usage_trace_log")).toStrictEqual([{ line, transcriptId: "t1" }]);
  });

  it("never fails and never writes the native ledger writer's prefix", () => {
    installFakeBridge({});
    vi.spyOn(console, "info").mockImplementation(() => {});
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(() => usageTraceLog("x", "m", cyclic, {})).not.toThrow();
    expect(usageTraceLine("update_transcript_usage_ledger", "m", null)).not.toContain("[zel:usage] update_transcript_usage_ledger");
  });
});
