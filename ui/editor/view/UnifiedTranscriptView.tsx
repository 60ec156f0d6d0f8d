// The transcript body: one block per speaker turn (header and paragraph editor), the gutter of
// block start times and the playhead and jump-origin markers beside the text.
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type Ref } from "react";
import { BlockNavigationProvider, useBlockNavigation } from "./blockNavigation";
import { blockContainsTime, blockIndexAtTime, offsetInBlock, spliceWords } from "./blocks";
import {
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
import { SegmentHeader } from "./SegmentHeader";
import { dominantChannelOf, formatGutterTime, singleChannelOf, type WordJson } from "./timingDeps";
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
  onWordsChange?: (words: WordJson[]) => void;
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

function ViewBody(props: UnifiedTranscriptViewProps) {
  const { editorBlocks: blocks, currentTime, isPlaying } = props;
  const jumpOrigin = props.jumpOriginTime ?? null;
  const nav = useBlockNavigation();
  const bodyRef = useRef<HTMLDivElement>(null);
  const blockEls = useRef(new Map<number, HTMLElement>());
  const [tops, setTops] = useState<number[]>([]);
  const [height, setHeight] = useState(1);
  const [playheadPx, setPlayheadPx] = useState<number | null>(null);
  const [jumpPx, setJumpPx] = useState<number | null>(null);

  // The latest inputs, for callbacks that must not change identity on every playhead tick.
  const live = useRef(props);
  live.current = props;

  const measure = useCallback(() => {
    const body = bodyRef.current;
    const bl = live.current.editorBlocks;
    if (!body || bl.length === 0) {
      setTops((t) => (t.length ? [] : t));
      setHeight(0);
      return;
    }
    const top = body.getBoundingClientRect().top;
    const next = bl.map((_, i) => {
      const el = blockEls.current.get(i);
      return el ? el.getBoundingClientRect().top - top : 0;
    });
    setTops((t) => (sameNumbers(t, next) ? t : next));
    const h = Math.max(1, body.scrollHeight, body.getBoundingClientRect().height);
    setHeight((o) => (o === h ? o : h));
  }, []);

  useLayoutEffect(() => {
    measure();
    if (typeof ResizeObserver === "undefined") return;
    // Many blocks change size together while editors mount: measure once per frame for all of them.
    let raf = 0;
    const ro = new ResizeObserver(() => {
      if (!raf) raf = requestAnimationFrame(() => { raf = 0; measure(); });
    });
    if (bodyRef.current) ro.observe(bodyRef.current);
    blockEls.current.forEach((el) => ro.observe(el));
    return () => {
      ro.disconnect();
      if (raf) cancelAnimationFrame(raf);
    };
  }, [blocks, measure]);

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

  const onBlockWords = useCallback((index: number, next: WordJson[]) => {
    const p = live.current;
    const b = p.editorBlocks[index];
    if (b) spliceBlockWords(b, next, p.words, p.setLocalWords, p.onWordsChange);
  }, []);
  const navRef = useRef(nav);
  navRef.current = nav;
  const onEnter = useCallback((index: number, payload: EnterSplitPayload) => {
    const split = live.current.onEnterSplitAtCaret;
    if (!split) return;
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
  }, []);
  const onRename = useCallback((index: number, r: SpeakerRename) => {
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
  }, []);
  const setBlockEl = useCallback((i: number, el: HTMLElement | null) => {
    if (el) blockEls.current.set(i, el);
    else blockEls.current.delete(i);
  }, []);

  const t = currentTime;
  const timeRef = useRef(currentTime);
  timeRef.current = currentTime;
  return (
    <div ref={props.segmentListRef} className="relative">
      <div className="relative flex" {...{ [ATTR_UNIFIED]: "true" }}>
        <nav aria-label="Segment start times" className="relative w-14 shrink-0 select-none" style={{ height }}>
          {blocks.map((b, i) =>
            tops[i] === undefined ? null : (
              <button
                key={b.refKey}
                type="button"
                data-gutter-index={i}
                className={`absolute left-0 w-12 text-right pr-1 text-[11px] tabular-nums ${blockContainsTime(b, t) ? "text-amber-300 font-semibold" : "text-slate-500"}`}
                style={{ top: tops[i] }}
                title={`Seek to ${formatGutterTime(b.rowStart)}`}
                data-active={blockContainsTime(b, t) ? "true" : undefined}
                onClick={() => props.seek(leadIn(b.rowStart), ORIGIN_TEXT_GUTTER)}
              >
                {formatGutterTime(b.rowStart)}
              </button>
            ),
          )}
          {jumpPx !== null && jumpOrigin !== null && Number.isFinite(jumpOrigin) && (
            <button
              type="button"
              data-jump-marker=""
              className="absolute left-0 -translate-y-1/2 text-[10px] text-violet-300"
              style={{ top: jumpPx }}
              disabled={!props.onReturnToJumpOrigin}
              title={
                props.onReturnToJumpOrigin
                  ? `Return to ${formatGutterTime(jumpOrigin)} (where you came from)`
                  : `Jump origin ${formatGutterTime(jumpOrigin)}`
              }
              onClick={props.onReturnToJumpOrigin}
            >
              {`${JUMP_ORIGIN_PREFIX}${formatGutterTime(jumpOrigin)}`}
            </button>
          )}
          {playheadPx !== null && Number.isFinite(t) && (
            <div
              data-playhead-marker=""
              className="pointer-events-none absolute right-0 z-10 -translate-y-1/2 text-[10px] text-red-400"
              style={{ top: playheadPx }}
              title={`Playhead ${formatGutterTime(t)}`}
            >
              {`\u25B6 ${formatGutterTime(t)}`}
            </div>
          )}
        </nav>
        <div ref={bodyRef} className="relative min-w-0 flex-1" data-transcript-body="">
          {blocks.map((b, i) => (
            <SegmentBlock
              key={b.refKey}
              block={b}
              index={i}
              canMerge={i + 1 < blocks.length && blocks[i + 1].speaker === b.speaker}
              active={nav?.activeBlockIndex === i}
              containsPlayhead={blockContainsTime(b, t)}
              view={props}
              timeRef={timeRef}
              setEl={setBlockEl}
              onBlockWords={onBlockWords}
              onEnter={onEnter}
              onRename={onRename}
            />
          ))}
        </div>
      </div>
    </div>
  );
}

interface SegmentBlockProps {
  block: EditorBlock;
  index: number;
  canMerge: boolean;
  active: boolean;
  containsPlayhead: boolean;
  view: UnifiedTranscriptViewProps;
  timeRef: { readonly current: number };
  setEl: (i: number, el: HTMLElement | null) => void;
  onBlockWords: (i: number, w: WordJson[]) => void;
  onEnter: (i: number, p: EnterSplitPayload) => void;
  onRename: (i: number, r: SpeakerRename) => void;
}

// Blocks far off screen are drawn as plain text until they come near, so that long transcripts
// open without building thousands of editors at once.
const NEAR_MARGIN = "1200px 0px";

function useNearViewport(el: HTMLElement | null): boolean {
  const [near, setNear] = useState(typeof IntersectionObserver === "undefined");
  useEffect(() => {
    if (near || !el) return;
    const io = new IntersectionObserver(
      (entries) => { if (entries.some((e) => e.isIntersecting)) setNear(true); },
      { rootMargin: NEAR_MARGIN },
    );
    io.observe(el);
    return () => io.disconnect();
  }, [el, near]);
  return near;
}

// A block redraws when its own inputs change, not on every playhead frame: its editor reads the
// playhead through the shared ref.
const VIEW_KEYS_NOT_DRAWN = new Set<string>(["currentTime", "words", "editorBlocks", "speakerParagraphs", "segmentListRef"]);

function sameBlockProps(a: SegmentBlockProps, b: SegmentBlockProps): boolean {
  if (
    a.block !== b.block || a.index !== b.index || a.canMerge !== b.canMerge || a.active !== b.active ||
    a.containsPlayhead !== b.containsPlayhead || a.timeRef !== b.timeRef || a.setEl !== b.setEl ||
    a.onBlockWords !== b.onBlockWords || a.onEnter !== b.onEnter || a.onRename !== b.onRename
  )
    return false;
  const keys = new Set([...Object.keys(a.view), ...Object.keys(b.view)]) as Set<keyof UnifiedTranscriptViewProps>;
  for (const k of keys) if (!VIEW_KEYS_NOT_DRAWN.has(k) && a.view[k] !== b.view[k]) return false;
  return true;
}

const SegmentBlock = memo(function SegmentBlock(p: SegmentBlockProps) {
  const { block: b, index: i, view: v } = p;
  const [el, setElState] = useState<HTMLElement | null>(null);
  const near = useNearViewport(el);
  const single = singleChannelOf(b.visibleWords);
  const shown =
    single ?? dominantChannelOf(b.visibleWords) ?? (p.containsPlayhead ? (v.playheadChannelHint ?? null) : null);
  const label = v.channelLabels && shown !== null && shown >= 0 ? (v.channelLabels[shown] ?? null) : null;
  const setRoot = useCallback(
    (node: HTMLDivElement | null) => {
      setElState(node);
      p.setEl(i, node);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [i],
  );
  return (
    <div
      ref={setRoot}
      className={`proofreader-segment-anchor px-2 rounded ${p.active ? "ring-1 ring-sky-400/30" : ""}`}
      style={{
        scrollMarginTop: "calc(var(--app-navbar-height, 64px) + var(--proofreader-sticky-height, 200px) + 12px)",
      }}
      {...{ [ATTR_BLOCK_INDEX]: String(i) }}
      data-row-start={String(b.rowStart)}
      data-row-end={String(b.rowEnd)}
    >
      <SegmentHeader
        speaker={b.speaker}
        channelDotIndex={shown}
        channelLabel={label}
        dominantChannelIndex={single}
        isFirst={i === 0}
        onSpeakerRename={v.onSpeakerRenameFromTranscript ? (r) => p.onRename(i, r) : undefined}
        hideToolbar={v.hideSegmentToolbar}
        onJump={() => v.seek(leadIn(b.rowStart), ORIGIN_TEXT)}
        onSplit={
          v.onSplitAtCursor
            ? () => Number.isFinite(p.timeRef.current) && v.onSplitAtCursor!(p.timeRef.current)
            : undefined
        }
        onMerge={v.onMergeWithNext ? () => v.onMergeWithNext!(b.paragraphStartSec) : undefined}
        canMerge={p.canMerge}
      />
      {b.visibleWords.length === 0 ? (
        <p className="text-sm text-slate-500">{TEXT_NO_WORDS_IN_SEGMENT}</p>
      ) : near ? (
        <ProofreadSegment
          segmentKey={b.refKey}
          words={b.visibleWords}
          speaker={b.speaker}
          rowStart={b.rowStart}
          rowEnd={b.rowEnd}
          blockIndex={i}
          onWordsChange={(w) => p.onBlockWords(i, w)}
          currentTime={p.timeRef.current}
          currentTimeRef={p.timeRef}
          listenTrailEnabled={v.listenTrailEnabled}
          seekFlashOn={v.seekFlashOn}
          selection={v.selection}
          jumpOriginTime={v.jumpOriginTime ?? null}
          isPlaying={v.isPlaying}
          play={v.play}
          pause={v.pause}
          onClearSelection={v.setSelection ? (origin) => v.setSelection!(null, origin) : undefined}
          onWordClick={v.onWordClick}
          onEnterSplit={v.onEnterSplitAtCaret ? (payload) => p.onEnter(i, payload) : undefined}
          doubleSpacePlayPause
        />
      ) : (
        <div className="lex-segment-ce min-h-[1.5em] whitespace-pre-wrap break-words leading-7 text-[15px] text-slate-200">
          {b.visibleWords.map((w) => w.word).join(" ")}
        </div>
      )}
    </div>
  );
}, sameBlockProps);
