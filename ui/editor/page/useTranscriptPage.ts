// The proofreader page's state for one transcript: loading, re-reading, the words and their saves,
// review values, channel rows, audio address and peaks. One instance per open transcript id.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../api/bridge";
import { ensureTrmPlaybackAssets, getAudioChunks } from "../../api/audio";
import {
  computeAndSaveAllChannelPeaks,
  computeAndSaveWaveformPeaks,
  computeStitchedWaveformPeaksForMixChunks,
  getWaveformPeaks,
  saveWaveformPeaks,
} from "../../api/peaks";
import { getUserSettings } from "../../api/settings";
import { getTranscript, updateTranscriptChannelConfig, updateTranscriptData } from "../../api/transcripts";
import { filePathToUrl, fileServerProblem } from "../../audio/audioUrl";
import { nextPaintWithin, nextTask } from "../../lib/nextPaint";
import { HOLD_MAX_MS } from "../view/editorBudget";
import { COMMIT_IDLE_MS } from "../view/constants";
import { stringifyListPaced } from "../../lib/pacedJson";
import type { CompositeWaveformDebug } from "../../audio/headerLogic";
import { getPlayableAudioUrl } from "../../audio/playableAudio";
import {
  channelFilesView,
  channelPathsSignature,
  channelPeaksKey,
  chunkTotalDuration,
  durationFits,
  isMultiChannel,
  logTranscriptArtifacts,
  mixChunkSignature,
  mixChunks,
  mixPeaksKey,
  overallDuration,
  peaksValid,
  pickDecodableAudioPath,
  sessionGet,
  sessionSet,
  toPagePeaks,
} from "./audioSources";
import {
  browserSampleAudioUrl,
  browserSampleMixPeaks,
  browserSampleTranscript,
  isBrowserSampleId,
} from "../../library/browserSample";
import { exportTemplateFromSettings, type ExportTemplate } from "./exports";
import { ReviewWriter, ownedFromRecord, selectionsFromRecord, type OwnedReview } from "./review";
import {
  AUDIO_LOAD_ERROR,
  AUDIO_RETRY_ERROR,
  LOAD_FAILED,
  LOG_TAG,
  NOT_FOUND,
  SAVING_LINE,
  WAVEFORM_UNAVAILABLE,
} from "./texts";
import { runStepsPaced } from "../../lib/steps";
import { onBeforeClose } from "../../lib/beforeClose";
import { newCheckpointId } from "../../audio/listenOnly";
import { mergeTokenOrigins, mergeTokenOriginsSteps, originMatchKey } from "./timingAdapter";
import type {
  AlternativeTranscription,
  AudioChunkRecord,
  ChannelConfigRow,
  Checkpoint,
  PagePeaks,
  PageWord,
  SaveStatus,
  TranscriptRecord,
  VolumeReport,
} from "./types";
import {
  buildSpeakerParagraphs,
  keepUnchangedWords,
  normalizeWordTimes,
  normalizeWordTimesSteps,
  parseJsonField,
  speakerLabelForWord,
  wordsFromRawJson,
} from "./words";
import { noteEdit, quietOf, WriteQueue, type EditRun } from "./writeQueue";
import { autoNameChannels, propagateChannelLabels, renameSpeaker, type RenameRequest } from "../tools/pageActions";
import { dominantSpeakerByChannel } from "../timing/channelNaming";
import type { VolumeOffer } from "./ProofreaderContext";

const POLL_MS = 2000;
const CHANNEL_CONFIG_MS = 400;
const VOLUME_HINT_MS = 7000;
/** An edit this long after the last one no longer holds the players back: its idle commit has come. */
const TYPING_GAP_MS = COMMIT_IDLE_MS + 100;
/** How long a save's first step waits for the page to draw its commit (a hidden page draws nothing). */
const FIRST_STEP_WAIT_MS = 100;

const isFinal = (status: unknown) => {
  const s = String(status ?? "").toUpperCase();
  return s === "COMPLETED" || s === "ERROR";
};

function parseChannelConfig(record: TranscriptRecord | null): ChannelConfigRow[] {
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

const joinText = (words: PageWord[]) => words.map((w) => w.word).join(" ");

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

export function useTranscriptPage(id: string) {
  const isSample = isBrowserSampleId(id);
  const [record, setRecord] = useState<TranscriptRecord | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [words, setWordsState] = useState<PageWord[]>([]);
  const [checkpoints, setCheckpointsState] = useState<Checkpoint[]>([]);
  const [alternatives, setAlternativesState] = useState<AlternativeTranscription[]>([]);
  const [droppedSelections, setDroppedSelections] = useState<ReadonlySet<string>>(() => new Set());
  const [waveformSnapshot, setWaveformSnapshot] = useState<CompositeWaveformDebug | null>(null);
  const [notes, setNotesState] = useState("");
  const [scheduledStartAt, setScheduledStartState] = useState<string | null>(null);
  const [playbackRate, setPlaybackRate] = useState(1);
  const [channelConfig, setChannelConfig] = useState<ChannelConfigRow[]>([]);
  const [audioChunks, setAudioChunks] = useState<AudioChunkRecord[]>([]);
  const [audioSrc, setAudioSrc] = useState<string | null>(null);
  const [audioError, setAudioError] = useState<string | null>(null);
  const [peaks, setPeaks] = useState<PagePeaks | null>(null);
  const [waveformError, setWaveformError] = useState<string | null>(null);
  const [waveRetry, setWaveRetry] = useState(0);
  const [chunkIndex, setChunkIndex] = useState(0);
  const [saveStatus, setSaveStatus] = useState<SaveStatus>("idle");
  const [lastSavedAt, setLastSavedAt] = useState<Date | null>(null);
  const [template, setTemplate] = useState<ExportTemplate>(() => exportTemplateFromSettings(null));
  const [promptAfterVolume, setPromptAfterVolume] = useState(true);
  const [volumeOffer, setVolumeOffer] = useState<VolumeOffer | null>(null);
  const [audioElement, setAudioElement] = useState<HTMLAudioElement | null>(null);
  // The audio address and the waveform peaks are asked for only once the page has its first
  // paragraph editor drawn (startMedia): a media element's start and the peaks' commands and
  // redraws would otherwise hold up the words the user opened the page for.
  const [mediaReady, setMediaReady] = useState(false);
  const startMedia = useCallback(() => setMediaReady(true), []);

  const alive = useRef(true);
  const recordRef = useRef<TranscriptRecord | null>(null);
  const wordsRef = useRef<PageWord[]>([]);
  const lastSavedRef = useRef<PageWord[]>([]);
  const storedRawRef = useRef<string | null | undefined>(undefined);
  const dirtyRef = useRef(false);
  const queue = useRef(new WriteQueue()).current;
  const resumeRef = useRef<number | null>(null);
  const pendingVolume = useRef<VolumeReport | null>(null);
  const reviewRef = useRef<ReviewWriter | null>(null);
  // Set by the page view: pauses the shared playhead too, so the header does not start the element again.
  const pausePlayhead = useRef<(() => void) | null>(null);
  const chunkIndexRef = useRef(0);
  chunkIndexRef.current = chunkIndex;

  // The players start (each media element's set-up holds the page for tens of milliseconds, the
  // header's with it) once no save of the words is under way and no paragraph is being typed in
  // (its commit and save would follow), for HOLD_MAX_MS at most: on a page still opening, a long
  // transcript's first save would otherwise run among them.
  const edits = useRef<EditRun>({ since: 0, last: -Infinity });
  const noteTyping = useCallback(() => noteEdit(edits.current, TYPING_GAP_MS), []);
  const afterSaves = useCallback(() => quietOf(queue, edits.current, TYPING_GAP_MS, HOLD_MAX_MS), [queue]);

  const setWords = useCallback((next: PageWord[]) => {
    wordsRef.current = next;
    setWordsState(next);
  }, []);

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
    [setWords],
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
          setNotesState(owned.notes);
          setCheckpointsState(owned.checkpoints);
          setAlternativesState(owned.alternatives);
          setScheduledStartState(owned.scheduledStartAt);
          setChannelConfig(parseChannelConfig(rec));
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

  // ---- words ----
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
          // The repair and the carrying of origins each go through every word several times: a
          // pass or two per task, so that a long transcript's first save, which runs them cold,
          // does not hold the page either. The first waits for the page to draw the commit: the
          // engine may run a timer before the render the commit asked for, and the first steps
          // would then hold the page together with that render.
          if (pace) await nextPaintWithin(FIRST_STEP_WAIT_MS);
          const normalised = pace
            ? await runStepsPaced(normalizeWordTimesSteps(list, lastSavedRef.current), pace)
            : normalizeWordTimes(list, lastSavedRef.current);
          if (pace) await pace();
          const origins = pace
            ? await runStepsPaced(mergeTokenOriginsSteps(lastSavedRef.current, normalised), pace)
            : mergeTokenOrigins(lastSavedRef.current, normalised);
          if (pace) await pace();
          // Most often the very list handed in: the page then has nothing to draw again.
          const merged = keepUnchangedWords(list, origins);
          // Unless the page moved on meanwhile, it shows the words as they are stored.
          if (wordsRef.current === list) setWords(merged);
          const raw = pace ? await stringifyListPaced(merged, pace) : JSON.stringify(merged);
          const text = joinText(merged);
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
    [audioElement, audioChunks, id, isSample, queue, setWords],
  );
  const saveWords = useCallback((list: PageWord[]) => saveWordsImpl(list, false), [saveWordsImpl]);

  const writeWordsDirect = useCallback(
    async (list: PageWord[], failureLog: string) => {
      setWords(list);
      const raw = JSON.stringify(list);
      const text = joinText(list);
      try {
        await queue.push(async () => {
          if (!isSample) await updateTranscriptData(id, text, raw, text);
          storedRawRef.current = raw;
        });
      } catch (e) {
        console.error(`${LOG_TAG} ${failureLog}`, e);
      }
    },
    [id, isSample, queue, setWords],
  );

  const setLocalWords = useCallback(
    (list: PageWord[]) => {
      dirtyRef.current = true;
      setWords(list);
    },
    [setWords],
  );

  // Unsaved local marks are stored quietly (playback keeps going) when the user pauses, hides the
  // page, or leaves this transcript.
  const flushQuietly = useCallback(() => {
    if (dirtyRef.current && recordRef.current) saveWordsImpl(wordsRef.current, true).catch(() => {});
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
    // Closing the desktop window waits for this: the pending words and notes go out and are stored.
    const unregister = onBeforeClose(async () => {
      flushRef.current();
      const review = reviewRef.current;
      review?.flushPending();
      await Promise.all([queue.whenIdle(), review?.settled()]);
    });
    return () => {
      unregister();
      document.removeEventListener("visibilitychange", onHide);
      window.removeEventListener("pagehide", onPageHide);
      flushRef.current();
    };
  }, [queue]);
  useEffect(() => {
    if (!audioElement) return;
    const onPause = () => flushRef.current();
    audioElement.addEventListener("pause", onPause);
    return () => audioElement.removeEventListener("pause", onPause);
  }, [audioElement]);

  // ---- review values ----
  const writeReview = useCallback((patch: Partial<OwnedReview>, failureLog?: string) => {
    const w = reviewRef.current;
    return w ? w.writeNow(patch, failureLog) : Promise.resolve(true);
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
  }, []);
  const setNotes = useCallback((text: string) => {
    setNotesState(text);
    reviewRef.current?.update({ notes: text });
    reviewRef.current?.scheduleAutosave();
  }, []);

  // ---- channel labels and speaker renames ----
  const channelConfigRef = useRef(channelConfig);
  channelConfigRef.current = channelConfig;
  /** New channel rows; words of a channel whose label changed take the label as speaker, written at once. */
  const changeChannelConfig = useCallback(
    (rows: ChannelConfigRow[]) => {
      const before = channelConfigRef.current;
      channelConfigRef.current = rows;
      setChannelConfig(rows);
      if (before.length === 0 || wordsRef.current.length === 0) return;
      const next = propagateChannelLabels(wordsRef.current, before, rows);
      if (next) void writeWordsDirect(next, `${LOG_TAG} Failed to persist speaker rename`);
    },
    [writeWordsDirect],
  );
  const renameSpeakerFromTranscript = useCallback(
    (req: RenameRequest) => {
      if (!req.newLabel.trim() || wordsRef.current.length === 0) return;
      const out = renameSpeaker(wordsRef.current, channelConfigRef.current, req);
      if (!out) return;
      if (out.channels) {
        channelConfigRef.current = out.channels as ChannelConfigRow[];
        setChannelConfig(out.channels as ChannelConfigRow[]);
      }
      const log = req.scope === "segment" ? "Failed to persist segment speaker rename" : "Failed to persist global speaker rename";
      void writeWordsDirect(out.words, `${LOG_TAG} ${log}`);
    },
    [writeWordsDirect],
  );
  // Channels still under a default name take the speaker who dominates them, once the pipeline is done
  // with the words (a rename writes the words, which must not race the pipeline's own writes).
  // One pass over the words per change, for this and for the labels the page shows.
  const suggestedSpeakers = useMemo(() => dominantSpeakerByChannel(words), [words]);
  const finished = isFinal(record?.status);
  useEffect(() => {
    if (!finished || isSample || channelConfig.length === 0 || words.length === 0) return;
    const byIndex: Record<number, string | undefined> = {};
    suggestedSpeakers.forEach((s, i) => {
      if (s) byIndex[i] = s;
    });
    const next = autoNameChannels(channelConfig, byIndex);
    if (next) changeChannelConfig(next as ChannelConfigRow[]);
  }, [finished, isSample, channelConfig, words, suggestedSpeakers, changeChannelConfig]);

  // ---- channel configuration ----
  const configKey = (rows: ChannelConfigRow[], on: boolean) => `${JSON.stringify(rows)}|${on}`;
  const writtenConfig = useRef<string | null>(null);
  useEffect(() => {
    if (record && writtenConfig.current === null) writtenConfig.current = configKey(parseChannelConfig(record), promptAfterVolume);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [record]);
  useEffect(() => {
    if (isSample || !record || channelConfig.length === 0) return;
    const key = configKey(channelConfig, promptAfterVolume);
    if (key === writtenConfig.current) return;
    const timer = setTimeout(() => {
      updateTranscriptChannelConfig(id, JSON.stringify(channelConfig))
        .then(() => {
          if (!alive.current) return;
          writtenConfig.current = key;
          const report = pendingVolume.current;
          pendingVolume.current = null;
          if (report && promptAfterVolume) {
            const row = channelConfig.find((r) => r.index === report.channelIndex);
            setVolumeOffer({
              kind: report.deltaPercent >= 40 ? "prompt" : "hint",
              channelIndex: report.channelIndex,
              channelLabel: row?.label || "Channel",
              gainPercent: Math.round(report.toVolume * 100),
              deltaPercent: report.deltaPercent,
            });
          }
        })
        .catch((e) => console.error(`${LOG_TAG} Failed to persist channel config`, e));
    }, CHANNEL_CONFIG_MS);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [channelConfig, id, promptAfterVolume, isSample]);
  useEffect(() => {
    if (volumeOffer?.kind !== "hint") return;
    const t = setTimeout(() => setVolumeOffer(null), VOLUME_HINT_MS);
    return () => clearTimeout(t);
  }, [volumeOffer]);
  const onChannelVolumeCommit = useCallback((report: VolumeReport) => {
    pendingVolume.current = report;
    setVolumeOffer(null);
  }, []);

  // ---- audio address ----
  const chunks = useMemo(() => mixChunks(audioChunks), [audioChunks]);
  const firstChunkPath = chunks[0]?.filePath ?? null;
  useEffect(() => {
    if (!record || !mediaReady) return;
    let cancelled = false;
    setAudioError(null);
    if (isSample) {
      void filePathToUrl(browserSampleAudioUrl()).then((url) => !cancelled && setAudioSrc(url));
      return () => {
        cancelled = true;
      };
    }
    (async () => {
      let rec = record;
      let url = await getPlayableAudioUrl(rec, { preferredPath: firstChunkPath });
      if (!url) {
        try {
          const answer = await ensureTrmPlaybackAssets(id);
          if ((answer as { repaired?: boolean } | null)?.repaired) {
            const again = await getTranscript(id);
            if (cancelled) return;
            if (again) {
              rec = again;
              applyRecord(again, false);
              url = await getPlayableAudioUrl(rec, { preferredPath: firstChunkPath });
            }
          }
        } catch (e) {
          console.warn(`${LOG_TAG} ensureTrmPlaybackAssets`, e);
        }
      }
      if (url) await afterSaves();
      if (cancelled) return;
      setAudioSrc(url);
      setAudioError(url ? fileServerProblem(url) : AUDIO_LOAD_ERROR);
    })();
    return () => {
      cancelled = true;
    };
    // The repair re-read replaces the record; that must not start another round of this.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [record?.id, record?.fileUrl, record?.channelFiles, firstChunkPath, isSample, mediaReady]);

  const retryAudio = useCallback(async () => {
    setAudioError(null);
    if (isSample) {
      const url = await filePathToUrl(browserSampleAudioUrl());
      if (alive.current) setAudioSrc(url);
      return;
    }
    try {
      const answer = await ensureTrmPlaybackAssets(id);
      if ((answer as { repaired?: boolean } | null)?.repaired) {
        const again = await getTranscript(id);
        if (again && alive.current) applyRecord(again, false);
      }
    } catch (e) {
      console.warn(`${LOG_TAG} ensureTrmPlaybackAssets`, e);
    }
    let rec = recordRef.current;
    try {
      rec = (await getTranscript(id)) ?? rec;
    } catch {
      // Keep the page's record.
    }
    const url = rec ? await getPlayableAudioUrl(rec, { preferredPath: firstChunkPath }) : null;
    if (!alive.current) return;
    setAudioSrc(url);
    setAudioError(url ? fileServerProblem(url) : AUDIO_RETRY_ERROR);
  }, [id, isSample, firstChunkPath, applyRecord]);

  // ---- mix peaks ----
  const view = useMemo(() => channelFilesView(record), [record]);
  const chunkTotal = useMemo(() => chunkTotalDuration(audioChunks), [audioChunks]);
  const chunkSig = mixChunkSignature(chunks);
  useEffect(() => {
    if (!record || !mediaReady) return;
    let cancelled = false;
    setWaveformError(null);
    if (isSample) {
      setPeaks(toPagePeaks(browserSampleMixPeaks()));
      return;
    }
    (async () => {
      try {
        const stored = await getWaveformPeaks(id);
        if (cancelled) return;
        if (chunks.length > 0) {
          if (peaksValid(stored) && sessionGet(mixPeaksKey(id)) === chunkSig && durationFits(stored, chunkTotal)) {
            setPeaks(toPagePeaks(stored));
            return;
          }
          const paths = chunks.map((c) => c.filePath).filter((p) => p);
          if (paths.length === 0) return;
          const label = `[zel:waveform][fe] computeStitchedWaveformPeaksForMixChunks: ${id}`;
          console.time(label);
          const result = await computeStitchedWaveformPeaksForMixChunks(paths, 0, 500).finally(() => console.timeEnd(label));
          if (cancelled || !result || result.min.length === 0) return;
          setPeaks(toPagePeaks(result));
          try {
            await saveWaveformPeaks(id, result);
            sessionSet(mixPeaksKey(id), chunkSig);
          } catch (e) {
            console.warn(`${LOG_TAG} Failed to persist stitched chunk waveform peaks`, e);
          }
          return;
        }
        if (peaksValid(stored) && durationFits(stored, chunkTotal)) {
          setPeaks(toPagePeaks(stored));
          return;
        }
        const path = pickDecodableAudioPath(record);
        if (!path) {
          setPeaks(null);
          return;
        }
        const label = `[zel:waveform][fe] computeAndSaveWaveformPeaks: ${id}`;
        console.time(label);
        try {
          const result = await computeAndSaveWaveformPeaks(id, path, 4000);
          if (!cancelled) setPeaks(result ? toPagePeaks(result) : null);
        } catch (e) {
          const t = errorText(e);
          if (!cancelled) {
            setPeaks(null);
            setWaveformError(t.includes("AVI") || t.includes("not supported") ? t : WAVEFORM_UNAVAILABLE);
          }
        } finally {
          console.timeEnd(label);
        }
      } catch {
        if (!cancelled) {
          setPeaks(null);
          setWaveformError(WAVEFORM_UNAVAILABLE);
        }
      }
    })();
    return () => {
      cancelled = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id, record?.channelFiles, record?.fileUrl, record?.sourceFilePath, view.allMixPath, chunkSig, audioChunks.length, waveRetry, chunkTotal, record !== null, mediaReady]);

  // ---- channel peaks ----
  const attempted = useRef(new Set<string>());
  const computing = useRef(false);
  const chSig = channelPathsSignature(view);
  useEffect(() => {
    if (isSample || !record || !mediaReady || view.channelPaths.length === 0 || computing.current) return;
    const stored = parseJsonField(record.channelPeaksJson ?? record.channel_peaks_json);
    const keys = stored && typeof stored === "object" && !Array.isArray(stored) ? Object.keys(stored).length : 0;
    if (keys >= view.channelPaths.length && sessionGet(channelPeaksKey(id)) === chSig) return;
    if (attempted.current.has(chSig)) return;
    attempted.current.add(chSig);
    computing.current = true;
    (async () => {
      try {
        await computeAndSaveAllChannelPeaks(id, view.channelPaths, 1500);
        if (!alive.current) return;
        const again = await getTranscript(id);
        if (again && alive.current) applyRecord(again, false);
        sessionSet(channelPeaksKey(id), chSig);
      } catch (e) {
        console.warn("Channel peaks compute failed:", e);
      } finally {
        if (alive.current) computing.current = false;
      }
    })();
  }, [id, isSample, record, mediaReady, chSig, view.channelPaths, applyRecord]);

  // ---- mix chunks ----
  const onEndedChunk = useCallback(async () => {
    const next = chunks.find((c) => c.chunkIndex === chunkIndexRef.current + 1);
    const el = audioElement;
    if (!next || !el) return;
    setChunkIndex((i) => i + 1);
    el.src = await filePathToUrl(next.filePath);
    void el.play().catch(() => {});
  }, [chunks, audioElement]);
  const onBeforePlay = useCallback(() => {
    const r = resumeRef.current;
    if (r === null) return null;
    resumeRef.current = null;
    return Math.max(0, r - 0.35);
  }, []);

  // ---- derived values ----
  const labelOf = useCallback((w: PageWord) => speakerLabelForWord(w, channelConfig), [channelConfig]);
  const speakerParagraphs = useMemo(() => buildSpeakerParagraphs(words, labelOf), [words, labelOf]);
  const channelPeaks = useMemo(() => {
    const p = parseJsonField(record?.channelPeaksJson ?? record?.channel_peaks_json);
    return p && typeof p === "object" && !Array.isArray(p) ? (p as Record<string, unknown>) : null;
  }, [record]);
  const lastWordEnd = words.length ? words[words.length - 1].end : 0;
  const channelVolumeSeries = useMemo(() => {
    const v = parseJsonField(record?.channelVolumeData ?? record?.channel_volume_data);
    return Array.isArray(v) && v.every((e) => e && typeof e.ch === "number" && Array.isArray(e.rms)) ? v : null;
  }, [record]);
  const initialChannelConfig = useMemo(() => {
    const v = parseJsonField(record?.channelConfig);
    return Array.isArray(v) ? (v as ChannelConfigRow[]) : null;
  }, [record]);
  const recordDuration = typeof record?.duration === "number" && record.duration > 0 ? record.duration : 0;
  const wordDuration = lastWordEnd > 0 && Number.isFinite(lastWordEnd) ? lastWordEnd : recordDuration || 1;
  const duration = overallDuration({ chunkTotal, recordDuration: record?.duration, peaks, channelPeaks, lastWordEnd });

  const saveStatusLine =
    saveStatus === "saving"
      ? SAVING_LINE
      : saveStatus === "error"
        ? "Save failed"
        : saveStatus === "saved" && lastSavedAt
          ? `Saved ${lastSavedAt.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit", second: "2-digit" })}`
          : "";

  return {
    id,
    isSample,
    record,
    loading,
    loadError,
    words,
    lastSavedWords: lastSavedRef.current,
    speakerParagraphs,
    suggestedSpeakers,
    checkpoints,
    alternatives,
    selections,
    setSelections,
    waveformSnapshot,
    setWaveformSnapshot,
    notes,
    scheduledStartAt,
    playbackRate,
    setPlaybackRate,
    channelConfig,
    changeChannelConfig,
    renameSpeakerFromTranscript,
    channelFiles: view,
    isMultiChannel: isMultiChannel(view),
    channelPeaks,
    channelVolumeSeries,
    initialChannelConfig,
    chunkTotal,
    wordDuration,
    audioChunks,
    mixChunks: chunks,
    chunkIndex,
    setChunkIndex,
    audioSrc,
    audioError,
    peaks,
    waveformError,
    duration,
    saveStatus,
    saveStatusLine,
    lastSavedAt,
    template,
    promptAfterVolume,
    setPromptAfterVolume,
    volumeOffer,
    setVolumeOffer,
    pendingVolumeReport: pendingVolume.current,
    audioElement,
    setAudioElement,
    mediaReady,
    startMedia,
    afterSaves,
    noteTyping,
    labelOf,
    saveWords,
    writeWordsDirect,
    setLocalWords,
    setCheckpoints,
    addCheckpoint,
    setAlternatives,
    setScheduledStart,
    setNotes,
    onChannelVolumeCommit,
    retryAudio,
    retryWaveform: () => setWaveRetry((n) => n + 1),
    reloadTranscript: async () => {
      const again = await readLatest();
      if (again && alive.current) applyRecord(again, false);
    },
    onEndedChunk,
    onBeforePlay,
    isCurrent: (tid: string) => alive.current && tid === id,
    pausePlayhead,
  };
}

export type TranscriptPageModel = ReturnType<typeof useTranscriptPage>;
