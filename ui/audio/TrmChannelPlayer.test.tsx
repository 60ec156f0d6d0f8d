// The recorder-file player's failures and its end of playback.
import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, resetBridge } from "../api/bridge";
import { TrmChannelPlayer } from "./TrmChannelPlayer";

class FakeNode {
  gain = { value: 1, setValueAtTime: () => {} };
  numberOfOutputs = 4;
  connect() {}
  disconnect() {}
}
class FakeContext {
  destination = new FakeNode();
  state = "running";
  currentTime = 0;
  createMediaElementSource = () => new FakeNode();
  createChannelSplitter = () => new FakeNode();
  createGain = () => new FakeNode();
  createAnalyser = () => new FakeNode();
  resume = () => Promise.resolve();
}

let elements: HTMLAudioElement[];
beforeEach(() => {
  elements = [];
  const RealAudio = window.Audio;
  vi.stubGlobal(
    "Audio",
    class extends RealAudio {
      constructor() {
        super();
        elements.push(this);
      }
    },
  );
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.resolve());
  vi.spyOn(console, "info").mockImplementation(() => {});
  // The recording sits where the page may not read it: it is played from the file server.
  installFakeBridge({
    "plugin:fs|read_file": () => {
      throw new Error("forbidden path");
    },
    ffprobe_audio: () => ({ streams: [{ channels: 2 }] }),
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  resetBridge();
});

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

function mount(props: Partial<Parameters<typeof TrmChannelPlayer>[0]> = {}) {
  const onTimeChange = vi.fn();
  const onPlayingChange = vi.fn();
  render(
    <TrmChannelPlayer trmFilePath="/rec/day2.trm" currentTime={0} onTimeChange={onTimeChange} onPlayingChange={onPlayingChange} {...props} />,
  );
  return { onTimeChange, onPlayingChange };
}

describe("TrmChannelPlayer", () => {
  it("without Web Audio shows that the audio system could not start", async () => {
    vi.stubGlobal("AudioContext", undefined);
    vi.stubGlobal("webkitAudioContext", undefined);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    mount();
    await settle();
    expect(screen.getByText("Failed to initialize audio system")).toBeInTheDocument();
    expect(error.mock.calls.map((c) => c[0])).toContain("Failed to initialize AudioContext:");
  });

  it("a recording the server answers 404 for shows the load failure, with the status on the console", async () => {
    vi.stubGlobal("AudioContext", FakeContext);
    const fetched: [string, string | undefined][] = [];
    vi.stubGlobal("fetch", async (url: string, init?: RequestInit) => {
      fetched.push([url, init?.method]);
      return new Response(null, { status: 404 });
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    mount();
    for (let i = 0; i < 5; i++) await settle();
    expect(screen.getByText("Failed to load audio file")).toBeInTheDocument();
    expect(fetched).toEqual([["http://127.0.0.1:17620/files?path=%2Frec%2Fday2.trm", "HEAD"]]);
    const logged = warn.mock.calls.find((c) => c[0] === "Failed to load TRM audio:");
    expect((logged?.[1] as Error).message).toBe("Failed to fetch audio: 404");
  });

  it("at the end of playback goes back to 0 and reports that it is not playing", async () => {
    vi.stubGlobal("AudioContext", FakeContext);
    vi.stubGlobal("fetch", async () => new Response(null, { status: 200 }));
    const { onTimeChange, onPlayingChange } = mount();
    for (let i = 0; i < 5; i++) await settle();
    const el = elements[0];
    Object.defineProperty(el, "duration", { value: 6, configurable: true });
    act(() => void el.dispatchEvent(new Event("loadedmetadata")));
    await settle();
    expect(screen.getAllByText(/^Channel \d$/)).toHaveLength(2);
    act(() => screen.getByRole("button", { name: "Play" }).click());
    await settle();
    expect(onPlayingChange).toHaveBeenLastCalledWith(true);
    el.currentTime = 6;
    act(() => void el.dispatchEvent(new Event("ended")));
    await settle();
    expect(onPlayingChange).toHaveBeenLastCalledWith(false);
    expect(onTimeChange).toHaveBeenLastCalledWith(0);
    expect(el.currentTime).toBe(0);
    expect(screen.getByRole("button", { name: "Play" })).toBeInTheDocument();
  });
});
