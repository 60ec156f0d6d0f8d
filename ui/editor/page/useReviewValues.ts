// The review values the page owns (checkpoints, alternatives, notes, scheduled start, saved
// selections): each change is written through the page's review writer.
import { useCallback, useMemo, useRef, useState } from "react";
import { newCheckpointId } from "../../audio/listenOnly";
import { selectionsFromRecord, type OwnedReview } from "./review";
import { LOG_TAG } from "./texts";
import type { AlternativeTranscription, Checkpoint } from "./types";
import type { PageRecord } from "./usePageRecord";

export function useReviewValues(page: PageRecord) {
  const { record, reviewRef } = page;
  const [checkpoints, setCheckpointsState] = useState<Checkpoint[]>([]);
  const [alternatives, setAlternativesState] = useState<AlternativeTranscription[]>([]);
  const [droppedSelections, setDroppedSelections] = useState<ReadonlySet<string>>(() => new Set());
  const [notes, setNotesState] = useState("");
  const [scheduledStartAt, setScheduledStartState] = useState<string | null>(null);

  /** The values of a freshly loaded record. */
  const adopt = useCallback((owned: OwnedReview) => {
    setNotesState(owned.notes);
    setCheckpointsState(owned.checkpoints);
    setAlternativesState(owned.alternatives);
    setScheduledStartState(owned.scheduledStartAt);
  }, []);

  const writeReview = useCallback((patch: Partial<OwnedReview>, failureLog?: string) => {
    const w = reviewRef.current;
    return w ? w.writeNow(patch, failureLog) : Promise.resolve(true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const setCheckpoints = useCallback(
    (next: Checkpoint[]) => {
      setCheckpointsState(next);
      void writeReview({ checkpoints: next }, `${LOG_TAG} Failed to persist checkpoints`);
    },
    [writeReview],
  );
  const checkpointsRef = useRef(checkpoints);
  checkpointsRef.current = checkpoints;
  const addCheckpoint = useCallback(
    (time: number, note?: string) => {
      const cp: Checkpoint = { id: newCheckpointId(), time: Math.max(0, time) };
      if (note !== undefined) cp.note = note;
      setCheckpoints([...checkpointsRef.current, cp].sort((a, b) => a.time - b.time));
      return cp;
    },
    [setCheckpoints],
  );
  const setAlternatives = useCallback(
    (next: AlternativeTranscription[]) => {
      setAlternativesState(next);
      return writeReview({ alternatives: next });
    },
    [writeReview],
  );
  const setScheduledStart = useCallback(
    (iso: string | null) => {
      setScheduledStartState(iso);
      void writeReview({ scheduledStartAt: iso }, `${LOG_TAG} Failed to persist scheduledStartAt`);
    },
    [writeReview],
  );
  // Saved selections come from the stored history (other screens add them); a deletion here is written
  // at once and stays out of the list across re-reads.
  const selections = useMemo(
    () => selectionsFromRecord(record).filter((s) => !droppedSelections.has(s.id)),
    [record, droppedSelections],
  );
  const selectionsRef = useRef(selections);
  selectionsRef.current = selections;
  const setSelections = useCallback((next: unknown[]) => {
    const keep = new Set(next.map((s) => (s as { id?: unknown })?.id));
    const gone = selectionsRef.current.filter((s) => !keep.has(s.id)).map((s) => s.id);
    if (gone.length === 0) return;
    setDroppedSelections((d) => new Set([...d, ...gone]));
    void reviewRef.current?.dropSelections(gone, `${LOG_TAG} Failed to persist selection history`);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const setNotes = useCallback((text: string) => {
    setNotesState(text);
    reviewRef.current?.update({ notes: text });
    reviewRef.current?.scheduleAutosave();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return {
    adopt,
    checkpoints,
    alternatives,
    selections,
    setSelections,
    notes,
    scheduledStartAt,
    setCheckpoints,
    addCheckpoint,
    setAlternatives,
    setScheduledStart,
    setNotes,
  };
}
