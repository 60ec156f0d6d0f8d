import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridge } from "../api/bridge";
import { nullBridge } from "../api/nullBridge";
import type { TranscriptRecord } from "../api/types";
import { ProofreaderGate, type GateState } from "./gate";

const peaks = { bins: 2, duration: 1, min: [-1, -1], max: [1, 1] };

function setup(record: Partial<TranscriptRecord> | null, overrides: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  let current: TranscriptRecord | null = record
    ? { id: "t1", filename: "day.mp3", status: "COMPLETED", createdAt: "x", fileUrl: "/rec/day.mp3", ...record }
    : null;
  let stored: unknown = null;
  const fake = nullBridge({
    get_transcript: () => current,
    get_waveform_peaks: () => stored,
    enqueue_waveform_peaks_for_transcript: () => ({ scheduled: true }),
    ...overrides,
  });
  const host = {
    navigate: vi.fn(),
    setBanner: vi.fn(),
    setOpeningId: vi.fn(),
    listRow: () => undefined,
    state: null as GateState | null,
    onChange(s: GateState) {
      host.state = s;
    },
  };
  const gate = new ProofreaderGate(host);
  return {
    fake, host, gate,
    setPeaks: (p: unknown) => void (stored = p),
    patch: (f: Partial<TranscriptRecord>) => void (current = { ...current!, ...f }),
    calls: (cmd: string) => fake.calls.filter((c) => c.cmd === cmd),
  };
}

const tick = (ms: number) => vi.advanceTimersByTimeAsync(ms);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "time").mockImplementation(() => {});
  vi.spyOn(console, "timeEnd").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  resetBridge();
});

describe("readiness gate", () => {
  it("opens at once when ready, with the case title as tab label", async () => {
    const s = setup({ fullText: "hi", caseTitle: "R v X" });
    s.setPeaks(peaks);
    await s.gate.openForProofreading("t1");
    expect(s.host.navigate).toHaveBeenCalledWith("/transcripts/t1", { tabLabel: "R v X" });
    expect(s.host.state?.open).toBe(false);
  });

  it("waits, asks for mix peaks once, checks every 2.5 s and opens by itself", async () => {
    const s = setup({ fullText: "hi" });
    await s.gate.openForProofreading("t1");
    expect(s.host.state?.open).toBe(true);
    expect(s.host.state?.lines[0]).toMatch(/^\[\d\d:\d\d:\d\d\] “day.mp3”: waiting for text and waveform…$/);
    expect(s.calls("enqueue_waveform_peaks_for_transcript").map((c) => c.args)).toStrictEqual([{ transcriptId: "t1", filePath: "/rec/day.mp3" }]);
    await tick(2499);
    expect(s.calls("get_transcript")).toHaveLength(1);
    await tick(1);
    expect(s.calls("get_transcript")).toHaveLength(2);
    expect(s.calls("enqueue_waveform_peaks_for_transcript")).toHaveLength(1);
    s.setPeaks(peaks);
    await tick(2500);
    expect(s.host.navigate).toHaveBeenCalledWith("/transcripts/t1", { tabLabel: "day.mp3" });
    expect(s.host.state?.open).toBe(false);
    await tick(10000);
    expect(s.calls("get_transcript")).toHaveLength(3);
  });

  it("an error transcript with text opens at once; without text the checks never open it", async () => {
    const withText = setup({ status: "ERROR", fullText: "hi" });
    await withText.gate.openForProofreading("t1");
    expect(withText.host.navigate).toHaveBeenCalledTimes(1);
    resetBridge();
    const noText = setup({ status: "ERROR" });
    noText.setPeaks(peaks);
    await noText.gate.openForProofreading("t1");
    await tick(10000);
    expect(noText.host.navigate).not.toHaveBeenCalled();
    expect(noText.calls("enqueue_waveform_peaks_for_transcript")).toHaveLength(0);
  });

  it.each([
    ["AVI video files are not supported", 1],
    ["Not Supported For Waveform decoding", 1],
    ["No readable audio file on disk for waveform peaks", 1],
    ["decoder crashed", 4],
  ])("a peaks error %j is asked again %i times in 4 checks", async (error, asked) => {
    const s = setup({ fullText: "hi" }, { enqueue_waveform_peaks_for_transcript: () => ({ scheduled: false, error }) });
    await s.gate.openForProofreading("t1");
    await tick(3 * 2500);
    expect(s.calls("enqueue_waveform_peaks_for_transcript")).toHaveLength(asked);
    expect(s.host.state?.lines.some((l) => l.includes(`Mix waveform peaks: ${error} — open proofreader anyway`))).toBe(true);
    s.gate.retryPeaks();
    await tick(2500);
    expect(s.calls("enqueue_waveform_peaks_for_transcript")).toHaveLength(asked + 1);
  });

  it("shows the format hint after 60 s, and Retry restarts the clock", async () => {
    const s = setup({ fullText: "hi" });
    await s.gate.openForProofreading("t1");
    await tick(60000);
    expect(s.host.state?.hintShown).toBe(false);
    await tick(2500);
    expect(s.host.state?.hint).toBe("Waveform peaks may be unavailable for this file format.");
    s.gate.retryPeaks();
    expect(s.host.state?.hintShown).toBe(false);
    await tick(30000);
    expect(s.host.state?.hintShown).toBe(false);
  });

  it("recorder transcripts wait for every channel's peaks and ask for them once", async () => {
    const paths = ["/d/trm_split/1.mp3", "/d/trm_split/2.mp3"];
    const s = setup({ filename: "day.trm", fileUrl: "/d/day.trm", rawJson: "[1]", channelFiles: JSON.stringify({ channelPaths: paths, allMixPath: "/d/trm_split/mix.mp3" }) });
    s.setPeaks(peaks);
    await s.gate.openForProofreading("t1");
    expect(s.calls("compute_and_save_all_channel_peaks").map((c) => c.args)).toStrictEqual([
      { transcriptId: "t1", channelPaths: paths, maxBinsPerChannel: 1500 },
    ]);
    await tick(5000);
    expect(s.calls("compute_and_save_all_channel_peaks")).toHaveLength(1);
    s.patch({ channelPeaksJson: JSON.stringify({ 0: peaks, 1: peaks }) });
    await tick(2500);
    expect(s.host.navigate).toHaveBeenCalledWith("/transcripts/t1", { tabLabel: "day.trm" });
  });

  it("checks again as soon as the channel peaks it asked for are stored, and not for an ended wait", async () => {
    const paths = ["/d/trm_split/1.mp3", "/d/trm_split/2.mp3"];
    const record = { filename: "day.trm", fileUrl: "/d/day.trm", rawJson: "[1]", channelFiles: JSON.stringify({ channelPaths: paths, allMixPath: "/d/trm_split/mix.mp3" }) };
    for (const cancelled of [false, true]) {
      resetBridge();
      let stored: () => void = () => {};
      const s = setup(record, {
        compute_and_save_all_channel_peaks: () => new Promise<null>((done) => {
          stored = () => {
            s.patch({ channelPeaksJson: JSON.stringify({ 0: peaks, 1: peaks }) });
            done(null);
          };
        }),
      });
      s.setPeaks(peaks);
      await s.gate.openForProofreading("t1");
      await tick(300);
      if (cancelled) s.gate.reset();
      stored();
      await tick(10);
      expect(s.host.navigate).toHaveBeenCalledTimes(cancelled ? 0 : 1);
      expect(s.calls("get_transcript")).toHaveLength(cancelled ? 1 : 2);
      await tick(5000);
      expect(s.calls("get_transcript")).toHaveLength(cancelled ? 1 : 2);
    }
  });

  it("Open anyway navigates without a tab label and re-requests the peaks; Cancel ends the wait", async () => {
    const s = setup({ fullText: "hi" });
    await s.gate.openForProofreading("t1");
    s.gate.openAnyway();
    expect(s.host.navigate).toHaveBeenCalledWith("/transcripts/t1");
    await tick(0);
    expect(s.calls("enqueue_waveform_peaks_for_transcript")).toHaveLength(2);
    const before = s.calls("get_transcript").length;
    await tick(10000);
    expect(s.calls("get_transcript")).toHaveLength(before);

    const c = setup({ fullText: "hi" });
    await c.gate.openForProofreading("t1");
    c.gate.cancel();
    await tick(10000);
    expect(c.calls("get_transcript")).toHaveLength(1);
    expect(c.host.setOpeningId).toHaveBeenLastCalledWith(null);
  });

  it("a transcript that cannot be found shows the banner", async () => {
    const s = setup(null);
    await s.gate.openForProofreading("t1");
    expect(s.host.setBanner).toHaveBeenCalledWith("Transcript not found");
    expect(s.host.navigate).not.toHaveBeenCalled();
  });
});
