import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SelectionPreviewDialog } from "./SelectionPreviewDialog";
import { levelOfBytes, previewPlacement, rangePlayheadX, rangeWaveformBins, waitForMediaData } from "./previewMedia";

// jsdom has no media pipeline: play and pause only flip the paused flag and fire their events.
beforeEach(() => {
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (this: HTMLMediaElement) {
    Object.defineProperty(this, "paused", { value: false, configurable: true });
    this.dispatchEvent(new Event("play"));
    return Promise.resolve();
  });
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(function (this: HTMLMediaElement) {
    Object.defineProperty(this, "paused", { value: true, configurable: true });
    this.dispatchEvent(new Event("pause"));
  });
  vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function audioOf(container: HTMLElement): HTMLAudioElement {
  return container.querySelector("audio")!;
}

async function openDialog(range = { start: 10, end: 12 }) {
  const onClose = vi.fn();
  const view = render(<SelectionPreviewDialog src="file:///mix.mp3" range={range} onClose={onClose} />);
  const audio = audioOf(view.container);
  await act(async () => {
    audio.dispatchEvent(new Event("loadeddata"));
  });
  await waitFor(() => expect(HTMLMediaElement.prototype.play).toHaveBeenCalled());
  return { ...view, audio, onClose };
}

const timeUpdate = async (audio: HTMLAudioElement, t: number) => {
  await act(async () => {
    audio.currentTime = t;
    audio.dispatchEvent(new Event("timeupdate"));
  });
};

describe("SelectionPreviewDialog", () => {
  it("plays the range from its start and follows the element's time as an offset", async () => {
    const { audio } = await openDialog({ start: 12, end: 10 });
    expect(screen.getByRole("dialog", { name: "Selection audio preview" })).toBeInTheDocument();
    expect(screen.getByTestId("preview-range")).toHaveTextContent("Mix \u00b7 0:10.00 \u2013 0:12.00");
    expect(screen.getByTestId("preview-duration")).toHaveTextContent("0:02.00");
    expect(screen.getByRole("button", { name: "Pause preview" })).toBeInTheDocument();
    await timeUpdate(audio, 11.25);
    expect(screen.getByTestId("preview-time")).toHaveTextContent("0:01.25");
    expect(screen.getByRole("slider", { name: "Preview position" })).toHaveAttribute("aria-valuenow", "625");
  });

  it("at the end of the range pauses, rewinds to its start and shows position 0", async () => {
    const { audio } = await openDialog();
    await timeUpdate(audio, 11.99);
    expect(audio.paused).toBe(true);
    expect(audio.currentTime).toBe(10);
    expect(screen.getByTestId("preview-time")).toHaveTextContent("0:00.00");
    expect(screen.getByRole("button", { name: "Play preview" })).toBeInTheDocument();
  });

  it("scrubs by pointer across the bar and closes only by its button", async () => {
    const { audio, onClose } = await openDialog();
    const bar = screen.getByRole("slider", { name: "Preview position" });
    vi.spyOn(bar, "getBoundingClientRect").mockReturnValue({ left: 100, width: 200, top: 0, height: 8, right: 300, bottom: 8, x: 100, y: 0, toJSON: () => ({}) });
    fireEvent.pointerDown(bar, { clientX: 150, pointerId: 1 });
    expect(audio.currentTime).toBeCloseTo(10.5, 9);
    fireEvent.pointerMove(window, { clientX: 400 });
    expect(audio.currentTime).toBeCloseTo(12, 9);
    fireEvent.pointerUp(window);
    fireEvent.pointerMove(window, { clientX: 100 });
    expect(audio.currentTime).toBeCloseTo(12, 9);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Close preview" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("stays open without playback when the audio fails to load", async () => {
    const view = render(<SelectionPreviewDialog src="file:///bad.mp3" range={{ start: 0, end: 1 }} onClose={() => {}} />);
    await act(async () => {
      audioOf(view.container).dispatchEvent(new Event("error"));
    });
    expect(HTMLMediaElement.prototype.play).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    expect(screen.queryByLabelText("Waveform for selection")).toBeNull();
  });
});

describe("preview helpers", () => {
  it("waitForMediaData resolves on data, fails on error, and removes its listeners", async () => {
    const el = document.createElement("audio");
    const removed = vi.spyOn(el, "removeEventListener");
    const ok = waitForMediaData(el);
    el.dispatchEvent(new Event("canplay"));
    await expect(ok).resolves.toBeUndefined();
    expect(removed).toHaveBeenCalledTimes(3);
    const bad = waitForMediaData(el);
    el.dispatchEvent(new Event("error"));
    await expect(bad).rejects.toThrow("audio load failed");
  });

  it("keeps the dialog inside the window and defaults to the lower right corner", () => {
    expect(previewPlacement({ left: 990, top: 790 }, 1000, 800)).toEqual({ left: 672, top: 552 });
    expect(previewPlacement({ left: -5, top: -50 }, 1000, 800)).toEqual({ left: 8, top: 8 });
    expect(previewPlacement(undefined, 1000, 800)).toEqual({ right: 16, bottom: 16 });
  });

  it("a range after the end of the peaks draws the last bin at the left edge and the playhead at the right", () => {
    const peaks = { duration: 10, min: [-1, -1, -1, -1, -1], max: [1, 1, 1, 1, 1] };
    const range = { start: 20, end: 21 };
    const bins = rangeWaveformBins(peaks, range)!;
    expect([bins.x0, bins.x1]).toEqual([4, 4]);
    expect(rangePlayheadX(bins, range, 0, 300)).toBe(300);
    expect(rangeWaveformBins({ duration: 10, min: [0], max: [0] }, range)).toBeUndefined();
    expect(rangeWaveformBins(undefined, range)).toBeUndefined();
  });

  it("level is the root mean square around the midpoint", () => {
    expect(levelOfBytes([128, 128])).toBe(0);
    expect(levelOfBytes([0, 256])).toBe(1);
  });
});
