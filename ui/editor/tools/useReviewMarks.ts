// The page's checkpoints and alternative wordings: state, storage through the review save, and the toast.
import { useCallback, useEffect, useRef, useState } from "react";
import type { WordJson } from "../../api/types";
import {
  adoptAlternative,
  alternativeToastText,
  insertCheckpoint,
  parseAlternatives,
  parseCheckpoints,
  serializeCheckpoints,
  type AlternativeTranscription,
  type Checkpoint,
} from "./checkpoints";
import type { TimeRange } from "./playhead";
import { overlapsRange } from "./words";

export const ALT_TOAST_MS = 8000;

export interface ReviewPatch {
  checkpointsJson?: string;
  selectionHistoryJson?: string;
}

export interface ReviewMarksInputs {
  transcriptId: string | null;
  checkpointsJson?: string | null;
  selectionHistoryJson?: string | null;
  saveReview: (patch: ReviewPatch) => Promise<void>;
  getWords: () => WordJson[];
  /** Resolves true when the words were stored. */
  saveWords: (words: WordJson[]) => Promise<boolean>;
}

export interface AltToast {
  id: string;
  text: string;
  range: TimeRange;
}

export function useReviewMarks(inp: ReviewMarksInputs) {
  const [checkpoints, setCheckpointList] = useState<Checkpoint[]>(() => parseCheckpoints(inp.checkpointsJson));
  const [alternatives, setAlternatives] = useState<AlternativeTranscription[]>(() => parseAlternatives(inp.selectionHistoryJson));
  const [toast, setToast] = useState<AltToast | null>(null);
  const [adoptError, setAdoptError] = useState<string | null>(null);
  const latest = useRef({ inp, checkpoints, alternatives });
  latest.current = { inp, checkpoints, alternatives };
  const timer = useRef<number | undefined>(undefined);

  // A different transcript brings its own stored lists.
  useEffect(() => {
    setCheckpointList(parseCheckpoints(latest.current.inp.checkpointsJson));
    setAlternatives(parseAlternatives(latest.current.inp.selectionHistoryJson));
    setToast(null);
  }, [inp.transcriptId]);
  useEffect(() => () => window.clearTimeout(timer.current), []);

  const storeAlternatives = (list: AlternativeTranscription[]) => {
    const { inp } = latest.current;
    if (!inp.transcriptId) return;
    inp.saveReview({ selectionHistoryJson: JSON.stringify(list) }).catch(() => {});
  };

  const setCheckpoints = useCallback((next: Checkpoint[] | ((cur: Checkpoint[]) => Checkpoint[])) => {
    const cur = latest.current.checkpoints;
    const list = typeof next === "function" ? next(cur) : next;
    latest.current.checkpoints = list;
    const { inp } = latest.current;
    if (inp.transcriptId) {
      inp.saveReview({ checkpointsJson: serializeCheckpoints(list) }).catch((e) => console.error("Failed to persist checkpoints", e));
    }
    setCheckpointList(list);
  }, []);

  const addCheckpoint = useCallback((time: number, note?: string) => setCheckpoints((cur) => insertCheckpoint(cur, time, note)), [setCheckpoints]);

  const closeToastFor = (id: string) => setToast((t) => (t && t.id === id ? null : t));

  const addAlternative = useCallback((alt: AlternativeTranscription) => {
    if (!latest.current.inp.transcriptId) return;
    const list = [...latest.current.alternatives, alt];
    latest.current.alternatives = list;
    setAlternatives(list);
    storeAlternatives(list);
    setAdoptError(null);
    setToast({ id: alt.id, text: alternativeToastText(alt), range: alt.range });
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setToast(null), ALT_TOAST_MS);
  }, []);

  const removeAlternative = (id: string) => {
    const list = latest.current.alternatives.filter((a) => a.id !== id);
    latest.current.alternatives = list;
    setAlternatives(list);
    storeAlternatives(list);
  };

  /** Adopts the wording; the alternative is removed only once its words were stored. */
  const markAlternativePrimary = useCallback(async (id: string) => {
    const { inp, alternatives } = latest.current;
    const alt = alternatives.find((a) => a.id === id);
    if (!alt || !inp.transcriptId) return;
    let ok = false;
    try {
      ok = await inp.saveWords(adoptAlternative(inp.getWords(), alt));
    } catch {
      ok = false;
    }
    if (!ok) {
      // The wording stays offered, and so does its message, until a save succeeds.
      window.clearTimeout(timer.current);
      setAdoptError("Save failed");
      return;
    }
    setAdoptError(null);
    removeAlternative(id);
    closeToastFor(id);
  }, []);

  const dismissAlternative = useCallback((id: string) => {
    removeAlternative(id);
    closeToastFor(id);
  }, []);

  const viewAlternative = useCallback((id: string) => {
    const alt = latest.current.alternatives.find((a) => a.id === id);
    if (!alt) return;
    scrollToRange(alt.range);
  }, []);

  return {
    checkpoints,
    setCheckpoints,
    addCheckpoint,
    alternatives,
    addAlternative,
    markAlternativePrimary,
    dismissAlternative,
    viewAlternative,
    toast,
    adoptError,
    closeToast: () => setToast(null),
  };
}

/** Scrolls the first transcript block whose rows overlap the range to the middle of the view. */
export function scrollToRange(range: TimeRange): boolean {
  for (const el of document.querySelectorAll<HTMLElement>("[data-proofreader-block-index]")) {
    const start = Number(el.getAttribute("data-row-start"));
    const end = Number(el.getAttribute("data-row-end"));
    if (Number.isFinite(start) && Number.isFinite(end) && overlapsRange({ start, end }, range)) {
      el.scrollIntoView?.({ block: "center", behavior: "smooth" });
      return true;
    }
  }
  return false;
}
