import { describe, expect, it, vi } from "vitest";
import type { WordJson } from "../../api/types";
import { createSmartChannelHandler, type ChannelRow } from "./smartChannels";

const words = (): WordJson[] => [
  { word: "a", start: 9.0, end: 9.5, channel: 0 },
  { word: "b", start: 9.8, end: 10.2, channel: 0 },
  { word: "c", start: 10.3, end: 10.6, channel: 2 },
  { word: "d", start: 11.0, end: 11.4, channel: 0 },
];

function rig(opts: { channels?: ChannelRow[]; enabled?: boolean; list?: WordJson[] } = {}) {
  let now = 0;
  let list = opts.list ?? words();
  const saved: WordJson[][] = [];
  const levels: number[][] = [];
  const handler = createSmartChannelHandler(
    () => ({ enabled: opts.enabled ?? true, channels: opts.channels ?? [{ index: 2, enabled: true }, { index: 0, enabled: false }], words: list }),
    (l) => levels.push(l),
    (w) => {
      saved.push(w);
      list = w;
    },
    () => now,
  );
  /** n reports on channel 2 at the given level, 52 ms apart; returns the 1-based report at which each save came. */
  const feed = (n: number, level: number, playing = true) => {
    const at: number[] = [];
    for (let i = 0; i < n; i++) {
      now += 52;
      const before = saved.length;
      handler({ levels: [0, 0, level], globalTime: 10, playing });
      if (saved.length > before) at.push(i + 1);
    }
    return at;
  };
  return { feed, saved, levels, advance: (ms: number) => (now += ms) };
}

describe("smart audio channels", () => {
  it("reassigns at the 35th report at level 0.03 and never at 0.029", () => {
    const hit = rig();
    expect(hit.feed(35, 0.03)).toEqual([35]);
    expect(hit.saved[0].map((w) => w.channel)).toEqual([0, 2, 2, 0]);
    const miss = rig();
    expect(miss.feed(200, 0.029)).toEqual([]);
    expect(miss.levels.at(-1)).toEqual([0, 0, 0.029, 0]);
  });

  it("waits 4 s between reassignments and acts on the first qualifying report after them", () => {
    const r = rig({ list: [{ word: "x", start: 9.9, end: 10.1, channel: 1 }] });
    expect(r.feed(35, 0.5)).toEqual([35]);
    r.saved[0][0].channel = 1; // moved back by hand, so there is something to move again
    // Reports come 52 ms apart: the 77th after the first reassignment is the first one 4 s later.
    expect(r.feed(76, 0.5)).toEqual([]);
    expect(r.feed(1, 0.5)).toEqual([1]);
  });

  it("never reassigns with two channels enabled, when off, or while paused, and levels still update", () => {
    for (const setup of [
      rig({ channels: [{ index: 2, enabled: true }, { index: 0, enabled: true }] }),
      rig({ enabled: false }),
    ]) {
      expect(setup.feed(100, 0.9)).toEqual([]);
      expect(setup.levels).toHaveLength(100);
    }
    const paused = rig();
    paused.feed(34, 0.5);
    paused.feed(1, 0.5, false);
    expect(paused.feed(34, 0.5)).toEqual([]);
    expect(paused.feed(1, 0.5)).toEqual([1]);
  });

  it("leaves words already on the channel alone and saves nothing when all are there", () => {
    const save = vi.fn();
    const list: WordJson[] = [{ word: "y", start: 9.9, end: 10.1, channel: 2 }];
    const handler = createSmartChannelHandler(() => ({ enabled: true, channels: [{ index: 2 }], words: list }), () => {}, save, () => 0);
    for (let i = 0; i < 100; i++) handler({ levels: [0, 0, 1], globalTime: 10, playing: true });
    expect(save).not.toHaveBeenCalled();
  });
});
