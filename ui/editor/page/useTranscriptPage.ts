// The proofreader page's state for one transcript: loading, re-reading, the words and their saves,
// review values, channel rows, audio address and peaks. One instance per open transcript id; each
// part is a hook of its own beside this one, called in the order their effects must run.
import { useCallback, useMemo, useRef, useState } from "react";
import type { CompositeWaveformDebug } from "../../audio/headerLogic";
import { isBrowserSampleId } from "../../library/browserSample";
import { channelFilesView, chunkTotalDuration, isMultiChannel, overallDuration } from "./audioSources";
import { SAVING_LINE } from "./texts";
import type { ChannelConfigRow, PagePeaks, PageWord, SaveStatus, TranscriptRecord } from "./types";
import { useChannelConfigWrite, useChannelLabels } from "./useChannelRows";
import { useAudioAddress, useMixChunkPlayback, usePlayerState } from "./useMediaPlayers";
import { parseChannelConfig, usePageRecord, useWordState, type OnLoaded } from "./usePageRecord";
import { usePageWords, useSaveGate } from "./usePageWords";
import { useChannelPeaks, useMixPeaks } from "./usePeaks";
import { useReviewValues } from "./useReviewValues";
import { parseJsonField, speakerLabelForWord, updateSpeakerParagraphs, type BuiltParagraphs } from "./words";

function saveStatusText(saveStatus: SaveStatus, lastSavedAt: Date | null) {
  return saveStatus === "saving"
    ? SAVING_LINE
    : saveStatus === "error"
      ? "Save failed"
      : saveStatus === "saved" && lastSavedAt
        ? `Saved ${lastSavedAt.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit", second: "2-digit" })}`
        : "";
}

/** The values the page shows that are derived from its words, record, channel rows and peaks. */
function usePageDerived(
  words: PageWord[],
  record: TranscriptRecord | null,
  channelConfig: ChannelConfigRow[],
  chunkTotal: number,
  peaks: PagePeaks | null,
) {
  const labelOf = useCallback((w: PageWord) => speakerLabelForWord(w, channelConfig), [channelConfig]);
  // Kept from one list of words to the next where the words stayed: a save's render then draws
  // again only the paragraphs (and blocks) of the words it changed.
  const built = useRef<BuiltParagraphs | null>(null);
  const speakerParagraphs = useMemo(() => {
    const paragraphs = updateSpeakerParagraphs(built.current, words, labelOf);
    built.current = { words, labelOf, paragraphs };
    return paragraphs;
  }, [words, labelOf]);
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
  return { labelOf, speakerParagraphs, channelPeaks, channelVolumeSeries, initialChannelConfig, wordDuration, duration };
}

export function useTranscriptPage(id: string) {
  const isSample = isBrowserSampleId(id);
  const [waveformSnapshot, setWaveformSnapshot] = useState<CompositeWaveformDebug | null>(null);
  const players = usePlayerState();
  const { queue, noteTyping, afterSaves } = useSaveGate();
  const ws = useWordState();
  const onLoaded = useRef<OnLoaded>(() => {});
  const page = usePageRecord(id, isSample, ws, onLoaded);
  const { record, audioChunks, alive, readLatest, applyRecord } = page;
  const saves = usePageWords(id, isSample, ws, page, queue, { ...players, audioChunks });
  const review = useReviewValues(page);
  const labels = useChannelLabels(isSample, page, ws, saves.writeWordsDirect);
  const { channelConfig } = labels;
  const config = useChannelConfigWrite(id, isSample, page, channelConfig);
  const audio = useAudioAddress(id, isSample, page, audioChunks, players.mediaReady, afterSaves);
  const { chunks } = audio;
  const view = useMemo(() => channelFilesView(record), [record]);
  const chunkTotal = useMemo(() => chunkTotalDuration(audioChunks), [audioChunks]);
  const mix = useMixPeaks(id, isSample, page, { view, chunks, audioChunks, chunkTotal }, players.mediaReady);
  useChannelPeaks(id, isSample, page, view, players.mediaReady);
  const chunkPlayback = useMixChunkPlayback(chunks, players);
  const derived = usePageDerived(ws.words, record, channelConfig, chunkTotal, mix.peaks);
  const { setChannelConfig } = labels;
  const { adopt } = review;
  onLoaded.current = (rec, owned) => {
    adopt(owned);
    setChannelConfig(parseChannelConfig(rec));
  };

  return {
    id,
    isSample,
    record,
    loading: page.loading,
    loadError: page.loadError,
    words: ws.words,
    lastSavedWords: ws.lastSavedRef.current,
    speakerParagraphs: derived.speakerParagraphs,
    suggestedSpeakers: labels.suggestedSpeakers,
    checkpoints: review.checkpoints,
    alternatives: review.alternatives,
    selections: review.selections,
    setSelections: review.setSelections,
    waveformSnapshot,
    setWaveformSnapshot,
    notes: review.notes,
    scheduledStartAt: review.scheduledStartAt,
    playbackRate: players.playbackRate,
    setPlaybackRate: players.setPlaybackRate,
    channelConfig,
    changeChannelConfig: labels.changeChannelConfig,
    renameSpeakerFromTranscript: labels.renameSpeakerFromTranscript,
    channelFiles: view,
    isMultiChannel: isMultiChannel(view),
    channelPeaks: derived.channelPeaks,
    channelVolumeSeries: derived.channelVolumeSeries,
    initialChannelConfig: derived.initialChannelConfig,
    chunkTotal,
    wordDuration: derived.wordDuration,
    audioChunks,
    mixChunks: chunks,
    chunkIndex: players.chunkIndex,
    setChunkIndex: players.setChunkIndex,
    audioSrc: audio.audioSrc,
    audioError: audio.audioError,
    peaks: mix.peaks,
    waveformError: mix.waveformError,
    duration: derived.duration,
    saveStatus: saves.saveStatus,
    saveStatusLine: saveStatusText(saves.saveStatus, saves.lastSavedAt),
    lastSavedAt: saves.lastSavedAt,
    template: page.template,
    promptAfterVolume: config.promptAfterVolume,
    setPromptAfterVolume: config.setPromptAfterVolume,
    volumeOffer: config.volumeOffer,
    setVolumeOffer: config.setVolumeOffer,
    pendingVolumeReport: config.pendingVolume.current,
    audioElement: players.audioElement,
    setAudioElement: players.setAudioElement,
    mediaReady: players.mediaReady,
    startMedia: players.startMedia,
    afterSaves,
    noteTyping,
    labelOf: derived.labelOf,
    saveWords: saves.saveWords,
    writeWordsDirect: saves.writeWordsDirect,
    setLocalWords: saves.setLocalWords,
    setCheckpoints: review.setCheckpoints,
    addCheckpoint: review.addCheckpoint,
    setAlternatives: review.setAlternatives,
    setScheduledStart: review.setScheduledStart,
    setNotes: review.setNotes,
    onChannelVolumeCommit: config.onChannelVolumeCommit,
    retryAudio: audio.retryAudio,
    retryWaveform: mix.retryWaveform,
    reloadTranscript: async () => {
      const again = await readLatest();
      if (again && alive.current) applyRecord(again, false);
    },
    onEndedChunk: chunkPlayback.onEndedChunk,
    onBeforePlay: chunkPlayback.onBeforePlay,
    isCurrent: (tid: string) => alive.current && tid === id,
    pausePlayhead: players.pausePlayhead,
  };
}

export type TranscriptPageModel = ReturnType<typeof useTranscriptPage>;
