import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AudioSyncProvider, clampZoomWindow, useAudioSync } from "./AudioSyncProvider";

const wrapper = ({ children }: { children?: ReactNode }) => <AudioSyncProvider>{children}</AudioSyncProvider>;
const setup = () => renderHook(() => useAudioSync(), { wrapper });

afterEach(() => vi.useRealTimers());

describe("useAudioSync", () => {
  it("fails outside a provider with its message", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useAudioSync())).toThrow("useAudioSync must be used within an AudioSyncProvider");
  });

  it("seeks clamp at 0, count ids and remember origins only for jumps of 0.35 s or more", () => {
    const { result } = setup();
    act(() => result.current.seek(10, "a"));
    expect(result.current.jumpOriginTime).toBe(0);
    act(() => result.current.seek(-3, "b"));
    expect(result.current.currentTime).toBe(0);
    expect(result.current.jumpOriginTime).toBe(10);
    act(() => result.current.seek(0.3, "c"));
    expect(result.current.jumpOriginTime).toBe(10);
    act(() => result.current.seek(0.8, "d"));
    expect(result.current.jumpOriginTime).toBe(0.3);
    expect(result.current.lastSeekMeta).toEqual({ timeSec: 0.8, origin: "d", id: 4 });
    expect(result.current.isEventFrom("d")).toBe(true);
  });

  it("once the length is known, seeks and returns stop at the recording's end", () => {
    const { result } = setup();
    act(() => result.current.seek(20000, "before"));
    expect(result.current.currentTime).toBe(20000);
    act(() => result.current.registerDuration(10775.066));
    act(() => result.current.seek(15267.035, "waveform"));
    expect(result.current.currentTime).toBe(10775.066);
    expect(result.current.lastSeekMeta).toMatchObject({ timeSec: 10775.066, origin: "waveform" });
    act(() => result.current.seek(100, "text"));
    act(() => result.current.returnToJumpOrigin());
    expect(result.current.currentTime).toBe(10775.066);
    act(() => result.current.seek(Number.NaN, "bad"));
    expect(result.current.currentTime).toBe(0);
  });

  it("two seeks in one event raise the id by two and measure from the same start", () => {
    const { result } = setup();
    act(() => {
      result.current.seek(5, "x");
      result.current.seek(7, "y");
    });
    expect(result.current.lastSeekMeta).toEqual({ timeSec: 7, origin: "y", id: 2 });
    expect(result.current.jumpOriginTime).toBe(0);
  });

  it("returning to the jump origin twice comes back to the start and swaps the origin back", () => {
    const { result } = setup();
    act(() => result.current.seek(2, "a"));
    act(() => result.current.seek(50, "a"));
    expect(result.current.jumpOriginTime).toBe(2);
    act(() => result.current.returnToJumpOrigin());
    expect(result.current.currentTime).toBe(2);
    expect(result.current.jumpOriginTime).toBe(50);
    expect(result.current.lastSeekMeta.origin).toBe("jump-origin-return");
    expect(result.current.transcriptScrollPulse).toMatchObject({ timeSec: 2, scrollSource: "simple-proofreader-control-bar" });
    act(() => result.current.returnToJumpOrigin());
    expect(result.current.currentTime).toBe(50);
    expect(result.current.jumpOriginTime).toBe(2);
    act(() => result.current.clearJumpOrigin());
    act(() => result.current.returnToJumpOrigin());
    expect(result.current.currentTime).toBe(50);
  });

  it("zoom defaults to 22 s, becomes the whole recording on the first duration and clamps after", () => {
    const { result } = setup();
    act(() => result.current.setWaveformZoom({ startSec: 5, durationSec: 8 }));
    expect(result.current.waveformZoom).toEqual({ startSec: 0, durationSec: 22 });
    act(() => result.current.registerDuration(0));
    expect(result.current.duration).toBe(0);
    act(() => result.current.registerDuration(600));
    expect(result.current.waveformZoom).toEqual({ startSec: 0, durationSec: 600 });
    act(() => result.current.setWaveformZoom({ startSec: 590, durationSec: 30 }));
    expect(result.current.waveformZoom).toEqual({ startSec: 570, durationSec: 30 });
    act(() => result.current.setWaveformZoom((z) => ({ ...z, durationSec: 1 })));
    expect(result.current.waveformZoom).toEqual({ startSec: 570, durationSec: 2 });
    act(() => result.current.registerDuration(100));
    expect(result.current.waveformZoom).toEqual({ startSec: 98, durationSec: 2 });
  });

  it("external time and play reports change no seek bookkeeping", () => {
    const { result } = setup();
    act(() => result.current.setTimeExternal(-4, "controlbar"));
    expect(result.current.currentTime).toBe(-4);
    expect(result.current.lastSeekMeta.id).toBe(0);
    expect(result.current.jumpOriginTime).toBeNull();
    act(() => result.current.play("p"));
    expect(result.current.isPlaying).toBe(true);
    act(() => result.current.setPlaying(false, "controlbar"));
    expect(result.current.isPlaying).toBe(false);
    act(() => result.current.setSelection({ start: 1, end: 2 }, "w"));
    act(() => result.current.setSelection((s) => (s ? { ...s, end: 3 } : s), "w"));
    expect(result.current.selection).toEqual({ start: 1, end: 3 });
  });

  it("a position report between a seek and its render does not undo the seek; later reports move the time again", () => {
    const { result } = setup();
    act(() => {
      result.current.seek(1697, "bench");
      result.current.setTimeExternal(76.5, "controlbar-rAF");
    });
    expect(result.current.currentTime).toBe(1697);
    act(() => {
      result.current.seek(200, "controlbar");
      result.current.returnToJumpOrigin();
      result.current.setTimeExternal(12, "controlbar-rAF");
    });
    expect(result.current.currentTime).not.toBe(12);
    act(() => result.current.setTimeExternal(1697.2, "controlbar-rAF"));
    expect(result.current.currentTime).toBe(1697.2);
  });

  it("the link pause lasts 1,100 ms and a shorter pause does not shorten it", () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    const { result } = setup();
    act(() => result.current.pauseTranscriptWaveformLink());
    vi.setSystemTime(1_000_200);
    act(() => result.current.pauseTranscriptWaveformLink(500));
    vi.setSystemTime(1_001_050);
    expect(result.current.isTranscriptWaveformLinkPaused()).toBe(true);
    vi.setSystemTime(1_001_100);
    expect(result.current.isTranscriptWaveformLinkPaused()).toBe(false);
  });

  it("keeps the operations' identity across renders", () => {
    const { result } = setup();
    const { seek, play } = result.current;
    act(() => result.current.seek(3));
    expect(result.current.seek).toBe(seek);
    expect(result.current.play).toBe(play);
  });
});

describe("clampZoomWindow", () => {
  it.each([
    [0, 10, 0, { startSec: 0, durationSec: 22 }],
    [590, 30, 600, { startSec: 570, durationSec: 30 }],
    [0, 1, 1, { startSec: 0, durationSec: 2 }],
    [-5, 10, 100, { startSec: 0, durationSec: 10 }],
  ])("(%s, %s, %s)", (s, d, t, out) => expect(clampZoomWindow(s, d, t)).toEqual(out));
});
