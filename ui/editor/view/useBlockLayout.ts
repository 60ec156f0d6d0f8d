// The view's layout work: the slices a long transcript is drawn in, the measured tops of its blocks,
// and the playhead and jump-origin markers placed from them.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { blockIndexAtTime, offsetInBlock } from "./blocks";
import { GROUP_SIZE, estimatedHeight, groupOf } from "./blockLayout";
import { MARKER_HYSTERESIS_PX } from "./constants";
import type { EditorBudget } from "./editorBudget";
import type { EditorBlock } from "./types";

export const FIRST_SLICE = 40;
const NEXT_SLICE = 40;
const SLICE_GAP_MS = 16;
const MAX_EDITOR_WAITS = 60;

function sameNumbers(a: number[], b: number[]) {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

/**
 * useState whose setter leaves the state alone when handed a value `same` as the one last set (an
 * updater is handed that value): no update is queued, so the component is not drawn again for it.
 */
function useChangedState<T>(initial: T, same: (a: T, b: T) => boolean = Object.is) {
  const [value, setValue] = useState(initial);
  const last = useRef(initial);
  const sameRef = useRef(same);
  sameRef.current = same;
  const set = useCallback((next: T | ((old: T) => T)) => {
    const v = typeof next === "function" ? (next as (old: T) => T)(last.current) : next;
    if (sameRef.current(last.current, v)) return;
    last.current = v;
    setValue(v);
  }, []);
  return [value, set] as const;
}

/** A long transcript is drawn a slice per task, so that opening it never blocks the page for long. */
export function useSlicedDrawing(blockCount: number, budget: EditorBudget) {
  const [drawn, setDrawn] = useState(FIRST_SLICE);
  useEffect(() => {
    if (drawn >= blockCount) return;
    // A frame apart, and after the editors of the blocks on screen (for a while at most): those
    // are what the user reads and reaches for first.
    let waits = 0;
    let id = 0;
    const next = () => {
      if (budget.held) id = window.setTimeout(next, SLICE_GAP_MS);
      else if (waits < MAX_EDITOR_WAITS && budget.onScreenPending()) {
        waits++;
        id = window.setTimeout(next, SLICE_GAP_MS);
      } else setDrawn((n) => n + NEXT_SLICE);
    };
    id = window.setTimeout(next, SLICE_GAP_MS);
    return () => window.clearTimeout(id);
  }, [drawn, blockCount, budget]);
  return drawn;
}

/** The live blocks and the elements drawn for them, which the layout reads between renders. */
export interface BlockElements {
  bodyRef: RefObject<HTMLDivElement | null>;
  blockEls: { readonly current: Map<number, HTMLElement> };
  blocksNow: () => EditorBlock[];
  inherit: { current: Set<number> | null };
}

export function useBlockMeasure(blocks: EditorBlock[], drawn: number, budget: EditorBudget, els: BlockElements) {
  const { bodyRef, blockEls, blocksNow, inherit } = els;
  // Measuring and the markers' refreshes mostly find what the view already shows; setting that
  // again would still draw the view and look through every block once more.
  const [tops, setTops] = useChangedState<number[]>([], sameNumbers);
  const [height, setHeight] = useChangedState(1);
  const [textWidth, setTextWidth] = useChangedState(0);

  const measure = useCallback(() => {
    const body = bodyRef.current;
    const bl = blocksNow();
    if (!body || bl.length === 0) {
      setTops([]);
      setHeight(0);
      return;
    }
    const top = body.getBoundingClientRect().top;
    const width = Math.round(body.clientWidth / 20) * 20;
    // Blocks still to be drawn (a long transcript is drawn in slices) have no place yet. Only the
    // blocks of groups near the window are read one by one: those far away are placed from their
    // group's top and their estimated heights, which only matters once they come near (when they
    // are measured again), and reading every block of a long transcript takes long.
    const next: number[] = [];
    let estTop = 0;
    for (let i = 0; i < bl.length; i++) {
      const el = blockEls.current.get(i);
      if (!el) break;
      const groupEl = el.parentElement;
      if (budget.isGroupNear(groupOf(i)) || !groupEl) next.push(el.getBoundingClientRect().top - top);
      else {
        const first = i % GROUP_SIZE === 0 || next.length === 0;
        estTop = first ? groupEl.getBoundingClientRect().top - top : estTop + estimatedHeight(bl[i - 1].visibleWords, width);
        next.push(estTop);
      }
    }
    setTops(next);
    const h = Math.max(1, body.scrollHeight, body.getBoundingClientRect().height);
    setHeight(h);
    setTextWidth(width);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [budget]);

  const measuredBlocks = useRef<EditorBlock[] | null>(null);
  // One observer for the view's life: many blocks change size together while editors mount, and
  // it measures once per frame for all of them. A change of the blocks has it watch only the
  // elements that came and let go of those that went: watching every element afresh would have it
  // report (and the engine size) every block of a long transcript on the next frame.
  const sizes = useRef<{ ro: ResizeObserver; watched: Set<Element> } | null>(null);
  const frame = useRef(0);
  const measureNextFrame = useCallback(() => {
    if (!frame.current) frame.current = requestAnimationFrame(() => { frame.current = 0; measure(); });
  }, [measure]);
  // The observer lives longer than one render: it measures through the latest callback.
  const measureNextFrameRef = useRef(measureNextFrame);
  measureNextFrameRef.current = measureNextFrame;
  useLayoutEffect(
    () => () => {
      sizes.current?.ro.disconnect();
      sizes.current = null;
      if (frame.current) cancelAnimationFrame(frame.current);
      frame.current = 0;
    },
    [],
  );
  useLayoutEffect(() => {
    // Changed blocks are measured before they are painted; a further slice of the same blocks
    // waits for the frame, which lays it out anyway. So do the first blocks, which have no gutter
    // times yet to keep in place: their layout is then the frame's, not part of the task that
    // made them, which for a long transcript is long enough as it is.
    if (measuredBlocks.current !== null && measuredBlocks.current !== blocks) measure();
    else measureNextFrame();
    measuredBlocks.current = blocks;
    inherit.current = null;
    if (typeof ResizeObserver === "undefined") return;
    const s = (sizes.current ??= { ro: new ResizeObserver(() => measureNextFrameRef.current()), watched: new Set() });
    const now = new Set<Element>();
    if (bodyRef.current) now.add(bodyRef.current);
    blockEls.current.forEach((el) => now.add(el));
    for (const el of s.watched) if (!now.has(el)) s.ro.unobserve(el);
    for (const el of now) if (!s.watched.has(el)) s.ro.observe(el);
    s.watched = now;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [blocks, measure, drawn]);

  // A group that comes near has its blocks read one by one from now on.
  useEffect(() => {
    let raf = 0;
    const off = budget.subscribeGroups(() => {
      if (!raf) raf = requestAnimationFrame(() => { raf = 0; measure(); });
    });
    return () => { off(); if (raf) cancelAnimationFrame(raf); };
  }, [budget, measure]);

  return { tops, height, textWidth };
}

/** The times the markers stand for, read when they are placed. */
export interface MarkerTimes {
  currentTime: number;
  jumpOrigin: number | null;
  isPlaying: boolean;
  now: () => { currentTime: number; jumpOriginTime?: number | null };
}

export function useMarkers(tops: number[], height: number, els: BlockElements, times: MarkerTimes) {
  const { bodyRef, blockEls, blocksNow } = els;
  const { currentTime, jumpOrigin, isPlaying, now } = times;
  const [playheadPx, setPlayheadPx] = useChangedState<number | null>(null);
  const [jumpPx, setJumpPx] = useChangedState<number | null>(null);

  const markerAt = useCallback(
    (t: number | null): number | null => {
      const bl = blocksNow();
      if (t === null || !Number.isFinite(t) || bl.length === 0 || tops.length === 0) return null;
      const i = blockIndexAtTime(bl, t);
      const el = blockEls.current.get(i);
      if (!el || tops[i] === undefined) return null;
      const b = bl[i];
      return tops[i] + offsetInBlock(el, b.visibleWords, t, b.rowStart, b.rowEnd);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [tops],
  );

  const refreshMarkers = useCallback(() => {
    const keep = (next: number | null) => (old: number | null) =>
      next === null ? null : old !== null && Math.abs(old - next) < MARKER_HYSTERESIS_PX ? old : next;
    const p = now();
    setPlayheadPx(keep(markerAt(p.currentTime)));
    setJumpPx(keep(markerAt(p.jumpOriginTime ?? null)));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [markerAt]);

  useLayoutEffect(() => { refreshMarkers(); }, [refreshMarkers, currentTime, jumpOrigin, height]);
  useEffect(() => {
    const body = bodyRef.current;
    if (!body) return;
    body.addEventListener("scroll", refreshMarkers, { passive: true });
    return () => body.removeEventListener("scroll", refreshMarkers);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [refreshMarkers]);
  // The editors mark the word under a new time on their next tick: place the marker on it then.
  useEffect(() => {
    const id = window.setTimeout(refreshMarkers, 150);
    return () => window.clearTimeout(id);
  }, [currentTime, jumpOrigin, refreshMarkers]);
  useEffect(() => {
    if (!isPlaying) return;
    const id = window.setInterval(refreshMarkers, 100);
    return () => window.clearInterval(id);
  }, [isPlaying, refreshMarkers]);

  return { playheadPx, jumpPx };
}
