// The proofreader's keyboard layer for the playhead: seeks, play/pause, the jump origin and two view switches.
import type { WordJson } from "../../api/types";
import { useKey, withCommand } from "../../shell/keys";
import { isTypingContext } from "../../shell/typing";
import { useToolsPlayhead, type ToolsPlayhead } from "./playhead";

const WORD_STEP_FALLBACK = 5;
const J_STEP = 1;

const clampTo = (t: number, duration: number) => {
  const lo = Math.max(0, t);
  return duration > 0 ? Math.min(duration, lo) : lo;
};

type TimedWord = Pick<WordJson, "start" | "end">;

export function stepToAdjacentWord(
  words: TimedWord[],
  t: number,
  duration: number,
  direction: "back" | "forward",
): number {
  const fallback = clampTo(direction === "back" ? t - WORD_STEP_FALLBACK : t + WORD_STEP_FALLBACK, duration);
  const i = words.findIndex((w) => w.start <= t && t < w.end);
  if (i < 0) return fallback;
  if (direction === "back") return i === 0 ? fallback : clampTo(words[i - 1].start, duration);
  return i === words.length - 1 ? fallback : clampTo(words[i + 1].start, duration);
}

/** Start of the word before or after the one the playhead is in; none without words. */
export function adjacentWordStart(words: TimedWord[], t: number, duration: number, up: boolean): number | null {
  if (words.length === 0) return null;
  let anchor = 0;
  for (let i = 0; i < words.length && words[i].start <= t; i++) anchor = i;
  const target = up ? Math.max(0, anchor - 1) : Math.min(words.length - 1, anchor + 1);
  return clampTo(words[target].start, duration);
}

export interface HotkeyInputs {
  words: TimedWord[];
  onToggleListenTrail?: () => void;
  onToggleWordTimings?: () => void;
}

/** A focused slider (a channel fader, a gain) moves with its own arrow keys. */
function onSlider(e: KeyboardEvent): boolean {
  return [document.activeElement, e.target].some((el) => el instanceof HTMLInputElement && el.type === "range");
}

/**
 * What a key other than Escape does here, or null when it is not one of these keys (or is one left to
 * the editor). Every action takes the key's default.
 */
function proofreaderKeyAction(e: KeyboardEvent, p: ToolsPlayhead, inp: HotkeyInputs): (() => void) | null {
  const typing = isTypingContext(e.target);
  const cmd = withCommand(e);
  // Plain arrow keys belong to the text being edited or the slider in focus.
  const arrowsTaken = !(typing || onSlider(e)) || cmd;
  const seek = (t: number) => () => p.seek(clampTo(t, p.duration), "hotkeys");
  if (cmd && e.code === "Space") return e.repeat ? null : () => (p.isPlaying ? p.pause("hotkeys") : p.play("hotkeys"));
  if (cmd && e.code === "KeyP" && !e.repeat && inp.onToggleListenTrail) return inp.onToggleListenTrail;
  if (cmd && e.code === "KeyT" && !e.shiftKey && !e.repeat && inp.onToggleWordTimings) return inp.onToggleWordTimings;
  if (cmd && e.shiftKey && e.code === "KeyJ" && !e.repeat) {
    return typeof p.jumpOriginTime === "number" && Number.isFinite(p.jumpOriginTime) ? () => p.returnToJumpOrigin() : null;
  }
  const back = e.key === "<" || (e.shiftKey && e.code === "Comma" && e.key !== ">");
  const fwd = e.key === ">" || (e.shiftKey && e.code === "Period" && e.key !== "<");
  if ((back || fwd) && !e.repeat && !cmd && !e.altKey && !typing) {
    const to = stepToAdjacentWord(inp.words, p.currentTime, p.duration, fwd ? "forward" : "back");
    return () => p.seek(to, "hotkeys-word-step");
  }
  if ((e.code === "ArrowLeft" || e.code === "ArrowRight") && arrowsTaken) {
    const step = e.shiftKey ? 5 : e.altKey ? 0.5 : 2;
    return seek(p.currentTime + (e.code === "ArrowLeft" ? -step : step));
  }
  const ch = e.key.length === 1 ? e.key.toLowerCase() : "";
  if ((ch === "j" || ch === "k" || ch === "l") && !cmd && !e.altKey && !e.repeat && !typing) {
    return ch === "j" ? seek(p.currentTime - J_STEP) : ch === "k" ? () => p.pause("hotkeys") : () => p.play("hotkeys");
  }
  if ((e.code === "ArrowUp" || e.code === "ArrowDown") && arrowsTaken) {
    const to = adjacentWordStart(inp.words, p.currentTime, p.duration, e.code === "ArrowUp");
    return () => to !== null && p.seek(to, "hotkeys");
  }
  if (e.code === "Home" && !typing) return seek(0);
  if (e.code === "End" && !typing) return () => p.duration > 0 && seek(p.duration)();
  return null;
}

export function ProofreaderHotkeys(props: HotkeyInputs) {
  const playhead = useToolsPlayhead();
  // The screen's own keys come first: the header's window keys act after them on the same press.
  useKey({
    order: "first",
    whileTyping: true,
    preventDefault: false,
    keyTest: (e) => e.key === "Escape",
    perform: () => playhead.setSelection(null, "hotkeys-escape"),
  });
  useKey({
    order: "first",
    whileTyping: true,
    keyTest: (e) => proofreaderKeyAction(e, playhead, props) !== null,
    perform: (e) => proofreaderKeyAction(e, playhead, props)?.(),
  });
  return null;
}
