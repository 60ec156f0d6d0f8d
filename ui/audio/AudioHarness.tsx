// A test-build screen that mounts the proofreader header, mixer and waveforms on a stored transcript,
// hosting them the way the proofreader does (rows, chunk hand-over, rate), for browser tests.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useParams } from "react-router";
import { getAudioChunks } from "../api/audio";
import { getWaveformPeaks } from "../api/peaks";
import { getTranscript } from "../api/transcripts";
import type { AudioChunkRecord, TranscriptRecord } from "../api/types";
import { filePathToUrl } from "./audioUrl";
import { AudioSyncProvider, useAudioSync } from "./AudioSyncProvider";
import { buildAudioChunkIndex } from "./chunkIndex";
import { parseChannelPeaksJson } from "./listenOnly";
import type { ChannelConfigRow } from "./mixer";
import { getPlayableAudioUrl, parseChannelFiles } from "./playableAudio";
import { StickyProofreaderHeader, type ChannelVolumeCommit } from "./StickyProofreaderHeader";
import { toFloatPeaks, type PeaksData } from "./waveformGeometry";

/** What the screen hands to browser tests as window.__audioHarness. */
export interface AudioHarnessApi {
  sync: ReturnType<typeof useAudioSync>;
  rows: ChannelConfigRow[];
  setRows: (rows: ChannelConfigRow[]) => void;
  commits: ChannelVolumeCommit[];
  levels: { at: number; levels: number[] }[];
  rate: number;
  element: HTMLAudioElement | null;
}

export function AudioHarness() {
  const { id = "" } = useParams();
  return (
    <AudioSyncProvider key={id}>
      <HarnessBody id={id} />
    </AudioSyncProvider>
  );
}

function HarnessBody({ id }: { id: string }) {
  const sync = useAudioSync();
  const [transcript, setTranscript] = useState<TranscriptRecord | null>(null);
  const [chunks, setChunks] = useState<AudioChunkRecord[]>([]);
  const [mixPeaks, setMixPeaks] = useState<PeaksData | null>(null);
  const [audioSrc, setAudioSrc] = useState<string | null>(null);
  const [rows, setRows] = useState<ChannelConfigRow[]>([]);
  const [rate, setRate] = useState(1);
  const [chunkPos, setChunkPos] = useState(0);
  const el = useRef<HTMLAudioElement | null>(null);
  const commits = useRef<ChannelVolumeCommit[]>([]);
  const levels = useRef<{ at: number; levels: number[] }[]>([]);
  // One callback for the harness's life, as the proofreader passes its state setter: a new one each
  // render would detach and attach the element, and render the header twice, on every playing frame.
  const onAudioRef = useCallback((e: HTMLAudioElement | null) => {
    el.current = e;
  }, []);

  useEffect(() => {
    let cancelled = false;
    (async () => {
      const t = await getTranscript(id);
      const c = await getAudioChunks(id).catch(() => []);
      const p = await getWaveformPeaks(id).catch(() => null);
      if (cancelled || !t) return;
      setTranscript(t);
      setChunks(c);
      if (p && p.min.length) setMixPeaks(toFloatPeaks(p));
    })();
    return () => {
      cancelled = true;
    };
  }, [id]);

  const index = useMemo(() => buildAudioChunkIndex(chunks), [chunks]);
  const mix = index.mixChunks;
  useEffect(() => {
    if (!transcript) return;
    let cancelled = false;
    getPlayableAudioUrl(transcript, { preferredPath: mix[chunkPos]?.filePath }).then((u) => !cancelled && setAudioSrc(u));
    return () => {
      cancelled = true;
    };
  }, [transcript, mix, chunkPos]);

  // The playhead moving into another chunk (a seek) loads that chunk.
  useEffect(() => {
    if (!mix.length) return;
    const hit = index.getMixChunkAt(sync.currentTime);
    const pos = hit ? mix.indexOf(hit.chunk) : -1;
    if (pos >= 0 && pos !== chunkPos && sync.lastSeekMeta.id > 0 && !sync.isEventFrom("controlbar") && !sync.isEventFrom("controlbar-rAF")) {
      setChunkPos(pos);
    }
  }, [sync.currentTime, mix, index, chunkPos, sync]);

  const onEndedChunk = useCallback(() => {
    const next = mix[chunkPos + 1];
    if (!next) {
      sync.setPlaying(false, "controlbar");
      return;
    }
    filePathToUrl(next.filePath).then((u) => {
      setChunkPos(chunkPos + 1);
      setAudioSrc(u);
      sync.setTimeExternal(next.globalStartSec, "chunk-advance");
      // The next element plays once its address is in place.
      requestAnimationFrame(() => el.current?.play().catch(() => {}));
    });
  }, [mix, chunkPos, sync]);

  window.__audioHarness = { sync, rows, setRows, commits: commits.current, levels: levels.current, rate, element: el.current };
  const channelFiles = useMemo(() => parseChannelFiles(transcript?.channelFiles), [transcript?.channelFiles]);
  const channelPeaks = useMemo(() => parseChannelPeaksJson(transcript?.channelPeaksJson), [transcript?.channelPeaksJson]);
  if (!transcript) return <div data-harness-loading>Loading</div>;
  return (
    <div data-audio-harness>
      <StickyProofreaderHeader
        audioSrc={audioSrc}
        filename={transcript.filename}
        playbackRate={rate}
        onPlaybackRateChange={setRate}
        onAudioRef={onAudioRef}
        duration={typeof transcript.duration === "number" ? transcript.duration : 0}
        peaks={mixPeaks}
        channelConfig={rows}
        onChannelConfigChange={setRows}
        channelFiles={channelFiles}
        channelPeaks={channelPeaks}
        transcript={transcript}
        audioChunks={chunks}
        timeOffset={mix.length ? (mix[chunkPos]?.globalStartSec ?? 0) : undefined}
        onEndedChunk={mix.length ? onEndedChunk : undefined}
        totalDurationSec={mix.length ? index.totalDurationSec : undefined}
        mixerExpanded
        onChannelLevelsChange={(l) => levels.current.push({ at: performance.now(), levels: l })}
        onChannelVolumeCommit={(c) => commits.current.push(c)}
      />
      <div data-harness-state data-time={sync.currentTime.toFixed(3)} data-playing={String(sync.isPlaying)} data-rate={rate} />
    </div>
  );
}
