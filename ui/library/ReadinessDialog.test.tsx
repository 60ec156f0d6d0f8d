import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { GateState } from "./gate";
import { ReadinessDialog } from "./ReadinessDialog";
import type { ProofreaderReadiness } from "./readiness";

const state = (r: Partial<ProofreaderReadiness>): GateState => ({
  open: true,
  startedAt: 0,
  hintShown: false,
  hint: "",
  lines: [],
  readiness: {
    transcript: { id: "t1", filename: "court day.trm" } as ProofreaderReadiness["transcript"],
    hasText: false,
    hasWaveformPeaks: false,
    hasChannelData: false,
    isTRM: true,
    ready: false,
    allowOpenDespiteError: false,
    ...r,
  },
});

describe("ReadinessDialog", () => {
  // The retry is offered while a picture is missing; text alone is not something peaks can fix.
  it.each([
    ["nothing yet", { hasWaveformPeaks: false, hasChannelData: false }, "0%", true],
    ["peaks without the channels", { hasWaveformPeaks: true, hasChannelData: false }, "33%", true],
    ["all pictures, no text", { hasWaveformPeaks: true, hasChannelData: true }, "67%", false],
    ["a plain recording with its peaks", { isTRM: false, hasWaveformPeaks: true }, "50%", false],
    ["a plain recording without peaks", { isTRM: false, hasText: true }, "50%", true],
  ])("%s", (_name, r, percent, retry) => {
    render(<ReadinessDialog state={state(r)} onOpenAnyway={() => {}} onRetry={() => {}} onCancel={() => {}} />);
    expect(document.querySelector("[data-readiness-percent]")?.textContent).toBe(percent);
    expect(screen.queryByRole("button", { name: "Retry peaks" }) !== null).toBe(retry);
  });
});
