// The page's one keyboard layer: every shortcut registers here with its key test, and the typing
// rule, the default-prevention and the order among shortcuts of the same key are decided in one place.
import { useEffect, useRef } from "react";
import { isTypingContext } from "./typing";

export interface KeyBinding {
  /** Whether this key press is the shortcut's. */
  keyTest(e: KeyboardEvent): boolean;
  perform(e: KeyboardEvent): void;
  /** Also while the user types in a field; by default a shortcut leaves text entry alone. */
  whileTyping?: boolean;
  /** Prevent the key's default when the shortcut runs; on unless set to false. */
  preventDefault?: boolean;
  /** Run before the page's own handlers see the key (window capture phase). */
  capture?: boolean;
  /** When this shortcut runs, later shortcuts of the same press do not (a dialog above the page). */
  exclusive?: boolean;
  /**
   * Where the shortcut stands among the others of its phase: "first" for a screen's own keyboard layer
   * and the menus over it, "last" for a screen's window keys that come after the application's; by
   * default between the two.
   */
  order?: "first" | "last";
}

// By order, and within one order newest first: what opened last (a menu over the page) sees the key first.
const stacks = { capture: [] as KeyBinding[], bubble: [] as KeyBinding[] };
const rank = (b: KeyBinding) => (b.order === "first" ? 0 : b.order === "last" ? 2 : 1);
const installed = { capture: false, bubble: false };

function run(list: KeyBinding[], e: KeyboardEvent): void {
  let typing: boolean | undefined;
  for (const b of [...list]) {
    if (!list.includes(b)) continue; // removed by an earlier shortcut of this press
    if (!b.keyTest(e)) continue;
    if (!b.whileTyping && (typing ??= isTypingContext(e.target))) continue;
    if (b.preventDefault !== false) e.preventDefault();
    b.perform(e);
    if (b.exclusive) return;
  }
}

const onCapture = (e: KeyboardEvent) => run(stacks.capture, e);
const onBubble = (e: KeyboardEvent) => run(stacks.bubble, e);

/** Adds a shortcut; the returned function removes it. */
export function registerKey(binding: KeyBinding): () => void {
  const phase = binding.capture ? "capture" : "bubble";
  const list = stacks[phase];
  const at = list.findIndex((b) => rank(b) >= rank(binding));
  list.splice(at < 0 ? list.length : at, 0, binding);
  if (!installed[phase]) {
    installed[phase] = true;
    window.addEventListener("keydown", phase === "capture" ? onCapture : onBubble, phase === "capture");
  }
  return () => {
    const i = list.indexOf(binding);
    if (i >= 0) list.splice(i, 1);
  };
}

/**
 * A component's shortcut, active while mounted and `enabled`. The binding may change on every render;
 * its place in the order is that of when it became active.
 */
export function useKey(binding: KeyBinding, enabled = true): void {
  const latest = useRef(binding);
  latest.current = binding;
  const { capture, order } = binding;
  useEffect(() => {
    if (!enabled) return;
    return registerKey({
      keyTest: (e) => latest.current.keyTest(e),
      perform: (e) => latest.current.perform(e),
      get whileTyping() {
        return latest.current.whileTyping;
      },
      get preventDefault() {
        return latest.current.preventDefault;
      },
      get exclusive() {
        return latest.current.exclusive;
      },
      capture,
      order,
    });
  }, [enabled, capture, order]);
}

/**
 * Escape closes what is open (a menu, a dialog), also while the user types, and leaves the key's
 * default alone so that everything else Escape closes still sees it.
 */
export function useEscape(close: () => void, enabled: boolean, order: KeyBinding["order"] = "first"): void {
  useKey({ whileTyping: true, preventDefault: false, order, keyTest: (e) => e.key === "Escape", perform: close }, enabled);
}

/** Cmd on the Mac, Ctrl elsewhere: either counts. */
export const withCommand = (e: KeyboardEvent) => e.metaKey || e.ctrlKey;

/** Removes every shortcut (tests). */
export function resetKeys(): void {
  stacks.capture.length = 0;
  stacks.bubble.length = 0;
}
