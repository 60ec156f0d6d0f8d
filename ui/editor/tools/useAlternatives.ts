// The page's alternative wordings: adding one with its notice, adopting, dismissing and viewing it.
import { useCallback, useEffect, useRef, useState } from "react";
import type { WordJson } from "../../api/types";
import { adoptAlternative, alternativeToastText, type AlternativeTranscription } from "./checkpoints";
import type { TimeRange } from "./playhead";
import { overlapsRange } from "./words";

const ALT_TOAST_MS = 8000;

export interface AlternativesInputs {
  transcriptId: string | null;
  /** The page's stored history; entries that are not alternatives are the page's business. */
  alternatives: readonly unknown[];
  setAlternatives: (next: AlternativeTranscription[]) => Promise<unknown>;
  getWords: () => WordJson[];
  /** Rejects when the words could not be stored. */
  saveWords: (words: WordJson[]) => Promise<unknown>;
}

export interface AltToast {
  id: string;
  text: string;
  range: TimeRange;
}

export function useAlternatives(inp: AlternativesInputs) {
  const [toast, setToast] = useState<AltToast | null>(null);
  const [adoptError, setAdoptError] = useState<string | null>(null);
  const latest = useRef({ inp, list: inp.alternatives as AlternativeTranscription[] });
  // Completions that arrive before the page re-renders must see each other's additions.
  if (latest.current.inp.alternatives !== inp.alternatives) latest.current.list = inp.alternatives as AlternativeTranscription[];
  latest.current.inp = inp;
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  useEffect(() => setToast(null), [inp.transcriptId]);

  const store = (list: AlternativeTranscription[]) => {
    latest.current.list = list;
    latest.current.inp.setAlternatives(list).catch(() => {});
  };

  const addAlternative = useCallback((alt: AlternativeTranscription) => {
    if (!latest.current.inp.transcriptId) return;
    store([...latest.current.list, alt]);
    setAdoptError(null);
    setToast({ id: alt.id, text: alternativeToastText(alt), range: alt.range });
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setToast(null), ALT_TOAST_MS);
  }, []);

  const closeToastFor = (id: string) => setToast((t) => (t && t.id === id ? null : t));
  const find = (id: string) => latest.current.list.find((a) => a?.id === id && a.kind === "alt-transcription" && !!a.range);

  /** Adopts the wording; the alternative leaves the list only once its words were stored. */
  const markAlternativePrimary = useCallback(async (id: string) => {
    const alt = find(id);
    const { inp } = latest.current;
    if (!alt || !inp.transcriptId) return;
    try {
      await inp.saveWords(adoptAlternative(inp.getWords(), alt));
    } catch {
      // Kept on offer, with its notice, until a save succeeds.
      window.clearTimeout(timer.current);
      setAdoptError("Save failed");
      return;
    }
    setAdoptError(null);
    store(latest.current.list.filter((a) => a.id !== id));
    closeToastFor(id);
  }, []);

  const dismissAlternative = useCallback((id: string) => {
    if (latest.current.inp.transcriptId) store(latest.current.list.filter((a) => a.id !== id));
    else latest.current.list = latest.current.list.filter((a) => a.id !== id);
    closeToastFor(id);
  }, []);

  const viewAlternative = useCallback((id: string) => {
    const alt = find(id);
    if (alt) scrollToRange(alt.range);
  }, []);

  return {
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
function scrollToRange(range: TimeRange): boolean {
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
