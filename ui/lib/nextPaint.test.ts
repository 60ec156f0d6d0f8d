import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { nextPaintWithin } from "./nextPaint";

describe("nextPaintWithin", () => {
  let frames: FrameRequestCallback[] = [];
  beforeEach(() => {
    vi.useFakeTimers();
    frames = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.useRealTimers();
  });
  const drawFrame = () => {
    const due = frames;
    frames = [];
    for (const cb of due) cb(performance.now());
  };

  it("resolves after the next paint, long before the limit, when frames are drawn", async () => {
    let done = false;
    void nextPaintWithin(100).then(() => (done = true));
    drawFrame();
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(false);
    drawFrame();
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });

  it("resolves at the limit when no frame comes (a hidden page), and once only", async () => {
    const settled = vi.fn();
    void nextPaintWithin(100).then(settled);
    await vi.advanceTimersByTimeAsync(99);
    expect(settled).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toHaveBeenCalledTimes(1);
    // The frames the page draws once it is shown again change nothing.
    drawFrame();
    drawFrame();
    await vi.advanceTimersByTimeAsync(10);
    expect(settled).toHaveBeenCalledTimes(1);
  });
});
