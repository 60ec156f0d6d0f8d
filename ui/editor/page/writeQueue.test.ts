import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { noteEdit, quietOf, WriteQueue, type EditRun } from "./writeQueue";

const GAP = 500;
const MAX = 3000;

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

/** When (in fake ms from the start) the gate opens, given what the page does meanwhile. */
async function openedAt(setup: (q: WriteQueue, run: EditRun) => void, limit = 10000): Promise<number | null> {
  const q = new WriteQueue();
  const run: EditRun = { since: 0, last: -Infinity };
  const t0 = Date.now();
  setup(q, run);
  let at: number | null = null;
  void quietOf(q, run, GAP, MAX).then(() => (at = Date.now() - t0));
  for (let t = 0; t < limit && at === null; t += 10) await vi.advanceTimersByTimeAsync(10);
  return at;
}

describe("quietOf", () => {
  it.each([
    { what: "nothing under way", setup: () => {}, from: 0, to: 0 },
    { what: "an edit just made", setup: (_q: WriteQueue, r: EditRun) => noteEdit(r, GAP), from: GAP, to: GAP + 20 },
    {
      what: "edits every 100 ms without end",
      setup: (_q: WriteQueue, r: EditRun) => {
        noteEdit(r, GAP);
        setInterval(() => noteEdit(r, GAP), 100);
      },
      from: MAX,
      to: MAX + 120,
    },
    {
      what: "a write of 400 ms",
      setup: (q: WriteQueue) => void q.push(() => new Promise((r) => setTimeout(r, 400))),
      from: 400,
      to: 480,
    },
    { what: "a write that never ends", setup: (q: WriteQueue) => void q.push(() => new Promise(() => {})), from: MAX, to: MAX + 20 },
    {
      what: "a write that fails",
      setup: (q: WriteQueue) => void q.push(() => new Promise((_r, no) => setTimeout(() => no(new Error("disk full")), 200))).catch(() => {}),
      from: 200,
      to: 280,
    },
    {
      what: "an edit whose commit is written for 400 ms",
      setup: (q: WriteQueue, r: EditRun) => {
        noteEdit(r, GAP);
        setTimeout(() => void q.push(() => new Promise((res) => setTimeout(res, 400))), 400);
      },
      from: 800,
      to: 880,
    },
  ])("opens after $what", async ({ setup, from, to }) => {
    const at = await openedAt(setup);
    expect(at).not.toBeNull();
    expect(at!).toBeGreaterThanOrEqual(from);
    expect(at!).toBeLessThanOrEqual(to);
  });
});
