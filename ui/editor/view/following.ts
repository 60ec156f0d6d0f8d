// Following the playhead: the listen trail, scrolling a block to below the fixed headers, and the
// waveform window of the visible rows.
import {
  CONTINUOUS_STEP_SEC,
  PULSE_BLOCK_TOLERANCE_SEC,
  SCROLL_EXTRA_PX,
  SCROLL_MIN_PX,
  TRAIL_LAG_SEC,
  WAVEFORM_MIN_CHANGE_SEC,
  WAVEFORM_MIN_WINDOW_SEC,
} from "./constants";
import type { WordJson } from "./timingDeps";
import type { EditorBlock } from "./types";

export interface TrailState {
  previous: number | null;
  mark: number;
}

const refTime = (w: WordJson) => (Number.isFinite(w.end) ? w.end : Number.isFinite(w.start) ? w.start : 0);

/**
 * One playhead step of the listen trail. Returns the confirmed list when any word changed; the
 * state is updated in place.
 */
export function listenTrailStep(
  state: TrailState,
  time: number,
  playing: boolean,
  enabled: boolean,
  words: readonly WordJson[],
  nowIso: () => string = () => new Date().toISOString(),
): WordJson[] | null {
  const t = Number.isFinite(time) ? time : 0;
  const step = state.previous === null ? NaN : t - state.previous;
  state.previous = t;
  if (!enabled) return null;
  if (!(playing && step > 0 && step < CONTINUOUS_STEP_SEC)) {
    state.mark = t;
    return null;
  }
  const cut = t - TRAIL_LAG_SEC;
  if (cut <= 0 || words.length === 0 || cut <= state.mark) return null;
  const mark = state.mark;
  state.mark = cut;
  const heard = (w: WordJson) => {
    const r = refTime(w);
    return w.confirmed !== true && r > mark && r <= cut;
  };
  // Runs on every playhead frame: copy the list only when a word is heard.
  if (!words.some(heard)) return null;
  const stamp = nowIso();
  return words.map((w) => (heard(w) ? { ...w, confirmed: true, confirmedAt: stamp, confirmedAs: "auto" as const } : w));
}

function cssNumber(name: string): number {
  const v = parseFloat(getComputedStyle(document.documentElement).getPropertyValue(name));
  return Number.isFinite(v) ? v : NaN;
}

export function proofreaderTopReservePx(): number {
  const nav = cssNumber("--app-navbar-height");
  const sticky = cssNumber("--proofreader-sticky-height");
  const sum = Math.round((Number.isFinite(nav) && nav !== 0 ? nav : 64) + (Number.isFinite(sticky) ? sticky : 0) + 12);
  return Math.min(Math.max(48, sum), Math.round(window.innerHeight * 0.58));
}

const easeInOutCubic = (p: number) => (p < 0.5 ? 4 * p * p * p : 1 - Math.pow(2 - 2 * p, 3) / 2);

function findScrollableAncestor(el: HTMLElement): HTMLElement | null {
  for (let n = el.parentElement; n; n = n.parentElement) {
    const oy = getComputedStyle(n).overflowY;
    if ((oy === "auto" || oy === "scroll" || oy === "overlay") && n.scrollHeight - n.clientHeight > 2) return n;
  }
  return null;
}

export interface ScrollSignal {
  cancelled: boolean;
}

export function scrollElementToReserve(
  target: HTMLElement,
  reserve: number,
  durationMs: number,
  signal: ScrollSignal,
): Promise<void> {
  const d = target.getBoundingClientRect().top - reserve - SCROLL_EXTRA_PX;
  const box = findScrollableAncestor(target);
  let from: number;
  let goal: number;
  let set: (v: number) => void;
  if (!box) {
    const se = document.scrollingElement ?? document.documentElement;
    from = window.scrollY;
    const max = Math.max(0, Math.max(document.documentElement.scrollHeight, document.body.scrollHeight) - window.innerHeight);
    goal = Math.min(max, Math.max(0, from + d));
    set = (v) => { se.scrollTop = v; window.scrollTo(window.scrollX, v); };
  } else {
    from = box.scrollTop;
    goal = Math.min(box.scrollHeight - box.clientHeight, Math.max(0, from + d));
    set = (v) => { box.scrollTop = v; };
  }
  if (Math.abs(goal - from) < SCROLL_MIN_PX) return Promise.resolve();
  return new Promise((resolve) => {
    const t0 = performance.now();
    const frame = (now: number) => {
      if (signal.cancelled) return resolve();
      const p = Math.min(1, (now - t0) / durationMs);
      set(from + (goal - from) * easeInOutCubic(p));
      if (p >= 1) resolve();
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

/** The block a pulse for time t scrolls to when no rendered word lies under it. */
export function pulseBlockIndex(blocks: readonly EditorBlock[], t: number): number {
  if (blocks.length === 0) return 0;
  const i = blocks.findIndex(
    (b) => b.rowStart - PULSE_BLOCK_TOLERANCE_SEC <= t && t <= b.rowEnd + PULSE_BLOCK_TOLERANCE_SEC,
  );
  if (i >= 0) return i;
  let best = 0;
  let dist = Infinity;
  blocks.forEach((b, k) => {
    const d = Math.abs((b.rowStart + b.rowEnd) / 2 - t);
    if (d < dist) { dist = d; best = k; }
  });
  return best;
}

/** The rendered run of the word under t: the editors' mark lags a seek by up to one tick. */
export function wordElementAtTime(list: HTMLElement, blocks: readonly EditorBlock[], t: number): HTMLElement | null {
  const i = blocks.findIndex((b) => b.rowStart <= t && t <= b.rowEnd);
  if (i < 0) return null;
  const words = blocks[i].visibleWords;
  const k = words.findIndex((w) => w.start <= t && t < w.end);
  if (k < 0) return null;
  const editable = list.querySelector(`[data-proofreader-block-index="${i}"] .lex-segment-ce`);
  const p = editable?.firstElementChild;
  const runs = p ? Array.from(p.children).filter((c) => c.tagName === "SPAN") : [];
  return runs.length === words.length ? (runs[k] as HTMLElement) : null;
}

export interface ZoomState {
  last: { start: number; duration: number } | null;
}

/** The waveform window of the visible rows, or none when it should stay as it is. */
export function waveformWindow(
  rows: { top: number; bottom: number; start: number; end: number }[],
  reserve: number,
  viewportHeight: number,
  bottomInset: number,
  state: ZoomState,
): { start: number; duration: number } | null {
  let lo = Infinity;
  let hi = -Infinity;
  for (const r of rows) {
    if (!(r.bottom > reserve && r.top < viewportHeight - bottomInset)) continue;
    if (!Number.isFinite(r.start) || !Number.isFinite(r.end)) continue;
    lo = Math.min(lo, r.start);
    hi = Math.max(hi, r.end);
  }
  if (!Number.isFinite(lo) || !Number.isFinite(hi) || hi < lo) return null;
  const win = { start: Math.max(0, lo), duration: Math.max(WAVEFORM_MIN_WINDOW_SEC, hi - lo) };
  const last = state.last;
  if (last && Math.abs(last.start - win.start) < WAVEFORM_MIN_CHANGE_SEC && Math.abs(last.duration - win.duration) < WAVEFORM_MIN_CHANGE_SEC)
    return null;
  state.last = win;
  return win;
}
