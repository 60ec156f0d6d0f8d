// Smart audio channels: steady activity on the one channel heard alone moves the words at the playhead to it.
import type { WordJson } from "../../api/types";
import { argmaxWithGap, normalizeRelativeRms } from "../../pipeline/levels";
import { wordEnd, wordStart } from "./words";

const SMART_CREDIT_MS = 52;
const SMART_NEEDED_MS = 1800;
const SMART_GAP_MS = 4000;
const SMART_WINDOW_SEC = 0.35;
const SMART_MIN_MARGIN = 0.25;
const SMART_MIN_LEVEL = 0.03;

export interface ChannelLevelsReport {
  levels: number[];
  globalTime: number;
  playing: boolean;
}

export interface ChannelRow {
  index: number;
  label?: string;
  path?: string;
  enabled?: boolean;
  volume?: number;
}

export interface SmartState {
  counterMs: number;
  lastReassignAt: number | null;
}

export interface SmartInputs {
  enabled: boolean;
  channels: ChannelRow[];
  words: WordJson[];
  /** Monotonic milliseconds. */
  now: number;
}

export interface SmartOutcome {
  state: SmartState;
  levels: [number, number, number, number];
  /** The changed list to save, when a reassignment moved at least one word. */
  changed: WordJson[] | null;
  /** Whether this report reached the reassignment step. */
  attempted: boolean;
}

function applySmartChannelLevels(report: ChannelLevelsReport, st: SmartState, inp: SmartInputs): SmartOutcome {
  const lv = [0, 1, 2, 3].map((i) => {
    const v = Number(report.levels?.[i]);
    return Number.isFinite(v) ? v : 0;
  }) as [number, number, number, number];
  const reset = (): SmartOutcome => ({ state: { ...st, counterMs: 0 }, levels: lv, changed: null, attempted: false });
  if (!inp.enabled || !report.playing) return reset();
  const on = inp.channels.filter((c) => c.enabled !== false);
  if (on.length !== 1) return reset();
  const k = on[0].index;
  const masked = lv.map((v, i) => (on.some((c) => c.index === i) ? v : 0));
  const win = argmaxWithGap(normalizeRelativeRms(masked));
  if (!win || win.winner !== k || win.margin < SMART_MIN_MARGIN || !(lv[k] >= SMART_MIN_LEVEL)) return reset();
  const counterMs = st.counterMs + SMART_CREDIT_MS;
  const sinceLast = st.lastReassignAt === null ? Infinity : inp.now - st.lastReassignAt;
  if (counterMs < SMART_NEEDED_MS || sinceLast < SMART_GAP_MS) {
    return { state: { ...st, counterMs }, levels: lv, changed: null, attempted: false };
  }
  const t = report.globalTime;
  let moved = false;
  const next = inp.words.map((w) => {
    const inWindow = wordEnd(w) > t - SMART_WINDOW_SEC && wordStart(w) < t + SMART_WINDOW_SEC;
    if (!inWindow || w.channel === k) return w;
    moved = true;
    return { ...w, channel: k };
  });
  return {
    state: { counterMs: 0, lastReassignAt: moved ? inp.now : st.lastReassignAt },
    levels: lv,
    changed: moved ? next : null,
    attempted: true,
  };
}

/** The page's handler: reads the latest inputs through the getter on every report. */
export function createSmartChannelHandler(
  inputs: () => Omit<SmartInputs, "now">,
  onLevels: (levels: [number, number, number, number]) => void,
  save: (words: WordJson[]) => void,
  now: () => number = () => performance.now(),
): (report: ChannelLevelsReport) => void {
  let state: SmartState = { counterMs: 0, lastReassignAt: null };
  return (report) => {
    const out = applySmartChannelLevels(report, state, { ...inputs(), now: now() });
    state = out.state;
    onLevels(out.levels);
    if (out.changed) save(out.changed);
  };
}
