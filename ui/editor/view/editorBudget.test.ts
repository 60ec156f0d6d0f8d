// Which blocks get editors first, and when further drawing may go on.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EditorBudget } from "./editorBudget";

type Report = (entries: IntersectionObserverEntry[]) => void;

// An observer that reports only when the test says so, as the browser does after a layout.
const observers: { report: Report; margin: string }[] = [];
class FakeObserver {
  constructor(report: Report, options?: IntersectionObserverInit) {
    observers.push({ report, margin: options?.rootMargin ?? "" });
  }
  observe() {}
  unobserve() {}
  disconnect() {}
}

const near = () => observers.find((o) => o.margin.startsWith("1200"))!;
const entry = (target: Element, top: number, intersecting = true) =>
  ({ target, isIntersecting: intersecting, boundingClientRect: { top, bottom: top + 100 } }) as unknown as IntersectionObserverEntry;

describe("editor budget", () => {
  beforeEach(() => {
    observers.length = 0;
    vi.stubGlobal("IntersectionObserver", FakeObserver);
    vi.stubGlobal("innerHeight", 800);
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("holds further drawing while a block on screen, or one not placed yet, waits for its editor", () => {
    const budget = new EditorBudget();
    const [top, middle, below] = [0, 1, 2].map(() => document.createElement("div"));
    budget.observe("top", top);
    budget.observe("middle", middle);
    budget.observe("below", below);
    expect(budget.onScreenPending()).toBe(true); // not placed yet

    // The top and middle blocks on screen, the third within the margin but off screen.
    near().report([entry(top, 0), entry(middle, 350), entry(below, 1500)]);
    expect(budget.onScreenPending()).toBe(true);
    vi.advanceTimersByTime(0); // one editor a task, the one nearest the middle first
    expect([budget.isLive("middle"), budget.isLive("top")]).toEqual([true, false]);
    expect(budget.onScreenPending()).toBe(true);
    vi.advanceTimersByTime(1); // (a task set up by a task is due a moment later)
    expect(budget.isLive("top")).toBe(true);
    // Only the block off screen still waits: drawing goes on meanwhile.
    expect(budget.isLive("below")).toBe(false);
    expect(budget.onScreenPending()).toBe(false);
    budget.dispose();
  });
});
