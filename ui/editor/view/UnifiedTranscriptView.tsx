// The transcript body: one block per speaker turn (header and paragraph editor), the gutter of
// block start times and the playhead and jump-origin markers beside the text.
import { memo, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type CSSProperties, type ReactNode, type Ref } from "react";
import { spliceBlockWords, useBlockActions, useBlockInputs, type BlockActions, type BlockInputs } from "./blockActions";
import { blockLazyKey, estimatedHeight, GROUP_SIZE, groupOf } from "./blockLayout";
import { BlockNavigationProvider, useBlockNavigation } from "./blockNavigation";
import { blockContainsTime } from "./blocks";
import { EditorBudget } from "./editorBudget";
import {
  ATTR_BLOCK_GROUP,
  ATTR_BLOCK_INDEX,
  ATTR_UNIFIED,
  JUMP_ORIGIN_PREFIX,
  ORIGIN_TEXT,
  ORIGIN_TEXT_GUTTER,
  TEXT_NO_WORDS_IN_SEGMENT,
  TEXT_NO_WORDS_IN_TRANSCRIPT,
} from "./constants";
import { ProofreadSegment } from "./ProofreadSegment";
import { SegmentHeader, StaticSegmentHeader } from "./SegmentHeader";
import { dominantChannelOf, formatMinSec, joinWordText, seekTargetForStart, singleChannelOf, type WordJson } from "./timingDeps";
import type { EditorBlock, EnterSplitPayload, SpeakerParagraph, SpeakerRenameRequest, TimeSelection, WordClickHandler } from "./types";
import { useBlockMeasure, useMarkers, useSlicedDrawing, type BlockElements } from "./useBlockLayout";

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

export { spliceBlockWords };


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



function ViewBody(props: UnifiedTranscriptViewProps) {
  const { editorBlocks: blocks, currentTime, isPlaying } = props;
  const jumpOrigin = props.jumpOriginTime ?? null;
  const nav = useBlockNavigation();
  const bodyRef = useRef<HTMLDivElement>(null);
  const blockEls = useRef(new Map<number, HTMLElement>());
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
  const els = useMemo<BlockElements>(
    () => ({ bodyRef, blockEls, blocksNow: () => live.current.editorBlocks, inherit }),
    [],
  );

  // A block's commit holds back the drawing of blocks and editors still to come until its save is
  // stored: on a page still opening, that drawing would otherwise run back to back with the
  // commit's render and the save's steps. The hold begins with the commit itself (the page's save
  // status follows with its next render) and ends once the page reports no save under way.
  const saving = !!props.saving;
  useEffect(() => {
    if (!saving) budget.hold(false);
  }, [saving, blocks, budget]);

  const drawn = useSlicedDrawing(blocks.length, budget);
  const { tops, height, textWidth } = useBlockMeasure(blocks, drawn, budget, els);
  const { playheadPx, jumpPx } = useMarkers(tops, height, els, {
    currentTime,
    jumpOrigin,
    isPlaying,
    now: () => live.current,
  });
  const actions = useBlockActions(live, budget, blockEls, inherit, nav);
  const inputs = useBlockInputs(props);

  const t = currentTime;
  // The blocks holding the playhead, as one value: blocks redraw when it moves between them only.
  let playheadBlocks = "";
  blocks.forEach((b, i) => { if (blockContainsTime(b, t)) playheadBlocks += `${i},`; });
  return (
    <div ref={props.segmentListRef} className="relative">
      <div className="relative flex" {...{ [ATTR_UNIFIED]: "true" }}>
        <nav aria-label="Segment start times" className="relative w-14 shrink-0 select-none" style={{ height }}>
          <GutterTimes blocks={blocks} tops={tops} playheadBlocks={playheadBlocks} seek={actions.seek} budget={budget} />
          <GutterMarkers jumpPx={jumpPx} jumpOrigin={jumpOrigin} onReturn={props.onReturnToJumpOrigin} playheadPx={playheadPx} time={t} />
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

/** The jump-origin and playhead markers beside the text. */
function GutterMarkers(p: {
  jumpPx: number | null;
  jumpOrigin: number | null;
  onReturn?: () => void;
  playheadPx: number | null;
  time: number;
}) {
  const { jumpPx, jumpOrigin, playheadPx, time: t } = p;
  return (
    <>
      {jumpPx !== null && jumpOrigin !== null && Number.isFinite(jumpOrigin) && (
        <button
          type="button"
          data-jump-marker=""
          className="absolute left-0 -translate-y-1/2 text-[10px] text-violet-300"
          style={{ top: jumpPx }}
          disabled={!p.onReturn}
          title={
            p.onReturn
              ? `Return to ${formatMinSec(jumpOrigin)} (where you came from)`
              : `Jump origin ${formatMinSec(jumpOrigin)}`
          }
          onClick={p.onReturn}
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
    </>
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
      onClick={() => p.seek(seekTargetForStart(b.rowStart), ORIGIN_TEXT_GUTTER)}
    >
      {formatMinSec(b.rowStart)}
    </button>
  );
});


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

const TEXT_CLASS = "lex-segment-ce min-h-[1.5em] whitespace-pre-wrap break-words leading-7 text-[15px]";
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
          onJump={() => a.seek(seekTargetForStart(b.rowStart), ORIGIN_TEXT)}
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
