// What the view hands its blocks: the inputs they draw from, as one value that changes only with one
// of them, and the callbacks they call, which keep their identity for the life of the view.
import { useMemo, useRef } from "react";
import type { BlockNavigation } from "./blockNavigation";
import { spliceWords } from "./blocks";
import { blockLazyKey } from "./blockLayout";
import type { EditorBudget } from "./editorBudget";
import { singleChannelOf, type WordJson } from "./timingDeps";
import type { EditorBlock, EnterSplitPayload, SpeakerRename, TimeSelection, WordClickHandler } from "./types";
import type { UnifiedTranscriptViewProps } from "./UnifiedTranscriptView";

/** Puts a block's committed words into the whole list and hands the list to the host. */
export function spliceBlockWords(
  block: EditorBlock,
  next: WordJson[],
  words: readonly WordJson[],
  setLocalWords: (w: WordJson[]) => void,
  onWordsChange?: (w: WordJson[]) => void,
): boolean {
  const list = spliceWords(words, block.visibleWords, next);
  if (!list) return false;
  setLocalWords(list);
  onWordsChange?.(list);
  return true;
}

/** The view's inputs that blocks draw from: a new object only when one of these values changes. */
export interface BlockInputs {
  listenTrailEnabled: boolean;
  seekFlashOn: boolean;
  selection: TimeSelection | null;
  jumpOriginTime: number | null;
  isPlaying: boolean;
  hideSegmentToolbar: boolean;
  playheadChannelHint: number | null;
  channelLabels: (string | null | undefined)[] | null;
  canRename: boolean;
  canSplitAtCursor: boolean;
  canMergeWithNext: boolean;
  canEnterSplit: boolean;
  canClickWords: boolean;
  canClearSelection: boolean;
}

/** What blocks call back; every member keeps its identity for the life of the view. */
export interface BlockActions {
  play: (origin: string) => void;
  pause: (origin: string) => void;
  seek: (time: number, origin: string) => void;
  clearSelection: (origin: string) => void;
  wordClick: WordClickHandler;
  splitAtCursor: () => void;
  mergeWithNext: (paragraphStartSec: number) => void;
  blockWords: (i: number, w: WordJson[]) => void;
  typing: () => void;
  enter: (i: number, p: EnterSplitPayload) => void;
  rename: (i: number, r: SpeakerRename) => void;
  setEl: (i: number, el: HTMLElement | null) => void;
  timeRef: { readonly current: number };
}

export function useBlockActions(
  live: { readonly current: UnifiedTranscriptViewProps },
  budget: EditorBudget,
  blockEls: { readonly current: Map<number, HTMLElement> },
  inherit: { current: Set<number> | null },
  nav: BlockNavigation | null,
) {
  const navRef = useRef(nav);
  navRef.current = nav;
  const timeRef = useRef(live.current.currentTime);
  timeRef.current = live.current.currentTime;
  return useMemo<BlockActions>(
    () => ({
      play: (o) => live.current.play(o),
      pause: (o) => live.current.pause(o),
      seek: (t, o) => live.current.seek(t, o),
      clearSelection: (o) => live.current.setSelection?.(null, o),
      wordClick: (e, s, en, info) => live.current.onWordClick?.(e, s, en, info),
      splitAtCursor: () => {
        const t = timeRef.current;
        if (Number.isFinite(t)) live.current.onSplitAtCursor?.(t);
      },
      mergeWithNext: (start) => live.current.onMergeWithNext?.(start),
      blockWords: (index, next) => {
        const p = live.current;
        const b = p.editorBlocks[index];
        if (!b) return;
        if (spliceBlockWords(b, next, p.latestWords?.() ?? p.words, p.setLocalWords, p.onWordsChange) && p.onWordsChange)
          budget.hold(true);
      },
      typing: () => live.current.onTyping?.(),
      enter: (index, payload) => {
        const split = live.current.onEnterSplitAtCaret;
        if (!split) return;
        const had = new Set<number>([index + 1]);
        live.current.editorBlocks.forEach((b, i) => { if (budget.isLive(blockLazyKey(b))) had.add(i); });
        inherit.current = had;
        split(index, payload);
        // The tail's editor may only just be mounting: try again for a few frames until it has the focus.
        let tries = 0;
        const focusTail = () => {
          const el = blockEls.current.get(index + 1);
          const done = !!el && !!document.activeElement && el.contains(document.activeElement);
          if (done || tries++ > 10) return;
          navRef.current?.focusBlock(index + 1, "start");
          requestAnimationFrame(focusTail);
        };
        requestAnimationFrame(focusTail);
      },
      rename: (index, r) => {
        const p = live.current;
        const b = p.editorBlocks[index];
        if (!b || !p.onSpeakerRenameFromTranscript) return;
        const positions = new Map<WordJson, number>();
        p.words.forEach((w, i) => positions.set(w, i));
        const globalWordIndices = b.visibleWords.map((w) => positions.get(w)).filter((i): i is number => i !== undefined);
        if (globalWordIndices.length === 0) return;
        p.onSpeakerRenameFromTranscript({
          ...r,
          channelIndex: singleChannelOf(b.visibleWords),
          originalLabel: b.speaker,
          globalWordIndices,
        });
      },
      setEl: (i, el) => {
        if (el) blockEls.current.set(i, el);
        else blockEls.current.delete(i);
      },
      timeRef,
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [budget],
  );
}

export function useBlockInputs(props: UnifiedTranscriptViewProps) {
  // A new list of labels with the same entries must not redraw every block.
  const labelsKey = JSON.stringify(props.channelLabels ?? null);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const channelLabels = useMemo(() => props.channelLabels ?? null, [labelsKey]);
  const { isPlaying } = props;
  return useMemo<BlockInputs>(
    () => ({
      listenTrailEnabled: !!props.listenTrailEnabled,
      seekFlashOn: !!props.seekFlashOn,
      selection: props.selection ?? null,
      jumpOriginTime: props.jumpOriginTime ?? null,
      isPlaying,
      hideSegmentToolbar: !!props.hideSegmentToolbar,
      playheadChannelHint: props.playheadChannelHint ?? null,
      channelLabels,
      canRename: !!props.onSpeakerRenameFromTranscript,
      canSplitAtCursor: !!props.onSplitAtCursor,
      canMergeWithNext: !!props.onMergeWithNext,
      canEnterSplit: !!props.onEnterSplitAtCaret,
      canClickWords: !!props.onWordClick,
      canClearSelection: !!props.setSelection,
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [
      props.listenTrailEnabled, props.seekFlashOn, props.selection, props.jumpOriginTime, isPlaying,
      props.hideSegmentToolbar, props.playheadChannelHint, channelLabels, !!props.onSpeakerRenameFromTranscript,
      !!props.onSplitAtCursor, !!props.onMergeWithNext, !!props.onEnterSplitAtCaret, !!props.onWordClick, !!props.setSelection,
    ],
  );
}
