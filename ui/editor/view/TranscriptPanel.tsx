// The transcript panel: speaker paragraphs to editor blocks, the structural edits the view
// reports (Enter split, split and merge by time), and the behaviours that follow the playhead.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ActiveWordHud } from "../card/ActiveWordHud";
import { buildEditorBlocks, enterSplit, type BlockCache, mergeParagraphWithNext, reuseUnchangedBlocks, splitParagraphAtTime } from "./blocks";
import {
  ATTR_BLOCK_GROUP,
  ATTR_BLOCK_INDEX,
  FLASH_MIN_TIMER_MS,
  FLASH_MS,
  ORIGIN_TEXT,
  ORIGIN_TRANSCRIPT_VIEWPORT,
  PULSE_SOURCE_CONTROL_BAR,
  SCROLL_DURATION_MS,
  WAVEFORM_BOTTOM_INSET_PX,
  WAVEFORM_THRESHOLDS,
} from "./constants";
import {
  listenTrailStep,
  proofreaderTopReservePx,
  pulseBlockIndex,
  scrollElementToReserve,
  waveformWindow,
  wordElementAtTime,
  type ScrollSignal,
  type TrailState,
  type ZoomState,
} from "./following";
import { jumpOriginOf, useViewPlayhead } from "./playhead";
import type { WordJson } from "./timingDeps";
import type { EditorBlock, EnterSplitPayload, ParagraphText, SpeakerParagraph, SpeakerRenameRequest, WordClickHandler } from "./types";
import { UnifiedTranscriptView } from "./UnifiedTranscriptView";

export interface TranscriptPanelProps {
  words: WordJson[];
  setLocalWords: (words: WordJson[]) => void;
  onWordsChange?: (words: WordJson[]) => void;
  /** Told of each change the user makes to a paragraph's text, before its commit. */
  onTyping?: () => void;
  /** A save of the words is under way: the view holds back drawing the rest until it is stored. */
  saving?: boolean;
  speakerParagraphs: SpeakerParagraph[];
  setLocalParagraphs: (paragraphs: ParagraphText[]) => void;
  onParagraphsChange?: (paragraphs: ParagraphText[]) => void;
  enabledChannelIndices?: ReadonlySet<number> | null;
  onWordClick?: WordClickHandler;
  onSpeakerRenameFromTranscript?: (req: SpeakerRenameRequest) => void;
  listenTrailEnabled?: boolean;
  linkWaveformToVisibleTranscript?: boolean;
  showWordTimings?: boolean;
  hideUnifiedParagraphToolbar?: boolean;
  playheadChannelHint?: number | null;
  channelLabels?: (string | null | undefined)[] | null;
  alternatives?: unknown[];
  onMarkAlternativePrimary?: (...args: unknown[]) => void;
  onDismissAlternative?: (...args: unknown[]) => void;
  /** Accepted from the page and not used here. */
  [unused: string]: unknown;
}

const blockSigs = new WeakMap<EditorBlock, string>();

function blockContentSig(b: EditorBlock): string {
  let sig = blockSigs.get(b);
  if (sig === undefined) {
    // Word texts and channels leave the rows' times, and so the waveform window, as they are.
    sig = `${b.speaker}|${b.rowStart}|${b.rowEnd}|${b.visibleWords.length}`;
    blockSigs.set(b, sig);
  }
  return sig;
}

/** How long a pulse waits for a block scrolled into view to get its editor (frames). */
const EDITOR_WAIT_FRAMES = 90;

/** The first non-null answer of `probe`, tried once a frame for at most `frames` frames. */
function waitForFrames<T>(probe: () => T | null, frames: number): Promise<T | null> {
  return new Promise((resolve) => {
    let left = frames;
    const tick = () => {
      const v = probe();
      if (v !== null || left-- <= 0) resolve(v);
      else requestAnimationFrame(tick);
    };
    tick();
  });
}

/**
 * The block elements of the groups that reach into the band between `top` and `bottom` of the
 * window: reading the place of every block of a long transcript on each scroll takes long. With
 * `near`, only those groups are measured: the place of a group the browser skips (far from the
 * window) costs a layout of all its blocks, over a tenth of a second for a long transcript.
 */
export function visibleBlockElements(list: HTMLElement, top: number, bottom: number, near?: ReadonlySet<Element>): HTMLElement[] {
  const out: HTMLElement[] = [];
  for (const group of list.querySelectorAll<HTMLElement>(`[${ATTR_BLOCK_GROUP}]`)) {
    if (near && !near.has(group)) continue;
    const r = group.getBoundingClientRect();
    if (r.bottom > top && r.top < bottom) out.push(...group.querySelectorAll<HTMLElement>(`[${ATTR_BLOCK_INDEX}]`));
  }
  return out;
}

export function TranscriptPanel(props: TranscriptPanelProps) {
  const {
    words,
    onWordsChange,
    speakerParagraphs,
    enabledChannelIndices = null,
    listenTrailEnabled = true,
    linkWaveformToVisibleTranscript = true,
    showWordTimings = false,
  } = props;
  const ph = useViewPlayhead();
  const { currentTime, isPlaying, duration } = ph;
  const jumpOriginTime = jumpOriginOf(ph);

  const lastBlocks = useRef<EditorBlock[]>([]);
  const blockCache = useRef<BlockCache>(new WeakMap()).current;
  const editorBlocks = useMemo(
    () => (lastBlocks.current = reuseUnchangedBlocks(lastBlocks.current, buildEditorBlocks(speakerParagraphs, enabledChannelIndices, blockCache))),
    [speakerParagraphs, enabledChannelIndices],
  );
  const blocksRef = useRef(editorBlocks);
  blocksRef.current = editorBlocks;
  const live = useRef(props);
  live.current = props;
  // The newest list handed to the host: until the host draws it, its words prop is older, and the
  // listen trail must confirm on top of the newest list, not bring an older one back.
  const latestWords = useRef({ seen: words, list: words });
  if (latestWords.current.seen !== words) latestWords.current = { seen: words, list: words };
  const handWords = useCallback((list: WordJson[]) => {
    latestWords.current.list = list;
    live.current.setLocalWords(list);
  }, []);
  const latestList = useCallback(() => latestWords.current.list, []);
  const phRef = useRef(ph);
  phRef.current = ph;
  const listRef = useRef<HTMLDivElement | null>(null);

  const onEnterSplitAtCaret = useCallback((blockIndex: number, payload: EnterSplitPayload) => {
    const p = live.current;
    const next = enterSplit(blocksRef.current, p.speakerParagraphs, latestWords.current.list, blockIndex, payload);
    if (!next) return;
    handWords(next);
    p.onWordsChange?.(next);
    phRef.current.setSelection(null, ORIGIN_TEXT);
  }, [handWords]);
  const handParagraphs = (list: ParagraphText[] | null) => {
    if (!list) return;
    live.current.setLocalParagraphs(list);
    live.current.onParagraphsChange?.(list);
  };
  const onSplitAtCursor = useCallback((t: number) => handParagraphs(splitParagraphAtTime(live.current.speakerParagraphs, t)), []);
  const onMergeWithNext = useCallback(
    (start: number) => handParagraphs(mergeParagraphWithNext(live.current.speakerParagraphs, start)),
    [],
  );

  // Listen trail.
  const trail = useRef<TrailState>({ previous: null, mark: currentTime });
  useEffect(() => {
    if (listenTrailEnabled) trail.current = { previous: phRef.current.currentTime, mark: phRef.current.currentTime };
  }, [listenTrailEnabled]);
  useEffect(() => {
    if (live.current.listenTrailEnabled ?? true) trail.current.mark = phRef.current.currentTime;
  }, [isPlaying]);
  useEffect(() => {
    const next = listenTrailStep(trail.current, currentTime, phRef.current.isPlaying, listenTrailEnabled, latestWords.current.list);
    if (next) handWords(next);
    // Only a new playhead time moves the trail, never a change of the words.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [currentTime]);

  // Scroll pulse and flash.
  const [flashUntil, setFlashUntil] = useState(0);
  const signal = useRef<ScrollSignal>({ cancelled: false });
  const pulse = ph.transcriptScrollPulse;
  useEffect(() => {
    if (!pulse || pulse.scrollSource !== PULSE_SOURCE_CONTROL_BAR || !Number.isFinite(pulse.timeSec)) return;
    signal.current.cancelled = true;
    const mine: ScrollSignal = { cancelled: false };
    signal.current = mine;
    let timer = 0;
    const targetFor = (list: HTMLElement, t: number) =>
      wordElementAtTime(list, blocksRef.current, t) ??
      list.querySelector<HTMLElement>(`.proofreader-segment-anchor[${ATTR_BLOCK_INDEX}="${pulseBlockIndex(blocksRef.current, t)}"]`);
    const flash = () => {
      if (mine.cancelled) return;
      const until = Date.now() + FLASH_MS;
      setFlashUntil(until);
      timer = window.setTimeout(() => setFlashUntil(0), Math.max(FLASH_MIN_TIMER_MS, until - Date.now()));
    };
    const go = async () => {
      const list = listRef.current;
      if (mine.cancelled || !list) return;
      const t = pulse.timeSec;
      let target = targetFor(list, t);
      if (!target) return;
      await scrollElementToReserve(target, proofreaderTopReservePx(), SCROLL_DURATION_MS, mine);
      // A block far off screen is drawn as plain text until it comes near: once its editor is
      // there, move on to the word itself.
      if (!target.classList.contains("proofreader-segment-anchor")) return flash();
      target = await waitForFrames(() => (mine.cancelled ? null : wordElementAtTime(list, blocksRef.current, t)), EDITOR_WAIT_FRAMES);
      if (target) await scrollElementToReserve(target, proofreaderTopReservePx(), SCROLL_DURATION_MS, mine);
      flash();
    };
    requestAnimationFrame(() => requestAnimationFrame(() => void go()));
    return () => { window.clearTimeout(timer); };
  }, [pulse?.id, pulse?.timeSec, pulse?.scrollSource]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => { signal.current.cancelled = true; }, []);
  const seekFlashOn = flashUntil > Date.now();

  const cardPlayhead = useMemo(() => ({ currentTime, seek: ph.seek }), [currentTime, ph.seek]);

  // Waveform link.
  const zoom = useRef<ZoomState>({ last: null });
  // Changes when a block's speaker, times or word count change; blocks left as they were keep
  // their object, so only changed blocks are read again.
  const sigs = useRef<string[]>([]);
  const contentVersion = useRef(0);
  const contentSig = useMemo(() => {
    const next = editorBlocks.map(blockContentSig);
    const prev = sigs.current;
    if (next.length !== prev.length || next.some((v, i) => v !== prev[i])) contentVersion.current++;
    sigs.current = next;
    return contentVersion.current;
  }, [editorBlocks]);
  // What a change of the blocks asks of the link: to watch the groups drawn since and to place the
  // waveform window again. The observer itself stays: a new one would report every group afresh.
  const relink = useRef<(() => void) | null>(null);
  useEffect(() => {
    if (!linkWaveformToVisibleTranscript || !(duration > 0)) return;
    const list = listRef.current;
    if (!list) return;
    let raf = 0;
    // The groups the observer last saw in the band; null until its first report. Without an
    // observer every group is measured.
    const observed = typeof IntersectionObserver !== "undefined";
    let inBand: Set<Element> | null = null;
    const evaluate = () => {
      raf = 0;
      const p = phRef.current;
      if ((observed && !inBand) || !(p.duration > 0) || p.isTranscriptWaveformLinkPaused()) return;
      const reserve = proofreaderTopReservePx();
      const bottom = (window.innerHeight || 800) - WAVEFORM_BOTTOM_INSET_PX;
      const rows = visibleBlockElements(list, reserve, bottom, inBand ?? undefined).map((el) => {
        const r = el.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, start: parseFloat(el.dataset.rowStart ?? ""), end: parseFloat(el.dataset.rowEnd ?? "") };
      });
      const win = waveformWindow(rows, reserve, window.innerHeight || 800, WAVEFORM_BOTTOM_INSET_PX, zoom.current);
      if (win) p.setWaveformZoom({ startSec: win.start, durationSec: win.duration }, ORIGIN_TRANSCRIPT_VIEWPORT);
    };
    const schedule = () => {
      if (raf) cancelAnimationFrame(raf);
      raf = requestAnimationFrame(evaluate);
    };
    let io: IntersectionObserver | null = null;
    let watched = new Set<Element>();
    const seen = new Set<Element>();
    // The groups of blocks (far fewer than blocks, each of which the browser would check on every
    // frame), watched as the view draws them: a long transcript is drawn in slices after the link
    // has begun. The observer reports a group once when it starts watching it, then whenever its
    // overlap with the band changes.
    let body: Element | null = null;
    const watchGroups = () => {
      if (!io) return;
      const now = new Set<Element>();
      for (const el of body ? body.children : list.querySelectorAll(`[${ATTR_BLOCK_GROUP}]`)) if (el.hasAttribute(ATTR_BLOCK_GROUP)) now.add(el);
      for (const el of watched)
        if (!now.has(el)) {
          io.unobserve(el);
          seen.delete(el);
        }
      for (const el of now) if (!watched.has(el)) io.observe(el);
      watched = now;
    };
    // The view adds groups (and takes them away) as children of its body: only those changes, not
    // the editors' own, bring the observer new groups.
    let added: MutationObserver | null = null;
    const setup = () => {
      io?.disconnect();
      added?.disconnect();
      io = null;
      added = null;
      inBand = null;
      watched = new Set();
      seen.clear();
      if (typeof IntersectionObserver === "undefined") return;
      // A group that comes in far from the band (as each group drawn later does) changes nothing
      // the window is placed from: no evaluation for it.
      const report = (entries: IntersectionObserverEntry[]) => {
        let moved = inBand === null;
        for (const e of entries) {
          if (e.isIntersecting) {
            seen.add(e.target);
            moved = true;
          } else if (seen.delete(e.target)) moved = true;
        }
        inBand = seen;
        if (moved) schedule();
      };
      io = new IntersectionObserver(report, {
        rootMargin: `-${proofreaderTopReservePx()}px 0px -${WAVEFORM_BOTTOM_INSET_PX}px 0px`,
        threshold: WAVEFORM_THRESHOLDS,
      });
      body = list.querySelector(`[${ATTR_BLOCK_GROUP}]`)?.parentElement ?? null;
      watchGroups();
      if (body && typeof MutationObserver !== "undefined") {
        added = new MutationObserver(watchGroups);
        added.observe(body, { childList: true });
      }
      schedule();
    };
    setup();
    relink.current = () => {
      if (!added) setup();
      else {
        watchGroups();
        schedule();
      }
    };
    window.addEventListener("resize", setup);
    window.addEventListener("scroll", schedule, { capture: true, passive: true });
    window.addEventListener("wheel", schedule, { capture: true, passive: true });
    return () => {
      relink.current = null;
      window.removeEventListener("resize", setup);
      window.removeEventListener("scroll", schedule, { capture: true });
      window.removeEventListener("wheel", schedule, { capture: true });
      if (raf) cancelAnimationFrame(raf);
      io?.disconnect();
      added?.disconnect();
    };
  }, [linkWaveformToVisibleTranscript, duration]);
  useEffect(() => {
    relink.current?.();
  }, [editorBlocks.length, speakerParagraphs.length, contentSig]);

  return (
    <div className="relative" data-transcript-panel="">
      <UnifiedTranscriptView
        editorBlocks={editorBlocks}
        words={words}
        setLocalWords={handWords}
        latestWords={latestList}
        onWordsChange={onWordsChange}
        onTyping={props.onTyping}
        saving={!!props.saving}
        speakerParagraphs={speakerParagraphs}
        currentTime={currentTime}
        listenTrailEnabled={listenTrailEnabled}
        seekFlashOn={seekFlashOn}
        jumpOriginTime={jumpOriginTime}
        onReturnToJumpOrigin={ph.returnToJumpOrigin}
        selection={ph.selection}
        setSelection={ph.setSelection}
        isPlaying={isPlaying}
        play={ph.play}
        pause={ph.pause}
        seek={ph.seek}
        onWordClick={props.onWordClick}
        onSpeakerRenameFromTranscript={props.onSpeakerRenameFromTranscript}
        onSplitAtCursor={onSplitAtCursor}
        onMergeWithNext={onMergeWithNext}
        onEnterSplitAtCaret={onEnterSplitAtCaret}
        playheadChannelHint={props.playheadChannelHint ?? null}
        channelLabels={props.channelLabels ?? null}
        alternatives={props.alternatives}
        onMarkAlternativePrimary={props.onMarkAlternativePrimary}
        onDismissAlternative={props.onDismissAlternative}
        hideSegmentToolbar={props.hideUnifiedParagraphToolbar}
        segmentListRef={listRef}
      />
      <ActiveWordHud words={words} showWordTimings={showWordTimings} playhead={cardPlayhead} />
    </div>
  );
}
