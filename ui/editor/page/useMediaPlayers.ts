// The page's players: the element and the mix chunk it plays, the audio address it is given once the
// page has drawn its first paragraph editor, and the step from one mix chunk to the next.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ensureTrmPlaybackAssets } from "../../api/audio";
import { getTranscript } from "../../api/transcripts";
import { filePathToUrl, fileServerProblem } from "../../audio/audioUrl";
import { getPlayableAudioUrl } from "../../audio/playableAudio";
import { browserSampleAudioUrl } from "../../library/browserSample";
import { mixChunks } from "./audioSources";
import { AUDIO_LOAD_ERROR, AUDIO_RETRY_ERROR, LOG_TAG } from "./texts";
import type { AudioChunkRecord } from "./types";
import type { PageRecord } from "./usePageRecord";

export function usePlayerState() {
  const [playbackRate, setPlaybackRate] = useState(1);
  const [chunkIndex, setChunkIndex] = useState(0);
  const [audioElement, setAudioElement] = useState<HTMLAudioElement | null>(null);
  // The audio address and the waveform peaks are asked for only once the page has its first
  // paragraph editor drawn (startMedia): a media element's start and the peaks' commands and
  // redraws would otherwise hold up the words the user opened the page for.
  const [mediaReady, setMediaReady] = useState(false);
  const startMedia = useCallback(() => setMediaReady(true), []);
  const resumeRef = useRef<number | null>(null);
  // Set by the page view: pauses the shared playhead too, so the header does not start the element again.
  const pausePlayhead = useRef<(() => void) | null>(null);
  const chunkIndexRef = useRef(0);
  chunkIndexRef.current = chunkIndex;
  return {
    playbackRate,
    setPlaybackRate,
    chunkIndex,
    setChunkIndex,
    chunkIndexRef,
    audioElement,
    setAudioElement,
    mediaReady,
    startMedia,
    resumeRef,
    pausePlayhead,
  };
}
export type PlayerState = ReturnType<typeof usePlayerState>;

export function useAudioAddress(
  id: string,
  isSample: boolean,
  page: PageRecord,
  audioChunks: AudioChunkRecord[],
  mediaReady: boolean,
  afterSaves: () => Promise<void>,
) {
  const { record, recordRef, alive, applyRecord } = page;
  const [audioSrc, setAudioSrc] = useState<string | null>(null);
  const [audioError, setAudioError] = useState<string | null>(null);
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
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id, isSample, firstChunkPath, applyRecord]);

  return { chunks, audioSrc, audioError, retryAudio };
}

export function useMixChunkPlayback(chunks: ReturnType<typeof mixChunks>, players: PlayerState) {
  const { audioElement, chunkIndexRef, setChunkIndex, resumeRef } = players;
  const onEndedChunk = useCallback(async () => {
    const next = chunks.find((c) => c.chunkIndex === chunkIndexRef.current + 1);
    const el = audioElement;
    if (!next || !el) return;
    setChunkIndex((i) => i + 1);
    el.src = await filePathToUrl(next.filePath);
    void el.play().catch(() => {});
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [chunks, audioElement]);
  const onBeforePlay = useCallback(() => {
    const r = resumeRef.current;
    if (r === null) return null;
    resumeRef.current = null;
    return Math.max(0, r - 0.35);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return { onEndedChunk, onBeforePlay };
}
