// The moment the proofreader's first paragraph editor is on screen: what the words do not need
// (media elements, waveform peaks, the mixer's players) starts then, not before.
import { useEffect, useRef, type RefObject } from "react";

/** The longest wait for that editor: a window that draws no frames, a first block that gets none. */
export const FIRST_EDITOR_WAIT_MS = 2500;

const EDITOR = '[contenteditable="true"]';

/**
 * Calls `start` in the task after the frame that first draws an editor inside `box` (after the
 * first frame when `expectEditor` is false: a page without words has no editor to wait for), and
 * at the latest FIRST_EDITOR_WAIT_MS after mounting. Nothing is called once `started` is true.
 */
export function useAfterFirstEditor(
  box: RefObject<HTMLElement | null>,
  expectEditor: boolean,
  start: () => void,
  started: boolean,
): void {
  const expect = useRef(expectEditor);
  expect.current = expectEditor;
  const go = useRef(start);
  go.current = start;
  useEffect(() => {
    if (started) return;
    let raf = 0;
    let timer = window.setTimeout(() => go.current(), FIRST_EDITOR_WAIT_MS);
    // Looked for as each frame begins: an editor found then is drawn by that frame, and the start
    // comes in a task of its own once the frame is done.
    const look = () => {
      raf = 0;
      if (expect.current && !box.current?.querySelector(EDITOR)) {
        raf = requestAnimationFrame(look);
        return;
      }
      window.clearTimeout(timer);
      timer = window.setTimeout(() => go.current(), 0);
    };
    raf = requestAnimationFrame(look);
    return () => {
      if (raf) cancelAnimationFrame(raf);
      window.clearTimeout(timer);
    };
  }, [started, box]);
}
