// The page's saves of its words: the user's (paced, with the players held), the quiet ones on pause,
// hide and leave, and the direct writes of renames.
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from "react";
import { updateTranscriptData } from "../../api/transcripts";
import { onBeforeClose } from "../../lib/beforeClose";
import { nextPaintWithin, nextTask } from "../../lib/nextPaint";
import { stringifyListPaced, type Pace } from "../../lib/pacedJson";
import { runStepsPaced } from "../../lib/steps";
import { COMMIT_IDLE_MS } from "../view/constants";
import { HOLD_MAX_MS } from "../view/editorBudget";
import { mixChunks } from "./audioSources";
import { LOG_TAG } from "./texts";
import { mergeTokenOrigins, mergeTokenOriginsSteps } from "./timingAdapter";
import type { AudioChunkRecord, PageWord, SaveStatus } from "./types";
import { joinWordText, joinWordTextSteps, keepUnchangedWords, keepUnchangedWordsSteps, normalizeWordTimes, normalizeWordTimesSteps, saveAroundEdit, saveAroundEditSteps } from "./words";
import { noteEdit, quietOf, WriteQueue, type EditRun } from "./writeQueue";
import type { PageRecord, WordState } from "./usePageRecord";

/** An edit this long after the last one no longer holds the players back: its idle commit has come. */
const TYPING_GAP_MS = COMMIT_IDLE_MS + 100;
/** How long a save's first step waits for the page to draw its commit (a hidden page draws nothing). */
const FIRST_STEP_WAIT_MS = 100;
/** Rounds of writes the window's close waits for at most (the window gives up after its own wait anyway). */
const CLOSE_ROUNDS = 5;

/**
 * The words as a save stores them: repaired against the last save, origins carried over, and every
 * record that came out as it was kept as that very object. Paced, a pass or two per task, so that a
 * long transcript's first save, which runs them cold, does not hold the page either.
 */
async function repairAll(list: PageWord[], reference: PageWord[], pace: Pace | undefined): Promise<PageWord[]> {
  if (!pace) return keepUnchangedWords(list, mergeTokenOrigins(reference, normalizeWordTimes(list, reference)));
  const normalised = await runStepsPaced(normalizeWordTimesSteps(list, reference), pace);
  await pace();
  const origins = await runStepsPaced(mergeTokenOriginsSteps(reference, normalised), pace);
  await pace();
  return runStepsPaced(keepUnchangedWordsSteps(list, origins), pace);
}

/**
 * The players start (each media element's set-up holds the page for tens of milliseconds, the
 * header's with it) once no save of the words is under way and no paragraph is being typed in
 * (its commit and save would follow), for HOLD_MAX_MS at most: on a page still opening, a long
 * transcript's first save would otherwise run among them.
 */
export function useSaveGate() {
  const queue = useRef(new WriteQueue()).current;
  const edits = useRef<EditRun>({ since: 0, last: -Infinity });
  const noteTyping = useCallback(() => noteEdit(edits.current, TYPING_GAP_MS), []);
  const afterSaves = useCallback(() => quietOf(queue, edits.current, TYPING_GAP_MS, HOLD_MAX_MS), [queue]);
  return { queue, noteTyping, afterSaves };
}

/** What a save of the user's does to the playing element: pauses it and keeps the place to resume from. */
export interface SavePlayer {
  audioElement: HTMLAudioElement | null;
  audioChunks: AudioChunkRecord[];
  chunkIndexRef: { readonly current: number };
  resumeRef: MutableRefObject<number | null>;
  pausePlayhead: MutableRefObject<(() => void) | null>;
}

export function usePageWords(id: string, isSample: boolean, ws: WordState, page: PageRecord, queue: WriteQueue, player: SavePlayer) {
  const { setWords, wordsRef, lastSavedRef, storedRawRef, dirtyRef } = ws;
  const { alive, recordRef, reviewRef } = page;
  const { audioElement, audioChunks, chunkIndexRef, resumeRef, pausePlayhead } = player;
  const [saveStatus, setSaveStatus] = useState<SaveStatus>("idle");
  const [lastSavedAt, setLastSavedAt] = useState<Date | null>(null);

  const saveWordsImpl = useCallback(
    async (list: PageWord[], quiet: boolean) => {
      setSaveStatus("saving");
      const el = audioElement;
      if (!quiet && el) {
        const chunks = mixChunks(audioChunks);
        resumeRef.current = el.currentTime + (chunks[chunkIndexRef.current]?.globalStartSec ?? 0);
        el.pause();
        pausePlayhead.current?.();
      }
      // The page's words are the committed ones at once: whatever the page derives next (heard
      // marks, a quiet save) starts from them. The save's long steps (repair, origins, the stored
      // text, the hand-over) run in a job of their own; a save the user made lets the page run
      // between those steps, a quiet one (pause, page hide, leaving) goes straight through.
      setWords(list);
      dirtyRef.current = false;
      const pace = quiet ? undefined : nextTask;
      try {
        await queue.push(async () => {
          // The first step waits for the page to draw the commit: the engine may run a timer
          // before the render the commit asked for, and the first steps would then hold the page
          // together with that render.
          if (pace) await nextPaintWithin(FIRST_STEP_WAIT_MS);
          // A block's edit of the stored list is repaired around the place it changed when the
          // words away from it cannot change (saveAroundEdit); otherwise the whole list is. Most
          // often the very list handed in: the page then has nothing to draw again.
          const around = pace ? await runStepsPaced(saveAroundEditSteps(list, lastSavedRef.current), pace) : saveAroundEdit(list, lastSavedRef.current);
          const merged = around ?? (await repairAll(list, lastSavedRef.current, pace));
          // Unless the page moved on meanwhile, it shows the words as they are stored.
          if (wordsRef.current === list) setWords(merged);
          const raw = pace ? await stringifyListPaced(merged, pace) : JSON.stringify(merged);
          const text = pace ? await runStepsPaced(joinWordTextSteps(merged), pace) : joinWordText(merged);
          if (!isSample) await updateTranscriptData(id, text, raw, text, { pace });
          lastSavedRef.current = merged;
          storedRawRef.current = raw;
        });
        if (!alive.current) return;
        if (queue.idle) {
          setSaveStatus("saved");
          setLastSavedAt(new Date());
        }
      } catch (e) {
        console.error(`${LOG_TAG} Failed to save words`, e);
        if (alive.current) setSaveStatus("error");
        // Callers that act on a stored list (adopting a wording, a conversion) must learn of the loss.
        throw e;
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [audioElement, audioChunks, id, isSample, queue, setWords],
  );
  const saveWords = useCallback((list: PageWord[]) => saveWordsImpl(list, false), [saveWordsImpl]);

  const writeWordsDirect = useCallback(
    async (list: PageWord[], failureLog: string) => {
      setWords(list);
      const raw = JSON.stringify(list);
      const text = joinWordText(list);
      try {
        await queue.push(async () => {
          if (!isSample) await updateTranscriptData(id, text, raw, text);
          storedRawRef.current = raw;
        });
      } catch (e) {
        console.error(`${LOG_TAG} ${failureLog}`, e);
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [id, isSample, queue, setWords],
  );

  const setLocalWords = useCallback(
    (list: PageWord[]) => {
      dirtyRef.current = true;
      setWords(list);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [setWords],
  );

  // Unsaved local marks are stored quietly (playback keeps going) when the user pauses, hides the
  // page, or leaves this transcript.
  const flushQuietly = useCallback(() => {
    if (dirtyRef.current && recordRef.current) saveWordsImpl(wordsRef.current, true).catch(() => {});
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [saveWordsImpl]);
  const flushRef = useRef(flushQuietly);
  flushRef.current = flushQuietly;
  useEffect(() => {
    const onHide = () => {
      if (document.visibilityState !== "hidden") return;
      flushRef.current();
      reviewRef.current?.flushPending();
    };
    const onPageHide = () => {
      flushRef.current();
      reviewRef.current?.flushPending();
    };
    document.addEventListener("visibilitychange", onHide);
    window.addEventListener("pagehide", onPageHide);
    // Closing the desktop window waits for this: the pending words and notes go out and are stored,
    // and so do changes made while those writes ran (the window stays open until the page answers),
    // until a round ends with nothing new.
    const unregister = onBeforeClose(async () => {
      for (let round = 0; round < CLOSE_ROUNDS; round++) {
        const words = wordsRef.current;
        flushRef.current();
        const review = reviewRef.current;
        review?.flushPending();
        await Promise.all([queue.whenIdle(), review?.settled()]);
        const wordsChanged = dirtyRef.current && wordsRef.current !== words;
        if (!wordsChanged && !reviewRef.current?.pending) break;
      }
    });
    return () => {
      unregister();
      document.removeEventListener("visibilitychange", onHide);
      window.removeEventListener("pagehide", onPageHide);
      flushRef.current();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [queue]);
  useEffect(() => {
    if (!audioElement) return;
    const onPause = () => flushRef.current();
    audioElement.addEventListener("pause", onPause);
    return () => audioElement.removeEventListener("pause", onPause);
  }, [audioElement]);

  return { saveStatus, lastSavedAt, saveWords, writeWordsDirect, setLocalWords };
}
