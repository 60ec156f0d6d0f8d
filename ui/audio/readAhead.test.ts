import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { READ_AHEAD_START_MS, READ_AHEAD_TURN_MAX_MS, readAheadInTurn } from "./readAhead";

// An element whose network state the test sets, as the engine would while it reads.
function element(state: number = HTMLMediaElement.NETWORK_IDLE) {
  const el = document.createElement("audio");
  el.preload = "metadata";
  let now = state;
  Object.defineProperty(el, "networkState", { get: () => now });
  return {
    el,
    reading() {
      now = HTMLMediaElement.NETWORK_LOADING;
      el.dispatchEvent(new Event("progress"));
    },
    settled() {
      now = HTMLMediaElement.NETWORK_IDLE;
      el.dispatchEvent(new Event("suspend"));
    },
  };
}

const flush = async (ms = 0) => {
  await vi.advanceTimersByTimeAsync(ms);
};
const preloads = (els: { el: HTMLMediaElement }[]) => els.map((e) => e.el.preload).join(" ");

describe("reading the channels ahead in turn", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("starts each channel once the one before it, the main element first, has read its file", async () => {
    const main = element(HTMLMediaElement.NETWORK_LOADING);
    const ch = [element(), element(), element()];
    readAheadInTurn(
      ch.map((c) => c.el),
      () => main.el,
    );
    await flush(5_000);
    expect(preloads(ch)).toBe("metadata metadata metadata");

    main.settled();
    await flush();
    expect(preloads(ch)).toBe("auto metadata metadata");

    // The first channel begins to read within its start time and holds the second back until done.
    ch[0].reading();
    await flush(READ_AHEAD_START_MS + 5_000);
    expect(preloads(ch)).toBe("auto metadata metadata");
    ch[0].settled();
    await flush();
    expect(preloads(ch)).toBe("auto auto metadata");

    // One that never begins to read is passed over after its start time; one that never settles
    // after a turn's longest wait.
    await flush(READ_AHEAD_START_MS);
    expect(preloads(ch)).toBe("auto auto auto");
  });

  it("lets a channel that never settles hold the next for a turn's longest wait only", async () => {
    const ch = [element(), element()];
    readAheadInTurn(
      ch.map((c) => c.el),
      () => null,
    );
    await flush();
    expect(preloads(ch)).toBe("auto metadata");
    ch[0].reading();
    await flush(READ_AHEAD_TURN_MAX_MS - 100);
    expect(preloads(ch)).toBe("auto metadata");
    await flush(200);
    expect(preloads(ch)).toBe("auto auto");
  });

  it("waits for the gate, reads a channel played or sought before its turn at once, and stops when told", async () => {
    const main = element(HTMLMediaElement.NETWORK_LOADING);
    const ch = [element(), element(), element()];
    let open = () => {};
    const gate = vi.fn(() => new Promise<void>((r) => (open = r)));
    const stop = readAheadInTurn(
      ch.map((c) => c.el),
      () => main.el,
      gate,
    );
    ch[2].el.dispatchEvent(new Event("seeking"));
    expect(preloads(ch)).toBe("metadata metadata auto");

    main.settled();
    await flush(1_000);
    expect(gate).toHaveBeenCalledTimes(1);
    expect(preloads(ch)).toBe("metadata metadata auto");
    open();
    await flush();
    expect(preloads(ch)).toBe("auto metadata auto");

    stop();
    ch[0].settled();
    await flush(READ_AHEAD_TURN_MAX_MS);
    open();
    await flush();
    expect(preloads(ch)).toBe("auto metadata auto");
    ch[1].el.dispatchEvent(new Event("play"));
    expect(ch[1].el.preload).toBe("metadata");
  });
});
