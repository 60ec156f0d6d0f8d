import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { offerGainPercent, VolumeChangePrompt, VolumeSavedToast } from "./VolumeChangePrompt";

describe("volume-change offer", () => {
  it.each([
    [150, 150],
    [0, 1],
    [129.6, 130],
    [500, 300],
    [Number.NaN, 100],
  ])("offers gain %s%% as %s%%", (raw, shown) => expect(offerGainPercent(raw)).toBe(shown));

  it("the dialog states the change and the gain, and answers with its two buttons", () => {
    const onJustListening = vi.fn();
    const onRetranscribe = vi.fn();
    render(<VolumeChangePrompt open channelLabel="Witness" gainPercent={150} deltaPercent={49.6} onJustListening={onJustListening} onRetranscribe={onRetranscribe} />);
    const dialog = screen.getByRole("dialog", { name: "Volume changed a lot" });
    expect(dialog).toHaveTextContent("Witness changed by 50%. Current gain is 150%.");
    expect(dialog).toHaveTextContent("Want to re-transcribe this bit with the updated channel volume?");
    expect(dialog.parentElement!.parentElement).toBe(document.body);
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(screen.getByText("Just listening"));
    fireEvent.click(screen.getByText("Retranscribe"));
    expect(onJustListening).toHaveBeenCalledTimes(1);
    expect(onRetranscribe).toHaveBeenCalledTimes(1);
  });

  it("the notice offers the gain; nothing shows while closed", () => {
    const view = render(<VolumeSavedToast open channelLabel="Channel 2" gainPercent={130} onDismiss={vi.fn()} onRetranscribe={vi.fn()} />);
    expect(screen.getByRole("status")).toHaveTextContent("Volume saved for Channel 2");
    expect(screen.getByRole("status")).toHaveTextContent("You can retranscribe this bit with 130% gain.");
    view.rerender(<VolumeSavedToast open={false} channelLabel="Channel 2" gainPercent={130} onDismiss={vi.fn()} onRetranscribe={vi.fn()} />);
    expect(screen.queryByRole("status")).toBeNull();
  });
});
