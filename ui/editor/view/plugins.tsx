// Behaviours mounted in every paragraph editor: word looks, pointer focus, outside word changes,
// the paragraph's own keys and word clicks.
import { useEffect, useRef, type MutableRefObject } from "react";
import { useLexicalComposerContext } from "@lexical/react/LexicalComposerContext";
import {
  $getNearestNodeFromDOMNode,
  $isTextNode,
  COMMAND_PRIORITY_CRITICAL,
  KEY_DOWN_COMMAND,
  $setSelection,
  SKIP_DOM_SELECTION_TAG,
} from "lexical";
import { ATTR_ACTIVE_WORD, DECORATION_TICK_MS, DOUBLE_SPACE_MS, ORIGIN_DOUBLE_SPACE } from "./constants";
import {
  $buildParagraphFromWords,
  $caretOffsetInParagraph,
  $collapsedCaretOffset,
  $paragraphBodyText,
  $paragraphRuns,
  $setParagraphText,
  isWordActive,
  wordDecorationStyle,
  wordIndexAtCharOffset,
  wordOverlapsSelection,
  wordTimeRangeAt,
} from "./textHelpers";
import { joinWordText, type WordJson } from "./timingDeps";
import type { EnterSplitPayload, TimeSelection, WordClickHandler } from "./types";

/** What the word looks are computed from, renewed by the editor on every redraw and retime. */
export interface DecorationSnapshot {
  displayWords: WordJson[];
  currentTime: number;
  listenTrailEnabled: boolean;
  seekFlashOn: boolean;
  hasTextSelection: boolean;
  selection: TimeSelection | null;
  isFocused: boolean;
  isPlaying: boolean;
  jumpOriginTime: number | null;
}

/** Updates made by the behaviours themselves; the editor's change listener skips them. */
export const QUIET_TAG = "history-merge";
/** Tags of updates that must not move the page's selection into this editor. */
export const BACKGROUND_TAGS = [QUIET_TAG, SKIP_DOM_SELECTION_TAG];

function decorationSignature(s: DecorationSnapshot): string {
  const sel = s.selection;
  return [
    joinWordText(s.displayWords),
    s.currentTime.toFixed(3),
    s.listenTrailEnabled,
    s.seekFlashOn,
    s.hasTextSelection,
    sel ? sel.start : "",
    sel ? sel.end : "",
    s.jumpOriginTime == null ? "null" : s.jumpOriginTime.toFixed(3),
    s.displayWords.map((w) => String(w.confirmed)).join(","),
  ].join("|");
}

export function WordDecorationPlugin({ decorationRefs }: { decorationRefs: MutableRefObject<DecorationSnapshot> }) {
  const [editor] = useLexicalComposerContext();
  useEffect(() => {
    let lastSignature = "";
    let pending = false;
    const tick = () => {
      const snap = decorationRefs.current;
      const words = snap.displayWords;
      if (words.length === 0) return;
      const t = snap.currentTime;
      const runKeys = editor.read(() => $paragraphRuns().map((r) => r.getKey()));
      runKeys.forEach((key, i) => {
        const el = editor.getElementByKey(key);
        if (!el) return;
        const on = i < words.length && isWordActive(words[i], t);
        if (on) {
          if (el.getAttribute(ATTR_ACTIVE_WORD) !== "1") el.setAttribute(ATTR_ACTIVE_WORD, "1");
        } else if (el.hasAttribute(ATTR_ACTIVE_WORD)) el.removeAttribute(ATTR_ACTIVE_WORD);
      });
      if (pending) return;
      const root = editor.getRootElement();
      const focused = snap.isFocused || (!!root && root.contains(document.activeElement));
      if (snap.hasTextSelection && focused) return;
      const sig = decorationSignature(snap);
      if (sig === lastSignature) return;
      if (runKeys.length !== words.length) return;
      pending = true;
      try {
        editor.update(
          () => {
            const runs = $paragraphRuns();
            if (runs.length !== words.length) return;
            lastSignature = sig;
            runs.forEach((run, i) => {
              const w = words[i];
              const active = isWordActive(w, t);
              const jo = snap.jumpOriginTime;
              const style = wordDecorationStyle({
                active,
                flashing: active && snap.seekFlashOn,
                hasTextSelection: snap.hasTextSelection,
                jumpOrigin: !active && jo != null && w.start <= jo && jo < w.end,
                heard: snap.listenTrailEnabled && w.confirmed === true,
                selected: wordOverlapsSelection(w, snap.selection),
              });
              if (run.getStyle() !== style) run.setStyle(style);
            });
          },
          { discrete: true, tag: BACKGROUND_TAGS },
        );
      } finally {
        pending = false;
      }
    };
    tick();
    const id = window.setInterval(tick, DECORATION_TICK_MS);
    return () => window.clearInterval(id);
  }, [editor, decorationRefs]);
  return null;
}

export function PointerFocusPlugin({ onPointerFocus }: { onPointerFocus: () => void }) {
  const [editor] = useLexicalComposerContext();
  const cb = useRef(onPointerFocus);
  cb.current = onPointerFocus;
  useEffect(() => {
    let current: HTMLElement | null = null;
    const onDown = (e: PointerEvent) => {
      const root = current;
      if (e.button !== 0 || !root || !(e.target instanceof Node) || !root.contains(e.target)) return;
      if (!editor.isEditable()) return;
      cb.current();
      if (!root.contains(document.activeElement)) editor.focus();
    };
    const off = editor.registerRootListener((root) => {
      current?.removeEventListener("pointerdown", onDown, true);
      current = root;
      root?.addEventListener("pointerdown", onDown, true);
    });
    return () => { off(); current?.removeEventListener("pointerdown", onDown, true); };
  }, [editor]);
  return null;
}

export function ExternalWordsSyncPlugin({
  words,
  segmentKey,
  isFocusedRef,
}: {
  words: WordJson[];
  segmentKey: string;
  isFocusedRef: MutableRefObject<boolean>;
}) {
  const [editor] = useLexicalComposerContext();
  const summary = `${words.length}:${joinWordText(words)}`;
  // The editor starts out holding the words it is first drawn with: nothing to rebuild for those.
  const last = useRef(summary);
  useEffect(() => {
    if (isFocusedRef.current || summary === last.current) return;
    last.current = summary;
    editor.update(
      () => {
        if (words.length) $buildParagraphFromWords(words);
        else $setParagraphText("");
        $setSelection(null);
      },
      { discrete: true, tag: BACKGROUND_TAGS },
    );
  });
  void segmentKey;
  return null;
}

export function SegmentKeysPlugin({
  isFocusedRef,
  onEnterSplit,
  doubleSpacePlayPause = true,
  isPlaying,
  play,
  pause,
  clearSelection,
}: {
  isFocusedRef: MutableRefObject<boolean>;
  onEnterSplit?: (payload: EnterSplitPayload) => void;
  doubleSpacePlayPause?: boolean;
  isPlaying: boolean;
  play: (origin: string) => void;
  pause: (origin: string) => void;
  clearSelection?: (origin: string) => void;
}) {
  const [editor] = useLexicalComposerContext();
  const props = useRef({ onEnterSplit, doubleSpacePlayPause, isPlaying, play, pause, clearSelection });
  props.current = { onEnterSplit, doubleSpacePlayPause, isPlaying, play, pause, clearSelection };
  useEffect(() => {
    let lastSpace = 0;
    return editor.registerCommand(
      KEY_DOWN_COMMAND,
      (e: KeyboardEvent) => {
        if (!isFocusedRef.current) return false;
        const p = props.current;
        if (e.key === "Backspace") {
          const caret = $collapsedCaretOffset();
          if (caret === 0) { e.preventDefault(); return true; }
        }
        if (e.key === "Enter" && !e.shiftKey) {
          e.preventDefault();
          if (p.onEnterSplit) {
            const payload = { bodyText: $paragraphBodyText(), caretCharOffset: $caretOffsetInParagraph() };
            p.onEnterSplit(payload);
          }
          return true;
        }
        if (p.doubleSpacePlayPause) {
          if (e.key !== " ") lastSpace = 0;
          else if (!e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey && !e.repeat) {
            const now = Date.now();
            if (lastSpace && now - lastSpace < DOUBLE_SPACE_MS) {
              e.preventDefault();
              lastSpace = 0;
              p.clearSelection?.(ORIGIN_DOUBLE_SPACE);
              if (p.isPlaying) p.pause(ORIGIN_DOUBLE_SPACE);
              else p.play(ORIGIN_DOUBLE_SPACE);
              return true;
            }
            lastSpace = now;
          }
        }
        return false;
      },
      COMMAND_PRIORITY_CRITICAL,
    );
  }, [editor, isFocusedRef]);
  return null;
}

/** The caret offset in the paragraph straight from the page's selection, which a click has just set. */
function domCaretOffset(editor: ReturnType<typeof useLexicalComposerContext>[0]): number | null {
  const sel = window.getSelection();
  if (!sel || !sel.anchorNode) return null;
  const anchor = sel.anchorNode;
  return editor.read(() => {
    const node = $getNearestNodeFromDOMNode(anchor);
    if (!$isTextNode(node)) return null;
    let sum = 0;
    for (const run of $paragraphRuns()) {
      if (run.is(node)) return sum + (anchor.nodeType === Node.TEXT_NODE ? sel.anchorOffset : 0);
      sum += run.getTextContentSize();
    }
    return null;
  });
}

export function WordClickPlugin({
  displayWordsRef,
  onWordClick,
  blockFirstWordStart,
  blockIndex,
}: {
  displayWordsRef: MutableRefObject<WordJson[]>;
  onWordClick?: WordClickHandler;
  blockFirstWordStart: number;
  blockIndex: number;
}) {
  const [editor] = useLexicalComposerContext();
  const props = useRef({ onWordClick, blockFirstWordStart, blockIndex });
  props.current = { onWordClick, blockFirstWordStart, blockIndex };
  useEffect(() => {
    let current: HTMLElement | null = null;
    const onClick = (e: MouseEvent) => {
      const p = props.current;
      const words = displayWordsRef.current;
      if (e.metaKey || e.ctrlKey || !p.onWordClick || words.length === 0) return;
      const text = editor.read(() => $paragraphBodyText());
      const offset = domCaretOffset(editor) ?? editor.read(() => $caretOffsetInParagraph());
      const range = wordTimeRangeAt(wordIndexAtCharOffset(text, offset), words);
      if (!range) return;
      p.onWordClick(e, range.start, range.end, { blockFirstWordStart: p.blockFirstWordStart, blockIndex: p.blockIndex });
    };
    const off = editor.registerRootListener((root) => {
      current?.removeEventListener("click", onClick);
      current = root;
      root?.addEventListener("click", onClick);
    });
    return () => { off(); current?.removeEventListener("click", onClick); };
  }, [editor, displayWordsRef]);
  return null;
}
