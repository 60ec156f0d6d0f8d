import { act, cleanup, render } from "@testing-library/react";
import { useLayoutEffect } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AudioSyncProvider, useAudioSync, type AudioSyncState } from "./AudioSyncProvider";
import { ControlBar } from "./ControlBar";

// The element's analyser: each read hands out the next block of samples at the set amplitude.
const tap = vi.hoisted(() => ({ amplitude: 0, detached: 0 }));
const host = vi.hoisted(() => ({ kind: "fake" as "desktop" | "browser" | "fake" }));
vi.mock("../api/bridge", async (real) => {
  const bridge = await real<typeof import("../api/bridge")>();
  return { ...bridge, hostInfo: () => ({ ...bridge.hostInfo(), kind: host.kind }) };
});
vi.mock("./mediaGraph", async (real) => ({
  ...(await real<typeof import("./mediaGraph")>()),
  attachAnalyser: () => ({
    analyser: { fftSize: 8, getFloatTimeDomainData: (buf: Float32Array) => buf.fill(tap.amplitude) },
    detach: () => void (tap.detached += 1),
  }),
}));

describe("the level meter", () => {
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it("follows the element's level frame by frame, falls back slowly and empties when the address goes", () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((f) => frames.push(f));
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
    const step = (n: number) => {
      for (let i = 0; i < n; i++) act(() => frames.splice(0).forEach((f) => f(0)));
    };
    const view = (src: string | null) => (
      <AudioSyncProvider>
        <ControlBar audioSrc={src} duration={60} />
      </AudioSyncProvider>
    );
    const { container, rerender } = render(view("http://127.0.0.1:1/files?path=a.mp3"));
    const meter = () => container.querySelector<HTMLElement>("[data-level-meter]")!;
    const bar = () => meter().querySelector<HTMLElement>(".bg-emerald-400")!;
    expect(meter().dataset.level).toBe("0.000");
    expect(bar().style.width).toBe("4%");

    tap.amplitude = 0.08; // rms 0.08 → level 0.6
    step(1);
    expect(meter().dataset.level).toBe("0.600");
    expect(parseFloat(bar().style.width)).toBeCloseTo(60, 3);
    tap.amplitude = 0;
    step(1);
    expect(Number(meter().dataset.level)).toBeCloseTo(0.6 * 0.82, 3);
    step(40);
    expect(bar().style.width).toBe("4%");

    tap.amplitude = 0.2; // loud: the bar is full
    step(1);
    expect(meter().dataset.level).toBe("1.000");
    expect(bar().style.width).toBe("100%");
    rerender(view(null));
    expect(tap.detached).toBe(1);
    expect(meter().dataset.level).toBe("0.000");
    expect(bar().style.width).toBe("4%");
  });
});

// A transport bar on one recording, with the shared playhead it reports to.
function mountTransport() {
  let sync: AudioSyncState | null = null;
  const Spy = () => {
    sync = useAudioSync();
    return null;
  };
  const { container } = render(
    <AudioSyncProvider>
      <Spy />
      <ControlBar audioSrc="http://127.0.0.1:1/files?path=a.mp3" duration={600} />
    </AudioSyncProvider>,
  );
  return { audio: container.querySelector("audio")!, shared: () => sync! };
}

describe("the transport's element and the shared playhead", () => {
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it("follows the playing element without seeking it back to its own late reports, and seeks it for a real seek", () => {
    const media = { time: 0, paused: true, writes: [] as number[] };
    vi.spyOn(HTMLMediaElement.prototype, "currentTime", "get").mockImplementation(() => media.time);
    vi.spyOn(HTMLMediaElement.prototype, "currentTime", "set").mockImplementation((t: number) => {
      media.writes.push(t);
      media.time = t;
    });
    vi.spyOn(HTMLMediaElement.prototype, "paused", "get").mockImplementation(() => media.paused);
    vi.spyOn(HTMLMediaElement.prototype, "readyState", "get").mockReturnValue(4);
    vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((f) => frames.push(f));
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
    const { audio, shared } = mountTransport();
    media.paused = false;
    // Each report lands while the element plays on: 0.3 s on before the page draws it.
    for (const t of [10, 10.3, 10.6, 10.9]) {
      act(() => {
        media.time = t;
        audio.dispatchEvent(new Event("timeupdate"));
        media.time = t + 0.3;
      });
      expect(shared().currentTime).toBe(t);
    }
    media.time = 11.5;
    act(() => frames.splice(0).forEach((f) => f(0)));
    expect(shared().currentTime).toBe(11.5);
    expect(media.writes).toEqual([]);

    act(() => shared().seek(300, "test"));
    expect(media.writes).toEqual([300]);
    expect(shared().currentTime).toBe(300);
  });

  it("takes a play or pause event the element has already left for nothing", () => {
    const media = { paused: true, plays: 0, pauses: 0 };
    vi.spyOn(HTMLMediaElement.prototype, "paused", "get").mockImplementation(() => media.paused);
    vi.spyOn(HTMLMediaElement.prototype, "readyState", "get").mockReturnValue(4);
    vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => {
      media.plays++;
      media.paused = false;
      return Promise.resolve();
    });
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {
      media.pauses++;
      media.paused = true;
    });
    const { audio, shared } = mountTransport();
    act(() => shared().play("test"));
    expect([media.plays, media.paused]).toEqual([1, false]);
    // Paused again before the element's "play" event came: that event is late and changes nothing.
    act(() => shared().pause("test"));
    act(() => void audio.dispatchEvent(new Event("play")));
    expect([shared().isPlaying, media.plays, media.pauses]).toEqual([false, 1, 1]);
    // And the other way round: the pause's own event, landing after a new play, leaves it playing.
    act(() => shared().play("test"));
    act(() => void audio.dispatchEvent(new Event("pause")));
    expect([shared().isPlaying, media.plays, media.pauses]).toEqual([true, 2, 1]);
    // A pause the element really made (it is paused when the event comes) still stops the playhead.
    media.paused = true;
    act(() => void audio.dispatchEvent(new Event("pause")));
    expect(shared().isPlaying).toBe(false);
  });
});

describe("a seek reaching the transport's element", () => {
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  // An element that is playing, its position as the test sets it, and every position written to it.
  function playingElement() {
    const media = { time: 0, writes: [] as number[] };
    vi.spyOn(HTMLMediaElement.prototype, "currentTime", "get").mockImplementation(() => media.time);
    vi.spyOn(HTMLMediaElement.prototype, "currentTime", "set").mockImplementation((t: number) => {
      media.writes.push(t);
      media.time = t;
    });
    vi.spyOn(HTMLMediaElement.prototype, "paused", "get").mockReturnValue(false);
    vi.spyOn(HTMLMediaElement.prototype, "readyState", "get").mockReturnValue(4);
    vi.spyOn(HTMLMediaElement.prototype, "duration", "get").mockReturnValue(600);
    vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
    vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 0);
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
    return media;
  }

  it("a click on the overview moves the element to the clicked time in the click itself, once", () => {
    const media = playingElement();
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({
      left: 0, top: 0, width: 600, height: 20, right: 600, bottom: 20, x: 0, y: 0, toJSON: () => ({}),
    } as DOMRect);
    const { audio, shared } = mountTransport();
    const overview = audio.parentElement!.querySelector<HTMLElement>("[data-mini-overview]")!;
    act(() => {
      overview.dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: 150 }));
      // Nothing has been drawn yet: the element is already on its way.
      expect(media.writes).toEqual([150]);
    });
    expect(shared().currentTime).toBe(150);
    expect(shared().lastSeekMeta).toMatchObject({ timeSec: 150, origin: "controlbar-mini-overview" });
    expect(media.writes).toEqual([150]);
  });

  it("leaves the element alone when a report is drawn after the element has reported again", () => {
    const media = playingElement();
    let sync: AudioSyncState | null = null;
    let later: (() => void) | null = null;
    // Runs as the report of 10 s is drawn, before the bar's effects: the element has played on and
    // reports again, as a busy page lets it.
    const Late = () => {
      sync = useAudioSync();
      useLayoutEffect(() => {
        if (sync!.currentTime === 10 && later) {
          const go = later;
          later = null;
          go();
        }
      });
      return null;
    };
    const { container } = render(
      <AudioSyncProvider>
        <Late />
        <ControlBar audioSrc="http://127.0.0.1:1/files?path=a.mp3" duration={600} />
      </AudioSyncProvider>,
    );
    const audio = container.querySelector("audio")!;
    later = () => {
      media.time = 10.4;
      audio.dispatchEvent(new Event("timeupdate"));
    };
    act(() => {
      media.time = 10;
      audio.dispatchEvent(new Event("timeupdate"));
    });
    expect(sync!.currentTime).toBe(10.4);
    expect(media.writes).toEqual([]);
    // A real seek still moves it.
    act(() => sync!.seek(42, "test"));
    expect(media.writes).toEqual([42]);
  });
});

describe("how much of the recording the transport reads ahead", () => {
  afterEach(() => {
    cleanup();
    host.kind = "fake";
  });

  it.each([
    // The desktop window seeks within the file it holds; Chromium would hold it in the page's memory.
    { kind: "desktop", want: "auto" },
    { kind: "browser", want: "metadata" },
  ] as const)("in the $kind host: $want", ({ kind, want }) => {
    host.kind = kind;
    const { container } = render(
      <AudioSyncProvider>
        <ControlBar audioSrc="http://127.0.0.1:1/files?path=a.mp3" duration={60} />
      </AudioSyncProvider>,
    );
    expect(container.querySelector("audio")!.preload).toBe(want);
  });
});

describe("a click on the waveform in chunked playback", () => {
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it("is one seek to the time under the pointer, whichever chunk that seek moves into", () => {
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({
      left: 0, top: 0, width: 600, height: 88, right: 600, bottom: 88, x: 0, y: 0, toJSON: () => ({}),
    } as DOMRect);
    // Three chunks of 2 s; the host hands the bar the start of the chunk that holds the playhead.
    const bins = 60;
    const peaks = { duration: 6, min: new Array(bins).fill(-0.5), max: new Array(bins).fill(0.5) };
    let sync: AudioSyncState | null = null;
    const Host = () => {
      sync = useAudioSync();
      const offset = Math.min(2, Math.floor(sync.currentTime / 2)) * 2;
      return (
        <ControlBar audioSrc="http://127.0.0.1:1/files?path=c0.mp3" duration={6} peaks={peaks} timeOffset={offset} onEndedChunk={() => {}} totalDurationSec={6} />
      );
    };
    const { container } = render(
      <AudioSyncProvider>
        <Host />
      </AudioSyncProvider>,
    );
    const box = container.querySelector<HTMLElement>("[data-waveform='composite']")!;
    const before = sync!.lastSeekMeta.id;
    act(() => void box.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0, clientX: 360 })));
    act(() => void box.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, button: 0, clientX: 360 })));
    expect(sync!.currentTime).toBeCloseTo(3.6, 6);
    expect(sync!.lastSeekMeta.id).toBe(before + 1);
  });
});

describe("the selection's menu on the transport's waveform", () => {
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it.each([
    { retranscribe: false, items: ["Play from start", "Zoom to this"] },
    { retranscribe: true, items: ["Re-transcribe selected", "Play from start", "Zoom to this"] },
  ])("opens on a drawn selection (re-transcribe offered: $retranscribe) and plays it from its start", ({ retranscribe, items }) => {
    vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
    let sync: AudioSyncState | null = null;
    const Spy = () => {
      sync = useAudioSync();
      return null;
    };
    const asked: unknown[] = [];
    const { container } = render(
      <AudioSyncProvider>
        <Spy />
        <ControlBar
          audioSrc="http://127.0.0.1:1/files?path=a.mp3"
          duration={600}
          onRetranscribeSelection={retranscribe ? (s) => asked.push(s) : undefined}
        />
      </AudioSyncProvider>,
    );
    const box = container.querySelector<HTMLElement>("[data-waveform='composite']")!.parentElement!;
    // No selection: the browser's own menu is left alone.
    const bare = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 });
    act(() => void box.dispatchEvent(bare));
    expect(bare.defaultPrevented).toBe(false);
    expect(document.querySelector("[data-selection-menu]")).toBeNull();

    act(() => sync!.setSelection({ start: 120, end: 135 }, "test"));
    act(() => void box.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 })));
    const menu = document.querySelector<HTMLElement>("[data-selection-menu]")!;
    expect(menu).not.toBeNull();
    const labels = [...menu.querySelectorAll<HTMLElement>("[role='menuitem']")].map((b) => b.textContent);
    expect(labels).toEqual(items);
    act(() => [...menu.querySelectorAll<HTMLElement>("[role='menuitem']")].find((b) => b.textContent === "Play from start")!.click());
    expect(document.querySelector("[data-selection-menu]")).toBeNull();
    expect([sync!.currentTime, sync!.isPlaying]).toEqual([120, true]);
    expect(asked).toEqual([]);
  });
});
