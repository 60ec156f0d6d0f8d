// The inspection panels: telemetry tiles and bars, recorder metadata formats, the playback notice, the inspector.
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { nullBridge } from "../api/nullBridge";
import type { TranscriptRecord } from "../api/types";
import { DirectTrmPlaybackNotice } from "./DirectTrmPlaybackNotice";
import { formatProbeDuration } from "../lib/timeText";
import { formatBitrate, formatFileSize } from "./formats";
import { TelemetryPanel } from "./TelemetryPanel";
import { TrmMetadataPanel } from "./TrmMetadataPanel";
import { WaveformInspector } from "./WaveformInspector";

const record = (patch: Record<string, unknown> = {}): TranscriptRecord => ({ id: "t1", filename: "f", status: "COMPLETED", createdAt: "", ...patch });
const provenance = (name: string, extra: Record<string, unknown> = {}) => ({
  kind: "recipe.provenance",
  value: { startedAt: "2026-01-01T00:00:00Z", executedRecipeId: name, executedRecipeName: name, customRecipe: false, sourceFiles: [], trmFileCount: 1, totalSourceFiles: 1, ...extra },
});

describe("TelemetryPanel", () => {
  it("shows zero rows and the empty texts for a bare transcript", () => {
    render(<TelemetryPanel transcript={record({ timingEventsJson: "not json" })} />);
    expect(screen.getByText("Telemetry rows").nextSibling).toHaveTextContent("0");
    expect(screen.getByText("No `timingEventsJson` rows yet.")).toBeInTheDocument();
    expect(screen.getByText("No step results.")).toBeInTheDocument();
    expect(screen.getByText("No usage events yet.")).toBeInTheDocument();
  });

  it("draws step bars relative to the longest step and shows the last valid provenance", () => {
    const events = [provenance("first"), provenance("second"), { kind: "recipe.provenance", value: { ...provenance("broken").value, customRecipe: undefined } }];
    const steps = [
      { stepId: "a", stepName: "Split", executionTime: 2000, success: true },
      { stepId: "b", executionTime: 500, success: false },
    ];
    const { container } = render(<TelemetryPanel transcript={record({ timing_events_json: JSON.stringify(events), stepResults: JSON.stringify(steps), duration: 61.9 })} />);
    const bars = [...container.querySelectorAll("[data-step-bar]")] as HTMLElement[];
    expect(bars.map((b) => b.style.width)).toEqual(["100%", "25%"]);
    expect(bars[1].className).toContain("bg-red-500");
    expect(screen.getByText(/Pipeline: second \(second\)/)).toBeInTheDocument();
    expect(screen.getByText("Step wall").nextSibling).toHaveTextContent("2.5s");
    expect(screen.getByText("Audio").nextSibling).toHaveTextContent("61s");
  });

  it("shows a stored provenance whose source list or hints have other types as far as they read", () => {
    const odd = provenance("older", { sourceFiles: [null, { fileName: "b.mp3" }, { path: "/rec/c.trm" }], joinHint: { n: 2 }, requestedRecipeId: 7 });
    render(<TelemetryPanel transcript={record({ timingEventsJson: JSON.stringify([odd]) })} />);
    expect(screen.getByText(/Pipeline: older \(older\)/)).toBeInTheDocument();
    expect(screen.getByText("b.mp3")).toBeInTheDocument();
    expect(screen.getByText("/rec/c.trm")).toBeInTheDocument();
    expect(screen.queryByText(/Requested recipe id/)).toBeNull();
  });
});

describe("recorder metadata", () => {
  it.each([
    [1536, "1.50 KB"],
    [1023, "1023 B"],
    [5 * 1024 * 1024, "5.00 MB"],
    [undefined, "--"],
  ])("size %s reads %s", (n, text) => {
    expect(formatFileSize(n)).toBe(text);
  });

  it("formats bit rates and durations", () => {
    expect(formatBitrate(128000)).toBe("128 kbps");
    expect(formatProbeDuration("3725.4")).toBe("01:02:05");
    expect(formatProbeDuration("n/a")).toBe("--:--:--");
  });

  it("probes the path and shows what the probe gave, with placeholders for the rest", async () => {
    const bridge = nullBridge({ ffprobe_audio: () => ({ format: { duration: "65.0", size: "1536", bit_rate: "128000", tags: { creation_time: "x" } }, streams: [{ index: 0, channels: 4, channel_layout: "4.0" }] }) });
    render(<TrmMetadataPanel trmFilePath="/rec/a.trm" />);
    fireEvent.click(screen.getByText("Show", { selector: "button" }));
    await screen.findByText("Audio Streams (1)");
    expect(bridge.callsOf("ffprobe_audio")).toEqual([{ filePath: "/rec/a.trm" }]);
    expect(screen.getByText("00:01:05")).toBeInTheDocument();
    expect(screen.getByText("1.50 KB")).toBeInTheDocument();
    expect(screen.getByText("128 kbps")).toBeInTheDocument();
    expect(screen.getByText("Unknown")).toBeInTheDocument();
    expect(screen.getByText("Sample Rate: --")).toBeInTheDocument();
    expect(screen.getByText("creation time: x")).toBeInTheDocument();
  });

  it("says when the probe failed", async () => {
    nullBridge({
      ffprobe_audio: () => {
        throw new Error("no such file");
      },
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(<TrmMetadataPanel trmFilePath="/rec/a.trm" />);
    await screen.findByText("Failed to load audio metadata");
  });
});

describe("DirectTrmPlaybackNotice and WaveformInspector", () => {
  it("shows the notice for recorder files in any case until dismissed", () => {
    const { rerender, container } = render(<DirectTrmPlaybackNotice filepath="/rec/A.TRM" />);
    fireEvent.click(screen.getByLabelText("Dismiss"));
    expect(container).toBeEmptyDOMElement();
    rerender(<DirectTrmPlaybackNotice filepath="/rec/a.mp3" key="other" />);
    expect(container).toBeEmptyDOMElement();
  });

  it("waits for a snapshot, then opens on the overview and closes with Escape", async () => {
    const { rerender } = render(<WaveformInspector snapshot={null} />);
    expect(screen.getByText("Waiting for snapshot from the header bar…", { selector: "button" })).toBeDisabled();
    const snapshot = {
      transcriptId: "t1",
      filename: "a.trm",
      capturedAtIso: "now",
      compositeOverlayLayerCount: 4,
      mixPeaks: { bins: 800 },
      channels: [{ channelIndex: 0, label: "Judge", peakSource: "precomputed_db", volume: 1, path: "C:\\rec\\ch0.wav", peakFetch: null, peaks: { bins: 800, durationSec: 65, meanHalfEnvelope: 0.01234 } }],
      channelVolumeRms: { seriesCount: 1, byChannel: [{ ch: 0, rmsBins: 120 }] },
    };
    rerender(<WaveformInspector snapshot={snapshot} />);
    fireEvent.click(screen.getByText("Transcript t1 · a.trm · now", { selector: "button" }));
    expect(screen.getByText("Overlay layers: 4 · mix bins: 800")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("tab", { name: "Channels" }));
    expect(screen.getByText("ch0.wav")).toHaveAttribute("title", "C:\\rec\\ch0.wav");
    expect(screen.getByText("1.234e-2")).toBeInTheDocument();
    expect(screen.getByText("channel_volume_data: 1 series · ch0=120 bins")).toBeInTheDocument();
    fireEvent.keyDown(document, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });
});
