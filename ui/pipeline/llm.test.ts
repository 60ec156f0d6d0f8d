import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, resetBridge } from "../api/bridge";
import { appendUsageEventsToTranscript as appendUsage } from "./usageLedger";
import { callLlm, formatAsQa, QA_PROMPT } from "./llm";

afterEach(() => resetBridge());

// A transcript row whose ledger is read and written like the native side does, slowly.
function ledgerBridge(extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  let stored = "[]";
  let n = 0;
  const fake = installFakeBridge({
    get_transcript: async () => {
      await new Promise((r) => setTimeout(r, 3));
      return { id: "t1", filename: "a.mp3", status: "COMPLETED", createdAt: "2026-12-16T00:00:00Z", usageEvents: stored };
    },
    update_transcript_usage_ledger: (a) => {
      stored = a.usageEvents as string;
      return null;
    },
    append_usage_trace_log: () => null,
    append_transcript_timing_event: () => null,
    run_replicate_llm: () => ({ text: `  answer ${++n}\n`, predictionId: `q${n}`, model: "meta/meta-llama-3-70b-instruct", usage: { cost_usd: 0.01 } }),
    ...extra,
  });
  return { fake, stored: () => JSON.parse(stored) as { idempotencyKey: string; kind: string; usageStage: string }[] };
}

describe("callLlm", () => {
  it("answers the trimmed text and books one usage row under its step", async () => {
    const { fake, stored } = ledgerBridge();
    const out = await callLlm({ systemPrompt: "S", userText: "U", stepId: "matter-intel-summary", transcriptId: "t1" });
    expect(out.text).toBe("answer 1");
    expect(out.result.predictionId).toBe("q1");
    expect(fake.callsOf("run_replicate_llm")).toStrictEqual([{ systemPrompt: "S", userText: "U", modelVersion: null }]);
    expect(stored()).toMatchObject([{ idempotencyKey: "llm:q1", kind: "llm", usageStage: "matter-intel-summary" }]);
  });

  it("without a transcript books nothing; a failed run rejects with the command's text", async () => {
    const { fake } = ledgerBridge({
      run_replicate_llm: (a) => {
        if (a.userText === "bad") throw new Error("Replicate API token not configured");
        return { text: "ok", predictionId: "q", model: "m" };
      },
    });
    expect((await callLlm({ systemPrompt: "S", userText: "U", stepId: "x", modelVersion: "" })).text).toBe("ok");
    expect(fake.callsOf("run_replicate_llm")[0].modelVersion).toBe("");
    expect(fake.callsOf("update_transcript_usage_ledger")).toHaveLength(0);
    await expect(callLlm({ systemPrompt: "S", userText: "bad", stepId: "x", transcriptId: "t1" })).rejects.toThrow(
      "Replicate API token not configured",
    );
  });

  it("a failed ledger append is logged, not thrown", async () => {
    ledgerBridge({ update_transcript_usage_ledger: () => { throw new Error("database is locked"); } });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "info").mockImplementation(() => {});
    const out = await callLlm({ systemPrompt: "S", userText: "U", stepId: "x", transcriptId: "t1" });
    expect(out.text).toBe("answer 1");
    expect(error).toHaveBeenCalledWith("[zel:usage] callLlm ledger append failed", "database is locked");
  });
});

describe("the ledger queue", () => {
  it("three usage appends and two language-model calls at once leave all five rows", async () => {
    const { stored } = ledgerBridge();
    vi.spyOn(console, "info").mockImplementation(() => {});
    const row = (k: string, s: number) => ({ idempotencyKey: k, kind: "asr", costUsd: 0.1, createdAt: `2026-01-01T00:00:0${s}Z` });
    await Promise.all([
      appendUsage("t1", [row("asr:a", 1)]),
      appendUsage("t1", [row("asr:b", 2)]),
      appendUsage("t1", [row("asr:c", 3)]),
      formatAsQa("Q and A", { transcriptId: "t1" }),
      callLlm({ systemPrompt: "S", userText: "U", stepId: "matter-intel-entities", transcriptId: "t1" }),
    ]);
    expect(stored().map((e) => e.idempotencyKey).sort()).toStrictEqual(["asr:a", "asr:b", "asr:c", "llm:q1", "llm:q2"]);
  });

  it("formatAsQa sends the question-and-answer prompt under its step id", async () => {
    const { fake, stored } = ledgerBridge();
    expect(await formatAsQa("text", { transcriptId: "t1" })).toBe("answer 1");
    expect(fake.callsOf("run_replicate_llm")[0]).toStrictEqual({ systemPrompt: QA_PROMPT, userText: "text", modelVersion: null });
    expect(stored()[0].usageStage).toBe("qa-llm-format");
  });
});
