// Holds the open transcript's matter details and its AI analysis, and writes both back to the record.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorText } from "../api/bridge";
import { getTranscript, updateTranscriptCaseMetadata, updateTranscriptReviewMetadata } from "../api/transcripts";
import type { TranscriptRecord } from "../api/types";
import { useStore } from "../lib/store";
import { scheduleCloudSync } from "../shell/cloud";
import { SyncStatusStore, type SyncStatus } from "../shell/stores";
import {
  countWords,
  deriveMatterFields,
  hashTranscriptText,
  parseCaseMetadata,
  storedIntel,
  transcriptTextForAnalysis,
  type CaseMetadata,
  type MatterFields,
} from "./caseMetadata";
import { NOT_ENOUGH_TEXT } from "./constants";
import { mergeAnalysisIntoCaseMetadata, runMatterAnalysis, type CallLlm } from "./matterAnalysis";

export type AnalysisPhase = "idle" | "summary" | "saving" | "done" | "error";
type FieldKey = "court" | "judge" | "matter" | "prosecutor" | "defence";

export interface MatterIntelValue {
  open: boolean;
  setOpen: (open: boolean) => void;
  toggle: () => void;
  fields: MatterFields;
  transcript: TranscriptRecord | null;
  analysisPhase: AnalysisPhase;
  analysisError: string | null;
  syncState: SyncStatus;
  runAnalysis: (options?: { force?: boolean }) => Promise<void>;
  setCourt: (v: string) => Promise<void>;
  setJudge: (v: string) => Promise<void>;
  setMatter: (v: string) => Promise<void>;
  setProsecutor: (v: string) => Promise<void>;
  setDefence: (v: string) => Promise<void>;
  applySuggestedCourt: () => Promise<void>;
  applySuggestedJudge: () => Promise<void>;
  applySuggestedMatter: () => Promise<void>;
  applySuggestedProsecutor: () => Promise<void>;
  applySuggestedDefence: () => Promise<void>;
  refreshFromTranscript: () => void;
}

const MatterIntelContext = createContext<MatterIntelValue | null>(null);

export function useMatterIntel(): MatterIntelValue {
  const v = useContext(MatterIntelContext);
  if (!v) throw new Error("useMatterIntel must be used within MatterIntelProvider");
  return v;
}

const kAutoMinUnits = 120;
const kManualMinUnits = 80;
const kSyncDelayMs = 4000;

export function MatterIntelProvider({
  transcript,
  children,
  callLlm,
}: {
  transcript: TranscriptRecord | null;
  children?: ReactNode;
  /** The language-model call; the pipeline's own by default. */
  callLlm?: CallLlm;
}) {
  const [open, setOpen] = useState(false);
  const [meta, setMetaState] = useState<CaseMetadata>(() => parseCaseMetadata(transcript?.caseMetadata));
  const [analysisPhase, setPhase] = useState<AnalysisPhase>("idle");
  const [analysisError, setError] = useState<string | null>(null);
  const syncState = useStore(SyncStatusStore);

  const metaRef = useRef(meta);
  const transcriptRef = useRef(transcript);
  transcriptRef.current = transcript;
  const running = useRef(false);
  // Every finished analysis rewrites the case metadata, which would start the automatic check again;
  // one automatic attempt per text keeps a failing summary from looping while the page is open.
  const autoTried = useRef(new Set<string>());
  const llm = useRef(callLlm);
  llm.current = callLlm;

  const setMeta = useCallback((m: CaseMetadata) => {
    metaRef.current = m;
    setMetaState(m);
  }, []);

  const refreshFromTranscript = useCallback(() => {
    setMeta(parseCaseMetadata(transcriptRef.current?.caseMetadata));
  }, [setMeta]);

  useEffect(() => {
    refreshFromTranscript();
  }, [transcript?.caseMetadata, refreshFromTranscript]);

  const save = useCallback(
    async (next: CaseMetadata, caseTitle?: string | null) => {
      const id = transcriptRef.current?.id;
      if (!id) return;
      setMeta(next);
      await updateTranscriptCaseMetadata(id, next);
      if (caseTitle !== undefined) {
        // The other review fields come from a fresh read, so newer notes, checkpoints or alternatives
        // saved by the editor since this page loaded are written back as they are now.
        const fresh = (await getTranscript(id)) ?? transcriptRef.current;
        const f = (fresh ?? {}) as Record<string, unknown>;
        const pick = <T,>(k: string) => (f[k] ?? null) as T | null;
        await updateTranscriptReviewMetadata(id, {
          caseTitle: caseTitle === "" ? null : caseTitle,
          scheduledStartAt: pick<string>("scheduledStartAt"),
          reviewerStatus: pick<string>("reviewerStatus"),
          progressPercent: pick<number>("progressPercent"),
          notesJson: pick<string>("notesJson"),
          selectionHistoryJson: pick<string>("selectionHistoryJson"),
          checkpointsJson: pick<string>("checkpointsJson"),
        });
      }
      scheduleCloudSync({ debounceMs: kSyncDelayMs, force: true });
    },
    [setMeta],
  );

  const runAnalysis = useCallback(
    async (options: { force?: boolean } = {}) => {
      const t = transcriptRef.current;
      if (!t?.id || running.current) return;
      const text = transcriptTextForAnalysis(t);
      if (text.length < kManualMinUnits) {
        setError(NOT_ENOUGH_TEXT);
        return;
      }
      const wordCount = countWords(text);
      const hash = hashTranscriptText(text);
      const stored = storedIntel(metaRef.current);
      if (
        !options.force &&
        stored?.sourceTextHash === hash &&
        typeof stored.summary === "string" &&
        stored.summary.trim() !== "" &&
        Array.isArray(stored.names) &&
        stored.names.length > 0
      ) {
        return;
      }
      running.current = true;
      try {
        setError(null);
        setPhase("summary");
        const intel = await runMatterAnalysis({ text, transcriptId: t.id, wordCount, hash }, llm.current);
        const hasTitle = typeof transcriptRef.current?.caseTitle === "string" && transcriptRef.current.caseTitle.trim() !== "";
        const { meta: next, caseTitle } = mergeAnalysisIntoCaseMetadata(metaRef.current, intel, hasTitle);
        setPhase("saving");
        // The stored case metadata is the text just written, so the page keeps what it wrote instead
        // of reading the whole record (all its words) back for that one field.
        await save(next, caseTitle ?? undefined);
        setPhase("done");
      } catch (e) {
        setPhase("error");
        setError(errorText(e));
      } finally {
        running.current = false;
      }
    },
    [save, setMeta],
  );

  useEffect(() => {
    const text = transcriptTextForAnalysis(transcript);
    if (!transcript?.id || text.length < kAutoMinUnits) return;
    const hash = hashTranscriptText(text);
    const stored = storedIntel(meta);
    if (stored?.sourceTextHash === hash && typeof stored.summary === "string" && stored.summary.trim() !== "") return;
    if (autoTried.current.has(hash)) return;
    autoTried.current.add(hash);
    void runAnalysis();
  }, [transcript, meta, runAnalysis]);

  const setField = useCallback(
    async (key: FieldKey, value: string) => {
      const next: CaseMetadata = { ...metaRef.current };
      const v = value.trim();
      if (v !== "") next[key] = v;
      else delete next[key];
      try {
        await save(next, key === "matter" ? v : undefined);
      } catch (e) {
        setPhase("error");
        setError(errorText(e));
      }
    },
    [save],
  );

  const fields = useMemo(() => deriveMatterFields(transcript, meta), [transcript, meta]);

  const value = useMemo<MatterIntelValue>(() => {
    const suggestion = (key: FieldKey) => {
      const ai = storedIntel(metaRef.current);
      const s = ai?.[`${key}Suggested` as const];
      return typeof s === "string" && s.trim() !== "" ? s : null;
    };
    const applySuggested = (key: FieldKey) => async () => {
      const s = suggestion(key);
      if (s !== null) await setField(key, s);
    };
    return {
      open,
      setOpen,
      toggle: () => setOpen((o) => !o),
      fields,
      transcript,
      analysisPhase,
      analysisError,
      syncState,
      runAnalysis,
      setCourt: (v) => setField("court", v),
      setJudge: (v) => setField("judge", v),
      setMatter: (v) => setField("matter", v),
      setProsecutor: (v) => setField("prosecutor", v),
      setDefence: (v) => setField("defence", v),
      applySuggestedCourt: applySuggested("court"),
      applySuggestedJudge: applySuggested("judge"),
      applySuggestedMatter: applySuggested("matter"),
      applySuggestedProsecutor: applySuggested("prosecutor"),
      applySuggestedDefence: applySuggested("defence"),
      refreshFromTranscript,
    };
  }, [open, fields, transcript, analysisPhase, analysisError, syncState, runAnalysis, setField, refreshFromTranscript]);

  return <MatterIntelContext.Provider value={value}>{children}</MatterIntelContext.Provider>;
}
