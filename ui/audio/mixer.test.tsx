import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, resetBridge } from "../api/bridge";
import { resetAudioUrlCache } from "./audioUrl";
import { AudioSyncProvider } from "./AudioSyncProvider";
import {
  byteLevel,
  defaultRows,
  effectiveRows,
  levelReportDue,
  mergeRows,
  renameRow,
  rowGain,
  setAllEnabled,
  setRowVolume,
  soloRow,
  toggleRow,
  elementVolume,
  type ChannelConfigRow,
} from "./mixer";
import { MultiChannelControls } from "./MultiChannelControls";
import { channelCountOfProbe } from "./probe";

const four = defaultRows(["/a/0.mp3", "/a/1.mp3", "/a/2.mp3", "/a/3.mp3"]);

describe("mixer rows", () => {
  it("builds default rows and merges saved labels, flags and volumes by index", () => {
    const saved = [{ index: 2, label: "Judge", enabled: false }, { index: 1, label: "  ", volume: 1.5 }];
    const rows = mergeRows(four, saved);
    expect(rows[0]).toEqual({ index: 0, label: "Channel 1", path: "/a/0.mp3", enabled: true, volume: 1 });
    expect(rows[1]).toMatchObject({ label: "Channel 2", volume: 1.5, enabled: true });
    expect(rows[2]).toMatchObject({ label: "Judge", enabled: false, volume: 1 });
  });

  it("actions: toggle, clamped volume, rename keeps the old name for blanks, all off/on, solo", () => {
    expect(toggleRow(four, 1)[1].enabled).toBe(false);
    expect(setRowVolume(four, 0, 2.5)[0].volume).toBe(2);
    expect(setRowVolume(four, 0, -1)[0].volume).toBe(0);
    expect(renameRow(four, 0, "   ")[0].label).toBe("Channel 1");
    expect(renameRow(four, 0, " Clerk ")[0].label).toBe("Clerk");
    expect(setAllEnabled(four, false).every((r) => !r.enabled)).toBe(true);
    expect(soloRow(four, 1).map((r) => r.enabled)).toEqual([false, true, false, false]);
  });

  it("the host's rows overlay the panel's only when they have as many", () => {
    const host = [{ ...four[0], enabled: false }, ...four.slice(1)];
    expect(effectiveRows(four, host)[0].enabled).toBe(false);
    expect(effectiveRows(four, host.slice(0, 2))[0].enabled).toBe(true);
  });

  it("gains and element volumes: 1.6 is 1.6 through Web Audio and 1 on an element; off is 0", () => {
    const r: ChannelConfigRow = { ...four[0], volume: 1.6 };
    expect(rowGain(r)).toBe(1.6);
    expect(elementVolume(r.volume)).toBe(1);
    expect(rowGain({ ...r, enabled: false })).toBe(0);
    expect(rowGain(undefined)).toBe(1);
  });

  it("levels from byte frames, and report throttling at 48 ms playing and 180 ms paused", () => {
    expect(byteLevel(new Uint8Array(256).fill(128))).toBe(0);
    expect(byteLevel(new Uint8Array(256).fill(160))).toBe(1);
    expect(byteLevel(new Uint8Array(256).fill(136))).toBeCloseTo(0.25);
    expect([levelReportDue(48, true), levelReportDue(49, true), levelReportDue(180, false), levelReportDue(181, false)]).toEqual([
      false,
      true,
      false,
      true,
    ]);
  });

  it("channel counts come from the probe's audio stream", () => {
    expect(channelCountOfProbe({ streams: [{ codec_type: "video" }, { codec_type: "audio", channels: 2 }] })).toBe(2);
    expect(channelCountOfProbe({})).toBeNull();
  });
});

describe("MultiChannelControls", () => {
  beforeEach(() => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "debug").mockImplementation(() => {});
    installFakeBridge({
      "plugin:fs|read_file": () => {
        throw new Error("forbidden");
      },
      compute_waveform_peaks_for_channel: () => ({ bins: 2, duration: 1, min: [-0.1, -0.2], max: [0.1, 0.2] }),
    });
  });
  afterEach(() => {
    resetAudioUrlCache();
    resetBridge();
  });

  it("lists saved names and flags, reports built rows once, and a disabled channel's element stays paused on play", async () => {
    const reports: ChannelConfigRow[][] = [];
    const main = document.createElement("audio");
    const plays: string[] = [];
    vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (this: HTMLMediaElement) {
      plays.push(this.dataset.channelIndex ?? "main");
      return Promise.resolve();
    });
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
    render(
      <AudioSyncProvider>
        <MultiChannelControls
          channelFiles={{ channelPaths: four.map((r) => r.path) }}
          audioRef={{ current: main }}
          initialChannelConfig={[{ index: 2, label: "Judge", enabled: false, path: "", volume: 1 }]}
          onChannelConfigChange={(rows) => reports.push(rows)}
        />
      </AudioSyncProvider>,
    );
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(screen.getByText(/Multi-Channel Audio \(4 channels\)/)).toBeInTheDocument();
    expect(screen.getByText(/Judge/)).toBeInTheDocument();
    expect(reports).toHaveLength(1);
    expect(reports[0][2]).toMatchObject({ label: "Judge", enabled: false });
    const switches = screen.getAllByRole("switch") as HTMLInputElement[];
    expect(switches.map((s) => s.checked)).toEqual([true, true, false, true]);
    await act(async () => {
      main.dispatchEvent(new Event("play"));
    });
    expect(plays.sort()).toEqual(["0", "1", "3"]);
  });

  it("renaming to spaces keeps the name; a slider move reports the clamped volume", async () => {
    const reports: ChannelConfigRow[][] = [];
    render(
      <AudioSyncProvider>
        <MultiChannelControls channelFiles={{ channelPaths: ["/a/0.mp3", "/a/1.mp3"] }} onChannelConfigChange={(r) => reports.push(r)} />
      </AudioSyncProvider>,
    );
    await act(async () => {
      await new Promise((r) => setTimeout(r, 10));
    });
    fireEvent.click(screen.getAllByTitle("Rename (speaker name)")[0]);
    const field = screen.getByDisplayValue("Channel 1");
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(screen.getAllByTitle("Rename (speaker name)")[0]).toHaveTextContent("Channel 1");
    fireEvent.change(screen.getByLabelText("Gain for Channel 2"), { target: { value: "1.6" } });
    expect(reports.at(-1)![1].volume).toBe(1.6);
    fireEvent.click(screen.getByText("Turn off all channels"));
    expect(reports.at(-1)!.every((r) => !r.enabled)).toBe(true);
  });

  it("renders nothing without channel paths or a recorder mix", () => {
    const { container } = render(
      <AudioSyncProvider>
        <MultiChannelControls channelFiles={{ allMixPath: "/a/mix.mp3" }} />
      </AudioSyncProvider>,
    );
    expect(container).toBeEmptyDOMElement();
  });
});
