// The waveform peaks of the page's recording: the mix's (stored, stitched from mix chunks, or made
// from the decodable file) and the channels', each asked for once the page's media may start.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../api/bridge";
import {
  computeAndSaveAllChannelPeaks,
  computeAndSaveWaveformPeaks,
  computeStitchedWaveformPeaksForMixChunks,
  getWaveformPeaks,
  saveWaveformPeaks,
} from "../../api/peaks";
import { getTranscript } from "../../api/transcripts";
import { browserSampleMixPeaks } from "../../library/browserSample";
import {
  channelPathsSignature,
  channelPeaksKey,
  durationFits,
  mixChunkSignature,
  mixChunks,
  mixPeaksKey,
  peaksValid,
  pickDecodableAudioPath,
  sessionGet,
  sessionSet,
  toPagePeaks,
  type channelFilesView,
} from "./audioSources";
import { LOG_TAG, WAVEFORM_UNAVAILABLE } from "./texts";
import type { AudioChunkRecord, PagePeaks } from "./types";
import type { PageRecord } from "./usePageRecord";
import { parseJsonField } from "./words";

type ChannelFiles = ReturnType<typeof channelFilesView>;

export interface MixPeaksSource {
  view: ChannelFiles;
  chunks: ReturnType<typeof mixChunks>;
  audioChunks: AudioChunkRecord[];
  chunkTotal: number;
}

export function useMixPeaks(id: string, isSample: boolean, page: PageRecord, src: MixPeaksSource, mediaReady: boolean) {
  const { record } = page;
  const { view, chunks, audioChunks, chunkTotal } = src;
  const [peaks, setPeaks] = useState<PagePeaks | null>(null);
  const [waveformError, setWaveformError] = useState<string | null>(null);
  const [waveRetry, setWaveRetry] = useState(0);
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

  return { peaks, waveformError, retryWaveform: () => setWaveRetry((n) => n + 1) };
}

export function useChannelPeaks(id: string, isSample: boolean, page: PageRecord, view: ChannelFiles, mediaReady: boolean) {
  const { record, alive, applyRecord } = page;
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
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id, isSample, record, mediaReady, chSig, view.channelPaths, applyRecord]);
}
