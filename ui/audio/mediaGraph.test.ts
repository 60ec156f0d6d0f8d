import { afterEach, describe, expect, it, vi } from "vitest";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.resetModules();
});

// A context that writes down what the warm-up asks of it, beside the engine's codec queries.
function recording() {
  const made: string[] = [];
  vi.spyOn(HTMLMediaElement.prototype, "canPlayType").mockImplementation((type: string) => {
    made.push(`query:${type}`);
    return "maybe";
  });
  class FakeContext {
    destination = { kind: "out" };
    constructor() {
      made.push("context");
    }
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
  return made;
}

// A worker that answers when told to, or never.
function workers(made: string[]) {
  const spawned: { answer(): void }[] = [];
  class FakeWorker {
    onmessage: (() => void) | null = null;
    onerror: (() => void) | null = null;
    constructor(url: URL) {
      made.push(`worker:${new URL(url).pathname.split("/").pop()}`);
      spawned.push({ answer: () => this.onmessage?.() });
    }
    postMessage() {
      made.push("worker asked");
    }
    terminate() {
      made.push("worker ended");
    }
  }
  vi.stubGlobal("Worker", FakeWorker);
  return spawned;
}

describe("setting up the audio output ahead of the first player", () => {
  it("makes one throwaway element source once, connected and closed, and fails quietly without Web Audio", async () => {
    vi.useFakeTimers();
    const made = recording();
    const { warmUpMediaGraphs } = await import("./mediaGraph");
    warmUpMediaGraphs();
    warmUpMediaGraphs();
    await vi.runAllTimersAsync();
    warmUpMediaGraphs();
    await vi.runAllTimersAsync();
    expect(made.filter((m) => !m.startsWith("query:"))).toEqual(["context", "source:AUDIO", "connected", "closed"]);

    vi.resetModules();
    vi.stubGlobal("AudioContext", class {
      constructor() {
        throw new Error("no audio device");
      }
    });
    const again = await import("./mediaGraph");
    again.warmUpMediaGraphs();
    await expect(vi.runAllTimersAsync()).resolves.toBeDefined();
  });

  it("lets a worker load the engine's media tables first, then pays the rest each in a turn of its own", async () => {
    vi.useFakeTimers();
    const made = recording();
    const spawned = workers(made);
    const { warmUpMediaGraphs, WARM_UP_STEP_MS } = await import("./mediaGraph");
    const turns: string[][] = [];
    const turn = () => turns.push(made.splice(0));
    warmUpMediaGraphs();
    turn();
    // Nothing on the page's thread while the worker works.
    await vi.advanceTimersByTimeAsync(1000);
    turn();
    spawned[0].answer();
    for (let i = 0; i < 4; i++) {
      await vi.advanceTimersByTimeAsync(WARM_UP_STEP_MS);
      turn();
    }
    expect(turns).toEqual([
      ["worker:mediaWarmWorker.ts", "worker asked"],
      [],
      ["worker ended", "query:audio/mpeg"],
      ["context", "source:AUDIO", "connected"],
      ["closed"],
      [],
    ]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ["no worker", false],
    ["a worker that never answers", true],
  ])("goes on with %s", async (_name, withWorker) => {
    vi.useFakeTimers();
    const made = recording();
    if (withWorker) workers(made);
    const { warmUpMediaGraphs, WARM_UP_WORKER_LIMIT_MS } = await import("./mediaGraph");
    warmUpMediaGraphs();
    if (withWorker) await vi.advanceTimersByTimeAsync(WARM_UP_WORKER_LIMIT_MS - 1);
    expect(made).not.toContain("context");
    await vi.runAllTimersAsync();
    expect(made.filter((m) => !m.startsWith("worker"))).toEqual(["query:audio/mpeg", "context", "source:AUDIO", "connected", "closed"]);
    expect(made.includes("worker ended")).toBe(withWorker);
  });

  it("lets a context it made go when the output cannot be set up, and stops there", async () => {
    vi.useFakeTimers();
    const made = recording();
    class BrokenSource {
      destination = {};
      createMediaElementSource(): never {
        made.push("source failed");
        throw new Error("no output");
      }
      close() {
        made.push("closed");
        return Promise.resolve();
      }
    }
    vi.stubGlobal("AudioContext", BrokenSource);
    const { warmUpMediaGraphs } = await import("./mediaGraph");
    warmUpMediaGraphs();
    await vi.runAllTimersAsync();
    expect(made).toEqual(["query:audio/mpeg", "source failed", "closed"]);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("the worker that loads the engine's media tables", () => {
  it.each([
    ["answers after the engine's answer", { isConfigSupported: () => Promise.resolve({ supported: true }) }],
    ["answers when the engine refuses the question", { isConfigSupported: () => Promise.reject(new Error("no codec")) }],
    ["answers where the engine has no decoder to ask", undefined],
  ])("%s", async (_name, decoder) => {
    const asked: unknown[] = [];
    const posted: unknown[] = [];
    const scope: { onmessage: (() => void) | null; postMessage(v: unknown): void } = { onmessage: null, postMessage: (v) => posted.push(v) };
    vi.stubGlobal("self", scope);
    vi.stubGlobal("AudioDecoder", decoder && { isConfigSupported: (c: unknown) => (asked.push(c), decoder.isConfigSupported()) });
    await import("./mediaWarmWorker");
    scope.onmessage?.();
    await vi.waitFor(() => expect(posted).toEqual([true]));
    expect(asked).toEqual(decoder ? [{ codec: "mp3", sampleRate: 44100, numberOfChannels: 2 }] : []);
  });
});
