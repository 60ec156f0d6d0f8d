import { describe, expect, it } from "vitest";
import type { TranscriptListItem } from "../api/types";
import {
  activityLine,
  aiCostText,
  countTranscripts,
  filterTranscripts,
  nextActivity,
  raisedJobPercent,
  sortTranscripts,
  statusBadge,
  timingEventOf,
  transcriptRunSummary,
  wordsText,
} from "./listModel";

const row = (fields: Partial<TranscriptListItem>): TranscriptListItem => ({
  id: "t", filename: "a.mp3", status: "COMPLETED", createdAt: "2026-12-16T00:00:00Z", ...fields,
});

describe("row texts", () => {
  it.each([
    [{ duration: 119.7 }, "audio 2:00"],
    [{ duration: 0, stepResults: JSON.stringify([{ executionTime: 300 }, { executionTime: 250 }]) }, "steps 0.6s wall"],
    [{ stepResults: JSON.stringify([{ executionTime: 500 }]) }, ""],
    [{ duration: 61, totalAiCostUsd: 0.01234, stepResults: "nope" }, "audio 1:01 · AI $0.012"],
  ])("summary of %j", (fields, text) => {
    expect(transcriptRunSummary(row(fields))).toBe(text);
  });

  it.each([
    [{ wordCountFinal: 0, wordCountInitial: 12 }, "12", "—"],
    [{ wordCountFinal: 7, totalAiCostUsd: 0.5 }, "7", "$0.5000"],
    [{ total_input_tokens: 10 }, "--", "10↓ 0↑ tok"],
    [{ totalAiCostUsd: 0, totalOutputTokens: 3 }, "--", "0↓ 3↑ tok"],
  ])("words and cost of %j", (fields, words, cost) => {
    expect([wordsText(row(fields)), aiCostText(row(fields))]).toStrictEqual([words, cost]);
  });

  it.each([
    ["COMPLETED", "Ready", "green", undefined],
    ["ERROR", "Error", "red", undefined],
    ["completed", "completed", "yellow", undefined],
    ["AUDIO_ONLY", "Audio cleaning", "yellow", "Phase A of 3 · Audio cleaning"],
    ["speaker-summary", "Polish", "yellow", "Phase C of 3 · Polish"],
  ])("badge of %s", (status, text, tone, tooltip) => {
    const b = statusBadge(row({ status }));
    expect([b.text, b.tone, b.tooltip]).toStrictEqual([text, tone, tooltip]);
  });
});

describe("filter, sort and count", () => {
  const list = [
    row({ id: "1", filename: "Beta.mp3", status: "completed", createdAt: "2026-01-02T00:00:00Z" }),
    row({ id: "2", filename: "alpha.wav", status: "COMPLETED", createdAt: "2026-01-03T00:00:00Z" }),
    row({ id: "3", filename: "gamma.trm", status: "ERROR", createdAt: "2026-01-01T00:00:00Z" }),
    row({ id: "4", filename: "delta.mp3", status: "PROCESSING", createdAt: "2026-01-04T00:00:00Z" }),
  ];
  it("filters by name case-insensitively and by exact status", () => {
    expect(filterTranscripts(list, "ALPHA", "all").map((t) => t.id)).toStrictEqual(["2"]);
    expect(filterTranscripts(list, "", "COMPLETED").map((t) => t.id)).toStrictEqual(["2"]);
  });
  it("sorts by date, name and status in both directions", () => {
    expect(sortTranscripts(list, "date", "desc").map((t) => t.id)).toStrictEqual(["4", "2", "1", "3"]);
    expect(sortTranscripts(list, "name", "asc").map((t) => t.id)).toStrictEqual(["2", "1", "4", "3"]);
    expect(sortTranscripts(list, "status", "asc").map((t) => t.status)).toStrictEqual(["completed", "COMPLETED", "ERROR", "PROCESSING"]);
  });
  it("counts the whole list", () => {
    expect(countTranscripts(list)).toStrictEqual({ total: 4, done: 1, errors: 1, working: 2 });
  });
});

describe("jobs", () => {
  it("keeps the highest percentage and ignores events without one", () => {
    let p: number | undefined;
    for (const pct of [40, 10, Number.NaN, 250]) p = raisedJobPercent(p, pct) ?? p;
    expect(p).toBe(100);
    expect(raisedJobPercent(40, 10)).toBe(40);
    expect(raisedJobPercent(undefined, "50")).toBeNull();
    expect(raisedJobPercent(undefined, -3)).toBe(0);
  });

  it("timing events keep their key order and fill missing times", () => {
    const e = timingEventOf({ id: "j1", kind: "peaks", status: "cancelled", queuedAt: 1000, endedAt: 900 }, 5000);
    expect(JSON.stringify(e)).toBe(
      '{"kind":"timing.job","value":{"jobId":"j1","jobKind":"peaks","queuedAt":1000,"startedAt":1000,"endedAt":900,"durationMs":0,"success":false}}',
    );
    expect(timingEventOf({ status: "DONE" } as never, 7).value).toStrictEqual({
      jobId: "unknown", jobKind: "unknown", queuedAt: 7, startedAt: 7, endedAt: 7, durationMs: 0, success: true,
    });
  });
});

describe("activity lines", () => {
  const at = new Date(2026, 11, 16, 9, 5, 7);
  it("adds a line when the progress signature changes, keeps 18, drops finished ones", () => {
    let state = { lines: new Map<string, string[]>(), signatures: new Map<string, string>(), jobPercents: new Map([["w", 5]]) };
    const working = row({ id: "w", filename: "w.mp3", status: "PROCESSING" });
    state = nextActivity(state, [working], true, at);
    expect(state.lines.get("w")).toStrictEqual(["[09:05:07] w.mp3: [A · Audio cleaning] · Queued — starting ingestion…"]);
    state = nextActivity(state, [working], true, at);
    expect(state.lines.get("w")).toHaveLength(1);
    for (let i = 0; i < 30; i++) {
      state = nextActivity(state, [{ ...working, stepResults: "x".repeat(i + 1) }], true, new Date(2026, 0, 1, 0, 0, i));
    }
    expect(state.lines.get("w")).toHaveLength(18);
    state = nextActivity(state, [{ ...working, status: "COMPLETED" }], true, at);
    expect([state.lines.has("w"), state.signatures.has("w"), state.jobPercents.has("w")]).toStrictEqual([false, false, false]);
  });
  it("with the debug console off there are no lines, and job percentages stay", () => {
    const state = nextActivity(
      { lines: new Map([["w", ["x"]]]), signatures: new Map([["w", "s"]]), jobPercents: new Map([["w", 5]]) },
      [row({ id: "w", status: "PROCESSING" })],
      false,
    );
    expect([state.lines.size, state.signatures.size, state.jobPercents.get("w")]).toStrictEqual([0, 0, 5]);
  });
  it("lists the detail lines after the headline", () => {
    const line = activityLine(row({ filename: "d.trm", status: "CONVERTING_AUDIO", fileUrl: "/d.trm" }), undefined, at);
    expect(line).toBe(
      "[09:05:07] d.trm: [A · Audio cleaning] · CONVERTING_AUDIO · Encoding / normalizing audio (often one MP3 per channel + a mix for WhisperX) · TRM detected — splitting 4 channels into per-track audio + mix (then MP3 where needed)",
    );
  });
});
