// One speaker block's editor: one paragraph of one text run per word, retimed as the user types
// and committed to the host after 400 ms of quiet, on blur, on pause and when it goes away.
import { useCallback, useEffect, useMemo, useRef, type MutableRefObject } from "react";
import { LexicalComposer } from "@lexical/react/LexicalComposer";
import { useLexicalComposerContext } from "@lexical/react/LexicalComposerContext";
import { ContentEditable } from "@lexical/react/LexicalContentEditable";
import { LexicalErrorBoundary } from "@lexical/react/LexicalErrorBoundary";
import { HistoryPlugin } from "@lexical/react/LexicalHistoryPlugin";
import { PlainTextPlugin } from "@lexical/react/LexicalPlainTextPlugin";
import { $getSelection, $isRangeSelection, $setSelection, type LexicalEditor } from "lexical";
import { BlockEdgeKeysPlugin, BlockNavigationRegistrar, useBlockNavigation } from "./blockNavigation";
import { ATTR_BLOCK_INDEX, ATTR_UNIFIED, COMMIT_IDLE_MS, EDITABLE_CLASS } from "./constants";
import {
  BACKGROUND_TAGS,
  ExternalWordsSyncPlugin,
  PointerFocusPlugin,
  QUIET_TAG,
  SegmentKeysPlugin,
  WordClickPlugin,
  WordDecorationPlugin,
  type DecorationSnapshot,
} from "./plugins";
import { displaySpeakerLabel } from "./speakers";
import {
  $buildParagraphFromWords,
  $caretOffsetInParagraph,
  $ensureParagraphMatchesWords,
  $paragraphBodyText,
  $placeCaretAt,
  $setParagraphText,
} from "./textHelpers";
import { joinWordText, retimeEditedText, tokenizeText, type WordJson } from "./timingDeps";
import type { EnterSplitPayload, TimeSelection, WordClickHandler } from "./types";

export interface ProofreadSegmentProps {
  segmentKey: string;
  words: WordJson[];
  speaker: string;
  rowStart: number;
  rowEnd: number;
  blockIndex: number;
  onWordsChange?: (words: WordJson[]) => void;
  currentTime: number;
  /** When given, read on every decoration tick instead of `currentTime`. */
  currentTimeRef?: { readonly current: number };
  listenTrailEnabled?: boolean;
  seekFlashOn?: boolean;
  selection?: TimeSelection | null;
  jumpOriginTime?: number | null;
  isPlaying: boolean;
  play: (origin: string) => void;
  pause: (origin: string) => void;
  /** Clears the shared time selection (double Space). */
  onClearSelection?: (origin: string) => void;
  onWordClick?: WordClickHandler;
  onEnterSplit?: (payload: EnterSplitPayload) => void;
  doubleSpacePlayPause?: boolean;
  /** Told of each change of the text the user makes (a commit is then on its way). */
  onTyping?: () => void;
}

/**
 * The words a commit reports. Each new word keeps the speaker text it was given from its old word
 * when that text shows as the block's label (so a marked split survives editing); any other
 * speaker text becomes the label.
 */
export function committedWords(text: string, words: readonly WordJson[], speaker: string, polish: boolean): WordJson[] {
  const next = retimeEditedText(text, words, { polish, speakerOverride: words.length ? undefined : speaker });
  return next.map((w) =>
    w.speaker !== undefined && displaySpeakerLabel(w.speaker) === speaker ? w : { ...w, speaker },
  );
}

export function ProofreadSegment(props: ProofreadSegmentProps) {
  const initialConfig = useMemo(
    () => ({
      namespace: `ProofreadSegment-${props.segmentKey}`,
      onError: (e: Error) => console.error(e),
      nodes: [],
      editorState: () => {
        if (props.words.length) $buildParagraphFromWords(props.words);
        else $setParagraphText("");
      },
    }),
    // A new key makes a new editor; the first words only seed it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [props.segmentKey],
  );
  return (
    <LexicalComposer initialConfig={initialConfig}>
      <SegmentBody {...props} />
    </LexicalComposer>
  );
}

function SegmentBody(props: ProofreadSegmentProps) {
  const { words, speaker, blockIndex, onWordsChange, isPlaying } = props;
  const [editor] = useLexicalComposerContext();
  const nav = useBlockNavigation();
  const navRef = useRef(nav);
  navRef.current = nav;

  const isFocusedRef = useRef(false);
  const hasTextSelectionRef = useRef(false);
  const wordsRef = useRef(words);
  const speakerRef = useRef(speaker);
  const onChangeRef = useRef(onWordsChange);
  const onTypingRef = useRef(props.onTyping);
  onTypingRef.current = props.onTyping;
  const isPlayingRef = useRef(isPlaying);
  const displayWordsRef = useRef<WordJson[]>(words);
  const timerRef = useRef<number | null>(null);
  const editorRef = useRef<LexicalEditor>(editor);
  speakerRef.current = speaker;
  onChangeRef.current = onWordsChange;
  isPlayingRef.current = isPlaying;

  // Set by an Enter split: the host's next words replace the text even while focused, since the
  // split has consumed what the editor held.
  const resyncRef = useRef(false);
  const wordsChanged = wordsRef.current !== words;
  if (wordsChanged) {
    wordsRef.current = words;
    if (!isFocusedRef.current || resyncRef.current) displayWordsRef.current = words;
  }

  // The decoration tick reads the inputs fresh each time; the playhead may come through a ref so
  // that the block need not redraw on every frame.
  const propsRef = useRef(props);
  propsRef.current = props;
  const snapshot = useMemo(
    () =>
      ({
        get current(): DecorationSnapshot {
          const p = propsRef.current;
          return {
            displayWords: displayWordsRef.current,
            currentTime: p.currentTimeRef ? p.currentTimeRef.current : p.currentTime,
            listenTrailEnabled: !!p.listenTrailEnabled,
            seekFlashOn: !!p.seekFlashOn,
            hasTextSelection: hasTextSelectionRef.current,
            selection: p.selection ?? null,
            isFocused: isFocusedRef.current,
            isPlaying: p.isPlaying,
            jumpOriginTime: p.jumpOriginTime ?? null,
          };
        },
      }) as MutableRefObject<DecorationSnapshot>,
    [],
  );
  /** Reports the editor's text as the block's words; returns the list reported, or none. */
  const commit = useCallback((): WordJson[] | null => {
    const report = onChangeRef.current;
    if (!report) return null;
    const ed = editorRef.current;
    const text = ed.read(() => $paragraphBodyText());
    const base = wordsRef.current;
    const next = committedWords(text, base, speakerRef.current, true);
    if (next.length === base.length && joinWordText(next) === joinWordText(base)) return null;
    report(next);
    return next;
  }, []);

  const cancelTimer = () => {
    if (timerRef.current !== null) window.clearTimeout(timerRef.current);
    timerRef.current = null;
  };

  const runTimedCommit = useCallback(() => {
    timerRef.current = null;
    // While the audio plays the playhead keeps restyling the paragraph: wait for it to stop.
    if (isPlayingRef.current && isFocusedRef.current) {
      timerRef.current = window.setTimeout(runTimedCommit, COMMIT_IDLE_MS);
      return;
    }
    const ed = editorRef.current;
    ed.update(
      () => {
        const caret = $caretOffsetInParagraph();
        const hadSelection = $isRangeSelection($getSelection());
        if ($ensureParagraphMatchesWords(displayWordsRef.current) && hadSelection) $placeCaretAt(caret);
      },
      { discrete: true, tag: QUIET_TAG },
    );
    commit();
  }, [commit]);

  // Typing: provisional words for the highlighting, and the idle commit.
  useEffect(() => {
    return editor.registerUpdateListener(({ tags, editorState, prevEditorState }) => {
      editorRef.current = editor;
      editorState.read(() => {
        const sel = $getSelection();
        if ($isRangeSelection(sel)) hasTextSelectionRef.current = !sel.isCollapsed();
      });
      if (tags.has(QUIET_TAG) || prevEditorState.isEmpty()) return;
      if (!isFocusedRef.current) return;
      const text = editorState.read(() => $paragraphBodyText());
      // A caret move or click leaves the words' own times alone: only changed text is retimed.
      const base = wordsRef.current;
      const tokens = tokenizeText(text);
      const unchanged = tokens.length === base.length && tokens.every((t, i) => t === base[i].word);
      displayWordsRef.current = unchanged ? base : committedWords(text, base, speakerRef.current, false);
      if (!unchanged) onTypingRef.current?.();
      cancelTimer();
      timerRef.current = window.setTimeout(runTimedCommit, COMMIT_IDLE_MS);
    });
  }, [editor, runTimedCommit]);

  // A pending commit is carried out, not dropped, when playback stops and when the editor goes away.
  useEffect(() => {
    if (!isPlaying && timerRef.current !== null && !isFocusedRef.current) {
      cancelTimer();
      commit();
    }
  }, [isPlaying, commit]);
  useEffect(
    () => () => {
      if (timerRef.current !== null) {
        cancelTimer();
        commit();
      }
    },
    [commit],
  );

  useEffect(() => {
    if (!wordsChanged || !resyncRef.current) return;
    resyncRef.current = false;
    editor.update(
      () => {
        if (words.length) $buildParagraphFromWords(words);
        else $setParagraphText("");
        if ($isRangeSelection($getSelection())) $placeCaretAt(0);
      },
      { discrete: true, tag: QUIET_TAG },
    );
  });

  const onEnterSplit = props.onEnterSplit;
  const enterSplit = useMemo(
    () =>
      onEnterSplit &&
      ((payload: EnterSplitPayload) => {
        cancelTimer();
        resyncRef.current = true;
        onEnterSplit(payload);
      }),
    [onEnterSplit],
  );

  const markFocused = useCallback(() => {
    isFocusedRef.current = true;
    navRef.current?.notifyFocus(blockIndex);
  }, [blockIndex]);

  const onBlur = useCallback(() => {
    isFocusedRef.current = false;
    hasTextSelectionRef.current = false;
    queueMicrotask(() => {
      const inside = document.activeElement?.closest(`[${ATTR_UNIFIED}="true"]`);
      if (!inside) navRef.current?.notifyBlur(blockIndex);
      queueMicrotask(() => {
        if (isFocusedRef.current) return;
        cancelTimer();
        // After a report show exactly the words reported (the host's copy is on its way; the
        // provisional words may lag a key that came with the blur); otherwise the host's latest
        // words, which may have changed while this editor had the focus.
        const shown = commit() ?? wordsRef.current;
        displayWordsRef.current = shown;
        editorRef.current.update(
          () => {
            if (shown.length) $buildParagraphFromWords(shown);
            else $setParagraphText("");
            // The focus is elsewhere now: the rebuilt paragraph must not pull the caret back.
            $setSelection(null);
          },
          { discrete: true, tag: BACKGROUND_TAGS },
        );
        });
    });
  }, [blockIndex, commit]);

  const hasNav = nav !== null;
  return (
    <div
      className="relative"
      data-proofreader-plain-transcript="true"
      {...{ [ATTR_BLOCK_INDEX]: String(blockIndex) }}
      data-row-start={String(props.rowStart)}
      data-row-end={String(props.rowEnd)}
    >
      <PlainTextPlugin
        contentEditable={
          <ContentEditable
            className={`${EDITABLE_CLASS} min-h-[1.5em] whitespace-pre-wrap break-words leading-7 text-[15px] outline-none`}
            onFocus={markFocused}
            onBlur={onBlur}
            spellCheck={false}
          />
        }
        ErrorBoundary={LexicalErrorBoundary}
      />
      <HistoryPlugin />
      <PointerFocusPlugin onPointerFocus={markFocused} />
      <ExternalWordsSyncPlugin words={words} segmentKey={props.segmentKey} isFocusedRef={isFocusedRef} />
      <WordDecorationPlugin decorationRefs={snapshot} />
      <SegmentKeysPlugin
        isFocusedRef={isFocusedRef}
        onEnterSplit={enterSplit}
        doubleSpacePlayPause={props.doubleSpacePlayPause ?? true}
        isPlaying={isPlaying}
        play={props.play}
        pause={props.pause}
        clearSelection={props.onClearSelection}
      />
      <WordClickPlugin
        displayWordsRef={displayWordsRef}
        onWordClick={props.onWordClick}
        blockFirstWordStart={props.rowStart}
        blockIndex={blockIndex}
      />
      <BlockNavigationRegistrar blockIndex={blockIndex} />
      {hasNav && <BlockEdgeKeysPlugin blockIndex={blockIndex} />}
    </div>
  );
}
