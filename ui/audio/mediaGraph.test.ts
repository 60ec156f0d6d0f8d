import { afterEach, describe, expect, it, vi } from "vitest";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

describe("setting up the audio output ahead of the first player", () => {
  it("makes one throwaway element source once, connected and closed, and fails quietly without Web Audio", async () => {
    const made: string[] = [];
    class FakeContext {
      destination = { kind: "out" };
      createMediaElementSource(el: HTMLMediaElement) {
        made.push(`source:${el.tagName}`);
        return { connect: (to: unknown) => made.push(to === this.destination ? "connected" : "elsewhere") };
      }
      close() {
        made.push("closed");
        return Promise.resolve();
      }
    }
    vi.stubGlobal("AudioContext", FakeContext);
    const { warmUpMediaGraphs } = await import("./mediaGraph");
    warmUpMediaGraphs();
    warmUpMediaGraphs();
    expect(made).toEqual(["source:AUDIO", "connected", "closed"]);

    vi.resetModules();
    vi.stubGlobal("AudioContext", class {
      constructor() {
        throw new Error("no audio device");
      }
    });
    const again = await import("./mediaGraph");
    expect(() => again.warmUpMediaGraphs()).not.toThrow();
  });
});
