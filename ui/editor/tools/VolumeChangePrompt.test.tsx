import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buildVolumeOffer, useVolumeOffer, type VolumeReport } from "./VolumeChangePrompt";

const report = (channelIndex: number, from: number, to: number): VolumeReport => ({
  channelIndex,
  fromVolume: from,
  toVolume: to,
  deltaPercent: Math.abs(to - from) * 100,
});

let api!: ReturnType<typeof useVolumeOffer>;
function Harness({ enabled = true, retranscribe }: { enabled?: boolean; retranscribe: (n: number, g: number) => void }) {
  api = useVolumeOffer({ channels: [{ index: 1, label: "Witness" }], promptEnabled: enabled, retranscribe });
  return <>{api.elements}</>;
}

describe("volume-change offer", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [report(1, 1, 1.5), { channelLabel: "Witness", gainPercent: 150, deltaPercent: 50 }],
    [report(0, 1, 0), { channelLabel: "Channel 1", gainPercent: 1, deltaPercent: 100 }],
    [report(1, 1, 5), { gainPercent: 300 }],
  ])("builds the offer of %j", (r, expected) => {
    expect(buildVolumeOffer(r, [{ index: 1, label: " Witness " }])).toMatchObject(expected);
  });

  it("opens the dialog for a big change only after the next successful save, and retranscribes with the offer", () => {
    const retranscribe = vi.fn();
    render(<Harness retranscribe={retranscribe} />);
    act(() => api.onChannelVolumeCommit(report(1, 1, 1.5)));
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => api.onChannelConfigSaved());
    expect(screen.getByRole("dialog")).toHaveTextContent("Witness changed by 50%. Current gain is 150%.");
    fireEvent.click(screen.getByText("Retranscribe"));
    expect(retranscribe).toHaveBeenCalledWith(1, 150);
    expect(screen.queryByRole("dialog")).toBeNull();
    // The report was used: a later save offers nothing.
    act(() => api.onChannelConfigSaved());
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows the notice for a small change for 7 s, only the later of two reports, and nothing while switched off", () => {
    const view = render(<Harness retranscribe={vi.fn()} />);
    act(() => {
      api.onChannelVolumeCommit(report(0, 1, 1.8));
      api.onChannelVolumeCommit(report(1, 1, 1.3));
      api.onChannelConfigSaved();
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("status")).toHaveTextContent("Volume saved for Witness");
    expect(screen.getByRole("status")).toHaveTextContent("You can retranscribe this bit with 130% gain.");
    act(() => vi.advanceTimersByTime(6999));
    expect(screen.getByRole("status")).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByRole("status")).toBeNull();

    view.rerender(<Harness enabled={false} retranscribe={vi.fn()} />);
    act(() => {
      api.onChannelVolumeCommit(report(1, 1, 2));
      api.onChannelConfigSaved();
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByRole("status")).toBeNull();
  });
});
