// The transcript record of the proofreader page: its load, re-reads while the pipeline works on it, and
// the words derived from it (which the page's saves then own).
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from "react";
import { getAudioChunks } from "../../api/audio";
import { getUserSettings } from "../../api/settings";
import { getTranscript } from "../../api/transcripts";
import { browserSampleTranscript } from "../../library/browserSample";
import { logTranscriptArtifacts } from "./audioSources";
import { exportTemplateFromSettings, type ExportTemplate } from "./exports";
import { ReviewWriter, ownedFromRecord, type OwnedReview } from "./review";
import { LOAD_FAILED, LOG_TAG, NOT_FOUND } from "./texts";
import { originMatchKey } from "./timingAdapter";
import type { AudioChunkRecord, ChannelConfigRow, PageWord, TranscriptRecord } from "./types";
import { normalizeWordTimes, parseJsonField, wordsFromRawJson } from "./words";

const POLL_MS = 2000;

export const isFinal = (status: unknown) => {
  const s = String(status ?? "").toUpperCase();
  return s === "COMPLETED" || s === "ERROR";
};

export function parseChannelConfig(record: TranscriptRecord | null): ChannelConfigRow[] {
  const list = parseJsonField(record?.channelConfig);
  if (!Array.isArray(list)) return [];
  return list
    .filter((r) => r && typeof r === "object" && typeof (r as ChannelConfigRow).index === "number")
    .map((r) => {
      const row = r as Partial<ChannelConfigRow>;
      return {
        index: row.index as number,
        label: typeof row.label === "string" ? row.label : "",
        path: typeof row.path === "string" ? row.path : "",
        enabled: row.enabled !== false,
        volume: typeof row.volume === "number" ? row.volume : 1,
      };
    });
}

/** Local heard marks carried onto freshly read words with the same text and times. */
function carryHeardMarks(fresh: PageWord[], local: PageWord[]): PageWord[] {
  const marks = new Map<string, PageWord[]>();
  for (const w of local) {
    if (!w.confirmed) continue;
    const k = originMatchKey(w);
    marks.set(k, [...(marks.get(k) ?? []), w]);
  }
  if (marks.size === 0) return fresh;
  return fresh.map((w) => {
    const m = marks.get(originMatchKey(w))?.shift();
    return m && !w.confirmed ? { ...w, confirmed: true, confirmedAt: m.confirmedAt, confirmedAs: m.confirmedAs } : w;
  });
}

/** The page's words with the lists they are compared against: those last stored and their text. */
export function useWordState() {
  const [words, setWordsState] = useState<PageWord[]>([]);
  const wordsRef = useRef<PageWord[]>([]);
  const lastSavedRef = useRef<PageWord[]>([]);
  const storedRawRef = useRef<string | null | undefined>(undefined);
  const dirtyRef = useRef(false);
  const setWords = useCallback((next: PageWord[]) => {
    wordsRef.current = next;
    setWordsState(next);
  }, []);
  return { words, setWords, wordsRef, lastSavedRef, storedRawRef, dirtyRef };
}
export type WordState = ReturnType<typeof useWordState>;

/** Handed the values the page's other parts own, when a record has been loaded. */
export type OnLoaded = (record: TranscriptRecord, owned: OwnedReview) => void;

export function usePageRecord(id: string, isSample: boolean, ws: WordState, onLoaded: MutableRefObject<OnLoaded>) {
  const { setWords, wordsRef, lastSavedRef, storedRawRef, dirtyRef } = ws;
  const [record, setRecord] = useState<TranscriptRecord | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [audioChunks, setAudioChunks] = useState<AudioChunkRecord[]>([]);
  const [template, setTemplate] = useState<ExportTemplate>(() => exportTemplateFromSettings(null));
  const alive = useRef(true);
  const recordRef = useRef<TranscriptRecord | null>(null);
  const reviewRef = useRef<ReviewWriter | null>(null);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Replaces the record. Words are derived again only when the stored words differ from those last
  // derived or saved, so a poll never throws away heard marks the user has not saved yet.
  const applyRecord = useCallback(
    (next: TranscriptRecord, first: boolean) => {
      recordRef.current = next;
      setRecord(next);
      const raw = typeof next.rawJson === "string" ? next.rawJson : null;
      if (raw === storedRawRef.current) return;
      storedRawRef.current = raw;
      const fresh = normalizeWordTimes(wordsFromRawJson(raw));
      if (!first && JSON.stringify(fresh) === JSON.stringify(lastSavedRef.current)) return;
      lastSavedRef.current = fresh;
      setWords(dirtyRef.current ? carryHeardMarks(fresh, wordsRef.current) : fresh);
    },
    [setWords, wordsRef, lastSavedRef, storedRawRef, dirtyRef],
  );

  const readLatest = useCallback(async () => (isSample ? recordRef.current : await getTranscript(id)), [id, isSample]);

  // Load, and the parallel reads of chunks and export settings.
  useEffect(() => {
    let cancelled = false;
    (async () => {
      setLoading(true);
      setLoadError(null);
      try {
        const rec = isSample ? browserSampleTranscript() : await getTranscript(id);
        if (cancelled) return;
        if (!rec) setLoadError(NOT_FOUND);
        else {
          applyRecord(rec, true);
          const owned = ownedFromRecord(rec);
          onLoaded.current(rec, owned);
          reviewRef.current = isSample
            ? null
            : new ReviewWriter({ id, readLatest, pageRecord: () => recordRef.current }, owned);
        }
      } catch (e) {
        if (cancelled) return;
        console.error(`${LOG_TAG} ${LOAD_FAILED}`, e);
        setLoadError(LOAD_FAILED);
      } finally {
        if (!cancelled) setLoading(false);
      }
    })();
    if (!isSample) {
      getAudioChunks(id)
        .then((rows) => !cancelled && setAudioChunks(rows))
        .catch(() => !cancelled && setAudioChunks([]));
      getUserSettings()
        .then((s) => !cancelled && setTemplate(exportTemplateFromSettings(s)))
        .catch(() => !cancelled && setTemplate(exportTemplateFromSettings(null)));
    }
    return () => {
      cancelled = true;
      reviewRef.current?.close();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id, isSample, applyRecord, readLatest]);

  // Re-read until the pipeline is done with the record.
  const status = record?.status;
  useEffect(() => {
    if (isSample || !record || isFinal(status)) return;
    const timer = setInterval(() => {
      getTranscript(id)
        .then((rec) => {
          if (rec && alive.current) applyRecord(rec, false);
        })
        .catch(() => {});
    }, POLL_MS);
    return () => clearInterval(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id, isSample, status, record !== null, applyRecord]);

  // What the record lacks for proofreading, told on the console whenever the fields it looks at change.
  useEffect(() => {
    if (recordRef.current) logTranscriptArtifacts(recordRef.current);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [
    record?.id,
    record?.fileUrl,
    record?.channelFiles,
    record?.rawJson,
    record?.fullText,
    record?.renderedText,
    record?.status,
    record?.wordCountInitial,
    record?.wordCountFinal,
  ]);

  // The record object changed (load, poll, re-read): the autosave checks the owned values 800 ms later.
  useEffect(() => {
    if (record) reviewRef.current?.scheduleAutosave();
  }, [record]);

  return { record, loading, loadError, audioChunks, template, alive, recordRef, reviewRef, applyRecord, readLatest };
}
export type PageRecord = ReturnType<typeof usePageRecord>;
