// The transcript body: one block per speaker turn (header and paragraph editor), the gutter of
// block start times and the playhead and jump-origin markers beside the text.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type CSSProperties, type ReactNode, type Ref } from "react";
import { BlockNavigationProvider, useBlockNavigation } from "./blockNavigation";
import { blockContainsTime, blockIndexAtTime, offsetInBlock, spliceWords, wordKeyOf } from "./blocks";
import { EditorBudget } from "./editorBudget";
import {
  ATTR_BLOCK_GROUP,
  ATTR_BLOCK_INDEX,
  ATTR_UNIFIED,
  JUMP_ORIGIN_PREFIX,
  MARKER_HYSTERESIS_PX,
  ORIGIN_TEXT,
  ORIGIN_TEXT_GUTTER,
  SEEK_LEAD_IN_SEC,
  TEXT_NO_WORDS_IN_SEGMENT,
  TEXT_NO_WORDS_IN_TRANSCRIPT,
} from "./constants";
import { ProofreadSegment } from "./ProofreadSegment";
import { SegmentHeader, StaticSegmentHeader } from "./SegmentHeader";
import { dominantChannelOf, formatMinSec, joinWordText, singleChannelOf, type WordJson } from "./timingDeps";
import type {
  EditorBlock,
  EnterSplitPayload,
  SpeakerParagraph,
  SpeakerRename,
  SpeakerRenameRequest,
  TimeSelection,
  WordClickHandler,
} from "./types";

export interface UnifiedTranscriptViewProps {
  editorBlocks: EditorBlock[];
  words: WordJson[];
  setLocalWords: (words: WordJson[]) => void;
  /** The newest list handed to `setLocalWords`, when the host may not have drawn it yet. */
  latestWords?: () => WordJson[];
  onWordsChange?: (words: WordJson[]) => void;
  /** Told of each change the user makes to a paragraph's text, before its commit. */
  onTyping?: () => void;
  /** A save of the words is under way (see `EditorBudget.hold`). */
  saving?: boolean;
  currentTime: number;
  isPlaying: boolean;
  selection: TimeSelection | null;
  play: (origin: string) => void;
  pause: (origin: string) => void;
  seek: (time: number, origin: string) => void;
  setSelection?: (range: TimeSelection | null, origin: string) => void;
  jumpOriginTime?: number | null;
  onReturnToJumpOrigin?: () => void;
  listenTrailEnabled?: boolean;
  seekFlashOn?: boolean;
  onWordClick?: WordClickHandler;
  onSpeakerRenameFromTranscript?: (req: SpeakerRenameRequest) => void;
  onEnterSplitAtCaret?: (blockIndex: number, payload: EnterSplitPayload) => void;
  onSplitAtCursor?: (time: number) => void;
  onMergeWithNext?: (paragraphStartSec: number) => void;
  hideSegmentToolbar?: boolean;
  playheadChannelHint?: number | null;
  channelLabels?: (string | null | undefined)[] | null;
  segmentListRef?: Ref<HTMLDivElement>;
  speakerParagraphs?: SpeakerParagraph[];
  alternatives?: unknown[];
  onMarkAlternativePrimary?: (...args: unknown[]) => void;
  onDismissAlternative?: (...args: unknown[]) => void;
}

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

const leadIn = (t: number) => Math.max(0, t - SEEK_LEAD_IN_SEC);

export function UnifiedTranscriptView(props: UnifiedTranscriptViewProps) {
  if (props.editorBlocks.length === 0)
    return (
      <div ref={props.segmentListRef} className="p-6 text-sm text-slate-400">
        {TEXT_NO_WORDS_IN_TRANSCRIPT}
      </div>
    );
  return (
    <BlockNavigationProvider blockCount={props.editorBlocks.length}>
      <ViewBody {...props} />
    </BlockNavigationProvider>
  );
}


function sameNumbers(a: number[], b: number[]) {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

/** The view's inputs that blocks draw from: a new object only when one of these values changes. */
interface BlockInputs {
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
interface BlockActions {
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

function ViewBody(props: UnifiedTranscriptViewProps) {
  const { editorBlocks: blocks, currentTime, isPlaying } = props;
  const jumpOrigin = props.jumpOriginTime ?? null;
  const nav = useBlockNavigation();
  const bodyRef = useRef<HTMLDivElement>(null);
  const blockEls = useRef(new Map<number, HTMLElement>());
  // Measuring and the markers' refreshes mostly find what the view already shows; setting that
  // again would still draw the view and look through every block once more.
  const [tops, setTops] = useChangedState<number[]>([], sameNumbers);
  const [height, setHeight] = useChangedState(1);
  const [textWidth, setTextWidth] = useChangedState(0);
  const [playheadPx, setPlayheadPx] = useChangedState<number | null>(null);
  const [jumpPx, setJumpPx] = useChangedState<number | null>(null);
  const budget = useMemo(() => new EditorBudget(), []);
  useEffect(() => () => budget.dispose(), [budget]);
  // The first block is on screen whenever the view opens: its editor comes with the first frame,
  // not after the observers' first report, which waits for a frame to be drawn.
  useState(() => {
    if (blocks.length > 0) budget.adopt(blockLazyKey(blocks[0]));
  });
  // Block places that held an editor just before an Enter split: the blocks that take them over
  // keep an editor, so the tail can take the focus at once.
  const inherit = useRef<Set<number> | null>(null);

  // The latest inputs, for callbacks that must not change identity on every playhead tick.
  const live = useRef(props);
  live.current = props;

  const measure = useCallback(() => {
    const body = bodyRef.current;
    const bl = live.current.editorBlocks;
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
  }, [budget]);

  // A block's commit holds back the drawing of blocks and editors still to come until its save is
  // stored: on a page still opening, that drawing would otherwise run back to back with the
  // commit's render and the save's steps. The hold begins with the commit itself (the page's save
  // status follows with its next render) and ends once the page reports no save under way.
  const saving = !!props.saving;
  useEffect(() => {
    if (!saving) budget.hold(false);
  }, [saving, blocks, budget]);

  // A long transcript is drawn a slice per task, so that opening it never blocks the page for long.
  const [drawn, setDrawn] = useState(FIRST_SLICE);
  useEffect(() => {
    if (drawn >= blocks.length) return;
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
  }, [drawn, blocks.length, budget]);

  const measuredBlocks = useRef<EditorBlock[] | null>(null);
  useLayoutEffect(() => {
    // Changed blocks are measured before they are painted; a further slice of the same blocks
    // waits for the frame, which lays it out anyway. So do the first blocks, which have no gutter
    // times yet to keep in place: their layout is then the frame's, not part of the task that
    // made them, which for a long transcript is long enough as it is.
    let raf = 0;
    if (measuredBlocks.current !== null && measuredBlocks.current !== blocks) measure();
    else raf = requestAnimationFrame(() => { raf = 0; measure(); });
    measuredBlocks.current = blocks;
    inherit.current = null;
    if (typeof ResizeObserver === "undefined") return () => { if (raf) cancelAnimationFrame(raf); };
    // Many blocks change size together while editors mount: measure once per frame for all of them.
    const ro = new ResizeObserver(() => {
      if (!raf) raf = requestAnimationFrame(() => { raf = 0; measure(); });
    });
    if (bodyRef.current) ro.observe(bodyRef.current);
    blockEls.current.forEach((el) => ro.observe(el));
    return () => {
      ro.disconnect();
      if (raf) cancelAnimationFrame(raf);
    };
  }, [blocks, measure, drawn]);

  // A group that comes near has its blocks read one by one from now on.
  useEffect(() => {
    let raf = 0;
    const off = budget.subscribeGroups(() => {
      if (!raf) raf = requestAnimationFrame(() => { raf = 0; measure(); });
    });
    return () => { off(); if (raf) cancelAnimationFrame(raf); };
  }, [budget, measure]);

  const markerAt = useCallback(
    (t: number | null): number | null => {
      const bl = live.current.editorBlocks;
      if (t === null || !Number.isFinite(t) || bl.length === 0 || tops.length === 0) return null;
      const i = blockIndexAtTime(bl, t);
      const el = blockEls.current.get(i);
      if (!el || tops[i] === undefined) return null;
      const b = bl[i];
      return tops[i] + offsetInBlock(el, b.visibleWords, t, b.rowStart, b.rowEnd);
    },
    [tops],
  );

  const refreshMarkers = useCallback(() => {
    const keep = (next: number | null) => (old: number | null) =>
      next === null ? null : old !== null && Math.abs(old - next) < MARKER_HYSTERESIS_PX ? old : next;
    setPlayheadPx(keep(markerAt(live.current.currentTime)));
    setJumpPx(keep(markerAt(live.current.jumpOriginTime ?? null)));
  }, [markerAt]);

  useLayoutEffect(() => { refreshMarkers(); }, [refreshMarkers, currentTime, jumpOrigin, height]);
  useEffect(() => {
    const body = bodyRef.current;
    if (!body) return;
    body.addEventListener("scroll", refreshMarkers, { passive: true });
    return () => body.removeEventListener("scroll", refreshMarkers);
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

  const navRef = useRef(nav);
  navRef.current = nav;
  const timeRef = useRef(currentTime);
  timeRef.current = currentTime;
  const actions = useMemo<BlockActions>(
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
    [budget],
  );

  // A new list of labels with the same entries must not redraw every block.
  const labelsKey = JSON.stringify(props.channelLabels ?? null);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const channelLabels = useMemo(() => props.channelLabels ?? null, [labelsKey]);
  const inputs = useMemo<BlockInputs>(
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
    [
      props.listenTrailEnabled, props.seekFlashOn, props.selection, props.jumpOriginTime, isPlaying,
      props.hideSegmentToolbar, props.playheadChannelHint, channelLabels, !!props.onSpeakerRenameFromTranscript,
      !!props.onSplitAtCursor, !!props.onMergeWithNext, !!props.onEnterSplitAtCaret, !!props.onWordClick, !!props.setSelection,
    ],
  );

  const t = currentTime;
  // The blocks holding the playhead, as one value: blocks redraw when it moves between them only.
  let playheadBlocks = "";
  blocks.forEach((b, i) => { if (blockContainsTime(b, t)) playheadBlocks += `${i},`; });
  return (
    <div ref={props.segmentListRef} className="relative">
      <div className="relative flex" {...{ [ATTR_UNIFIED]: "true" }}>
        <nav aria-label="Segment start times" className="relative w-14 shrink-0 select-none" style={{ height }}>
          <GutterTimes blocks={blocks} tops={tops} playheadBlocks={playheadBlocks} seek={actions.seek} budget={budget} />
          {jumpPx !== null && jumpOrigin !== null && Number.isFinite(jumpOrigin) && (
            <button
              type="button"
              data-jump-marker=""
              className="absolute left-0 -translate-y-1/2 text-[10px] text-violet-300"
              style={{ top: jumpPx }}
              disabled={!props.onReturnToJumpOrigin}
              title={
                props.onReturnToJumpOrigin
                  ? `Return to ${formatMinSec(jumpOrigin)} (where you came from)`
                  : `Jump origin ${formatMinSec(jumpOrigin)}`
              }
              onClick={props.onReturnToJumpOrigin}
            >
              {`${JUMP_ORIGIN_PREFIX}${formatMinSec(jumpOrigin)}`}
            </button>
          )}
          {playheadPx !== null && Number.isFinite(t) && (
            <div
              data-playhead-marker=""
              className="pointer-events-none absolute right-0 z-10 -translate-y-1/2 text-[10px] text-red-400"
              style={{ top: playheadPx }}
              title={`Playhead ${formatMinSec(t)}`}
            >
              {`\u25B6 ${formatMinSec(t)}`}
            </div>
          )}
        </nav>
        <div ref={bodyRef} className="relative min-w-0 flex-1" data-transcript-body="" onBlur={budget.recheck.bind(budget)}>
          <BlockList
            blocks={blocks}
            drawn={drawn}
            inputs={inputs}
            actions={actions}
            activeBlockIndex={nav?.activeBlockIndex ?? null}
            playheadBlocks={playheadBlocks}
            budget={budget}
            inherit={inherit}
            textWidth={textWidth}
          />
        </div>
      </div>
    </div>
  );
}

const playheadSet = (key: string) => new Set(key.split(",").filter(Boolean).map(Number));

const GutterTimes = memo(function GutterTimes(p: {
  blocks: EditorBlock[];
  tops: number[];
  playheadBlocks: string;
  seek: (time: number, origin: string) => void;
  budget: EditorBudget;
}) {
  const on = playheadSet(p.playheadBlocks);
  const { budget } = p;
  const subscribe = useCallback((cb: () => void) => budget.subscribeGroups(cb), [budget]);
  useSyncExternalStore(subscribe, () => budget.groupsVersion);
  // Only the groups near the window draw theirs: the tops of all blocks below an edit change with
  // it, and going through every block of a long transcript on each such change takes long.
  return (
    <>
      {p.blocks.map((b, i) =>
        p.tops[i] === undefined || !budget.isGroupNear(groupOf(i)) ? null : (
          <GutterTime key={b.refKey} block={b} index={i} top={p.tops[i]} on={on.has(i)} seek={p.seek} budget={budget} />
        ),
      )}
    </>
  );
});

/** One block's start time; drawn only near the window, since blocks move it whenever one above changes size. */
const GutterTime = memo(function GutterTime(p: {
  block: EditorBlock;
  index: number;
  top: number;
  on: boolean;
  seek: (time: number, origin: string) => void;
  budget: EditorBudget;
}) {
  const { block: b, budget } = p;
  const key = blockLazyKey(b);
  const subscribe = useCallback((cb: () => void) => budget.subscribe(key, cb), [budget, key]);
  const near = useSyncExternalStore(subscribe, () => budget.isNear(key));
  if (!near) return null;
  return (
    <button
      type="button"
      data-gutter-index={p.index}
      className={`absolute left-0 w-12 text-right pr-1 text-[11px] tabular-nums ${p.on ? "text-amber-300 font-semibold" : "text-slate-500"}`}
      style={{ top: p.top }}
      title={`Seek to ${formatMinSec(b.rowStart)}`}
      data-active={p.on ? "true" : undefined}
      onClick={() => p.seek(leadIn(b.rowStart), ORIGIN_TEXT_GUTTER)}
    >
      {formatMinSec(b.rowStart)}
    </button>
  );
});

const FIRST_SLICE = 40;
const NEXT_SLICE = 40;
const SLICE_GAP_MS = 16;
const MAX_EDITOR_WAITS = 60;

const BlockList = memo(function BlockList(p: {
  blocks: EditorBlock[];
  drawn: number;
  inputs: BlockInputs;
  actions: BlockActions;
  activeBlockIndex: number | null;
  playheadBlocks: string;
  budget: EditorBudget;
  inherit: { readonly current: Set<number> | null };
  textWidth: number;
}) {
  const on = playheadSet(p.playheadBlocks);
  const { blocks } = p;
  const shown = p.drawn >= blocks.length ? blocks : blocks.slice(0, p.drawn);
  let rest = 0;
  for (let i = shown.length; i < blocks.length; i++) rest += estimatedHeight(blocks[i].visibleWords, p.textWidth);
  const block = (b: EditorBlock, i: number) => (
    <SegmentBlock
      key={b.refKey}
      block={b}
      index={i}
      group={groupOf(i)}
      canMerge={i + 1 < blocks.length && blocks[i + 1].speaker === b.speaker}
      active={p.activeBlockIndex === i}
      containsPlayhead={on.has(i)}
      inputs={p.inputs}
      actions={p.actions}
      budget={p.budget}
      inherit={!!p.inherit.current?.has(i)}
      textWidth={p.textWidth}
    />
  );
  const groups: ReactNode[] = [];
  for (let g = 0; g * GROUP_SIZE < shown.length; g++) {
    const from = g * GROUP_SIZE;
    const members = shown.slice(from, from + GROUP_SIZE).map((b, k) => block(b, from + k));
    groups.push(
      <BlockGroup key={g} group={groupOf(from)} budget={p.budget} blocks={shown.slice(from, from + GROUP_SIZE)} textWidth={p.textWidth}>
        {members}
      </BlockGroup>,
    );
  }
  return (
    <>
      {groups}
      {rest > 0 && <div aria-hidden="true" style={{ height: rest }} data-blocks-to-come="" />}
    </>
  );
});

/** Blocks are watched for the wide margin of the window in groups of this many (see EditorBudget). */
const GROUP_SIZE = 16;
const groupOf = (i: number) => String(Math.floor(i / GROUP_SIZE));

function BlockGroup(p: { group: string; budget: EditorBudget; blocks: readonly EditorBlock[]; textWidth: number; children: ReactNode }) {
  const { group, budget } = p;
  const ref = useRef<HTMLDivElement | null>(null);
  useEffect(() => (ref.current ? budget.observeGroup(group, ref.current) : undefined), [budget, group]);
  const subscribe = useCallback((cb: () => void) => budget.subscribeGroups(cb), [budget]);
  const near = useSyncExternalStore(subscribe, () => budget.isGroupNear(group));
  // Far from the window the browser skips laying the group out, as it does a block far from the
  // window within a near group: one element to skip, where the browser would otherwise check
  // each of its blocks on every frame.
  let style: CSSProperties | undefined;
  if (!near) {
    let h = 0;
    for (const b of p.blocks) h += estimatedHeight(b.visibleWords, p.textWidth);
    style = { contentVisibility: "auto", containIntrinsicSize: `auto ${h}px` };
  }
  return <div ref={ref} style={style} {...{ [ATTR_BLOCK_GROUP]: group }}>{p.children}</div>;
}

interface SegmentBlockProps {
  block: EditorBlock;
  index: number;
  group: string;
  canMerge: boolean;
  active: boolean;
  containsPlayhead: boolean;
  inputs: BlockInputs;
  actions: BlockActions;
  budget: EditorBudget;
  inherit: boolean;
  textWidth: number;
}

/** Survives retiming and moves of the block: the identity of its first shown word. */
const blockLazyKey = (b: EditorBlock) => (b.visibleWords.length ? wordKeyOf(b.visibleWords[0]) : b.refKey);

const TEXT_CLASS = "lex-segment-ce min-h-[1.5em] whitespace-pre-wrap break-words leading-7 text-[15px]";
const LINE_PX = 28;
const CHAR_PX = 8;
const HEADER_PX = 34;

const textLengths = new WeakMap<readonly WordJson[], number>();

/** The height a block without its editor is given until the browser has laid it out once. */
function estimatedHeight(words: readonly WordJson[], width: number): number {
  let chars = textLengths.get(words);
  if (chars === undefined) {
    chars = 0;
    for (const w of words) chars += w.word.length + 1;
    textLengths.set(words, chars);
  }
  const lines = Math.max(1, Math.ceil((chars * CHAR_PX) / Math.max(200, width || 640)));
  return HEADER_PX + lines * LINE_PX;
}

const SegmentBlock = memo(function SegmentBlock(p: SegmentBlockProps) {
  const { block: b, index: i, inputs: v, actions: a, budget } = p;
  const key = blockLazyKey(b);
  useState(() => { if (p.inherit) budget.adopt(key); });
  const subscribe = useCallback((cb: () => void) => budget.subscribe(key, cb), [budget, key]);
  const hasEditor = useSyncExternalStore(subscribe, () => budget.isLive(key));
  const subscribeGroups = useCallback((cb: () => void) => budget.subscribeGroups(cb), [budget]);
  const inNearGroup = useSyncExternalStore(subscribeGroups, () => budget.isGroupNear(p.group));
  const rootRef = useRef<HTMLDivElement | null>(null);
  useEffect(() => (rootRef.current ? budget.observe(key, rootRef.current, p.group) : undefined), [budget, key, p.group]);
  const single = singleChannelOf(b.visibleWords);
  const shown =
    single ?? dominantChannelOf(b.visibleWords) ?? (p.containsPlayhead ? (v.playheadChannelHint ?? null) : null);
  const label = v.channelLabels && shown !== null && shown >= 0 ? (v.channelLabels[shown] ?? null) : null;
  const setRoot = useCallback(
    (node: HTMLDivElement | null) => {
      rootRef.current = node;
      a.setEl(i, node);
    },
    [a, i],
  );
  const far = !hasEditor && b.visibleWords.length > 0;
  return (
    <div
      ref={setRoot}
      className={`proofreader-segment-anchor px-2 rounded ${p.active ? "ring-1 ring-sky-400/30" : ""}`}
      style={{
        scrollMarginTop: "calc(var(--app-navbar-height, 64px) + var(--proofreader-sticky-height, 200px) + 12px)",
        // Off screen the browser skips laying the text out; the last laid-out size is kept.
        ...(far && inNearGroup ? { contentVisibility: "auto", containIntrinsicSize: `auto ${estimatedHeight(b.visibleWords, p.textWidth)}px` } : null),
      }}
      {...{ [ATTR_BLOCK_INDEX]: String(i) }}
      data-row-start={String(b.rowStart)}
      data-row-end={String(b.rowEnd)}
      data-editor={far ? undefined : ""}
    >
      {far ? (
        <StaticSegmentHeader speaker={b.speaker} channelDotIndex={shown} channelLabel={label} isFirst={i === 0} />
      ) : (
        <SegmentHeader
          speaker={b.speaker}
          channelDotIndex={shown}
          channelLabel={label}
          dominantChannelIndex={single}
          isFirst={i === 0}
          onSpeakerRename={v.canRename ? (r) => a.rename(i, r) : undefined}
          hideToolbar={v.hideSegmentToolbar}
          onJump={() => a.seek(leadIn(b.rowStart), ORIGIN_TEXT)}
          onSplit={v.canSplitAtCursor ? a.splitAtCursor : undefined}
          onMerge={v.canMergeWithNext ? () => a.mergeWithNext(b.paragraphStartSec) : undefined}
          canMerge={p.canMerge}
        />
      )}
      {b.visibleWords.length === 0 ? (
        <p className="text-sm text-slate-500">{TEXT_NO_WORDS_IN_SEGMENT}</p>
      ) : far ? (
        <div className={TEXT_CLASS} style={{ color: "rgb(229, 231, 235)" }}>
          {joinWordText(b.visibleWords)}
        </div>
      ) : (
        <ProofreadSegment
          segmentKey={b.refKey}
          words={b.visibleWords}
          speaker={b.speaker}
          rowStart={b.rowStart}
          rowEnd={b.rowEnd}
          blockIndex={i}
          onWordsChange={(w) => a.blockWords(i, w)}
          currentTime={a.timeRef.current}
          currentTimeRef={a.timeRef}
          listenTrailEnabled={v.listenTrailEnabled}
          seekFlashOn={v.seekFlashOn}
          selection={v.selection}
          jumpOriginTime={v.jumpOriginTime}
          isPlaying={v.isPlaying}
          play={a.play}
          pause={a.pause}
          onClearSelection={v.canClearSelection ? a.clearSelection : undefined}
          onWordClick={v.canClickWords ? a.wordClick : undefined}
          onEnterSplit={v.canEnterSplit ? (payload) => a.enter(i, payload) : undefined}
          doubleSpacePlayPause
          onTyping={a.typing}
        />
      )}
    </div>
  );
});
