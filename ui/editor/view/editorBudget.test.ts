// Which blocks get editors first, and when further drawing may go on.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EditorBudget, HOLD_MAX_MS } from "./editorBudget";

type Report = (entries: IntersectionObserverEntry[]) => void;

// An observer that reports only when the test says so, as the browser does after a layout.
const observers: { report: Report; margin: string; watched: Set<Element> }[] = [];
class FakeObserver {
  private readonly watched = new Set<Element>();
  constructor(report: Report, options?: IntersectionObserverInit) {
    observers.push({ report, margin: options?.rootMargin ?? "", watched: this.watched });
  }
  observe(el: Element) { this.watched.add(el); }
  unobserve(el: Element) { this.watched.delete(el); }
  disconnect() { this.watched.clear(); }
}

const near = () => observers.find((o) => o.margin.startsWith("1200"))!;
// The wide margin is watched for blocks and, made after that one, for groups of blocks.
const keep = () => observers.filter((o) => o.margin.startsWith("3600"))[0];
const groups = () => observers.filter((o) => o.margin.startsWith("3600"))[1];
const entry = (target: Element, top: number, intersecting = true) =>
  ({ target, isIntersecting: intersecting, boundingClientRect: { top, bottom: top + 100 } }) as unknown as IntersectionObserverEntry;

/** A budget with three blocks of one near group, all reported on screen (k0 nearest the middle). */
function threeOnScreen() {
  const budget = new EditorBudget();
  const group = document.createElement("div");
  const els = [0, 1, 2].map(() => document.createElement("div"));
  els.forEach((el, i) => budget.observe(`k${i}`, el, "g"));
  budget.observeGroup("g", group);
  groups().report([entry(group, 0)]);
  near().report(els.map((el, i) => entry(el, 300 + i * 100)));
  return { budget, els };
}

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
    const [top, middle, below, group] = [0, 1, 2, 3].map(() => document.createElement("div"));
    budget.observe("top", top, "g");
    budget.observe("middle", middle, "g");
    budget.observe("below", below, "g");
    budget.observeGroup("g", group);
    expect(budget.onScreenPending()).toBe(true); // not placed yet
    groups().report([entry(group, 0)]);
    expect(budget.onScreenPending()).toBe(true);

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

  it("watches the blocks one by one only while their group is within the wide margin", () => {
    const budget = new EditorBudget();
    const [a, b, later, group] = [0, 1, 2, 3].map(() => document.createElement("div"));
    budget.observe("a", a, "g");
    budget.observe("b", b, "g");
    budget.observeGroup("g", group);
    expect(groups().watched.has(group)).toBe(true);
    expect([near().watched.size, keep().watched.size]).toEqual([0, 0]);

    // Far away: nothing of it waits, and a block drawn into it later is not waited for either.
    groups().report([entry(group, 9000, false)]);
    budget.observe("later", later, "g");
    expect(budget.onScreenPending()).toBe(false);
    expect(budget.isGroupNear("g")).toBe(false);

    // Scrolled to: its blocks are watched for both margins and get their editors.
    groups().report([entry(group, 0)]);
    expect([[...near().watched], [...keep().watched]]).toEqual([[a, b, later], [a, b, later]]);
    expect(budget.isGroupNear("g")).toBe(true);
    near().report([entry(a, 0), entry(b, 300), entry(later, 600)]);
    keep().report([entry(a, 0), entry(b, 300), entry(later, 600)]);
    vi.advanceTimersByTime(10);
    expect(["a", "b", "later"].map((k) => budget.isLive(k))).toEqual([true, true, true]);

    // A block of a group still within the wide margin leaves it on its own, and gives its editor up.
    near().report([entry(a, -5000, false)]);
    keep().report([entry(a, -5000, false)]);
    vi.advanceTimersByTime(10);
    expect(["a", "b", "later"].map((k) => budget.isLive(k))).toEqual([false, true, true]);

    // Scrolled far away: no longer watched one by one, and the other editors are given up too.
    groups().report([entry(group, -9000, false)]);
    expect([near().watched.size, keep().watched.size]).toEqual([0, 0]);
    vi.advanceTimersByTime(10);
    expect(["b", "later"].map((k) => [budget.isLive(k), budget.isNear(k)])).toEqual([[false, false], [false, false]]);
    budget.dispose();
  });

  it("tells the listeners of the groups when one comes near or leaves, not on every report", () => {
    const budget = new EditorBudget();
    const group = document.createElement("div");
    budget.observeGroup("g", group);
    const heard = vi.fn();
    budget.subscribeGroups(heard);
    groups().report([entry(group, 0)]);
    groups().report([entry(group, 100)]);
    expect(heard).toHaveBeenCalledTimes(1);
    groups().report([entry(group, 9000, false)]);
    expect(heard).toHaveBeenCalledTimes(2);
    budget.dispose();
  });

  it("lets a frame be drawn once a run of editors built back to back has had its share of the time", () => {
    let clock = 0;
    vi.spyOn(performance, "now").mockImplementation(() => clock);
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal("cancelAnimationFrame", () => {});
    const { budget } = threeOnScreen();
    const live = () => [0, 1, 2].map((i) => budget.isLive(`k${i}`));

    vi.advanceTimersByTime(0);
    expect(live()).toEqual([true, false, false]);
    // The first step was well within the run's share: the next one follows at once...
    clock = 12;
    vi.advanceTimersByTime(1);
    expect(live()).toEqual([true, true, false]);
    // ...but then the run is past its share, and the next one waits for the frame.
    vi.advanceTimersByTime(100);
    expect(live()).toEqual([true, true, false]);
    expect(frames).toHaveLength(1);
    frames[0](clock);
    vi.advanceTimersByTime(1);
    expect(live()).toEqual([true, true, true]);
    budget.dispose();
    vi.restoreAllMocks();
  });

  it("builds no further editor while held, yet gives a block taking the focus its own, and goes on when let go", () => {
    const { budget, els } = threeOnScreen();
    keep().report(els.map((el, i) => entry(el, 300 + i * 100)));
    const live = () => [0, 1, 2].map((i) => budget.isLive(`k${i}`));
    vi.advanceTimersByTime(0);
    expect(live()).toEqual([true, false, false]);

    budget.hold(true);
    vi.advanceTimersByTime(500);
    expect(live()).toEqual([true, false, false]);
    // Still waiting on screen: the rest of the page is not drawn meanwhile either.
    expect(budget.onScreenPending()).toBe(true);
    budget.adopt("k2");
    expect(live()).toEqual([true, false, true]);
    // A report of the observers while held changes nothing either.
    near().report([entry(els[1], 350)]);
    vi.advanceTimersByTime(500);
    expect(live()).toEqual([true, false, true]);

    budget.hold(false);
    vi.advanceTimersByTime(10);
    expect(live()).toEqual([true, true, true]);
    budget.dispose();
  });

  it("lets go of a hold by itself once it has lasted its longest", () => {
    const { budget } = threeOnScreen();
    budget.hold(true);
    vi.advanceTimersByTime(HOLD_MAX_MS - 10);
    expect(budget.isLive("k0")).toBe(false);
    // A hold taken again (the next commit) starts its time anew.
    budget.hold(true);
    vi.advanceTimersByTime(HOLD_MAX_MS - 10);
    expect([budget.held, budget.isLive("k0")]).toEqual([true, false]);
    vi.advanceTimersByTime(20);
    expect([budget.held, budget.isLive("k0")]).toEqual([false, true]);
    budget.dispose();
  });
});
