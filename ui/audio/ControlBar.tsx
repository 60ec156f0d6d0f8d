// The proofreader's transport: the one audio element of the mix and its tie to the shared playhead; the row of
// buttons, the waveforms and the selection menu are drawn by the components beside it.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef } from "react";
import { hostInfo } from "../api/bridge";
import { useAudioSync, useSeekFollower, type TimeSelection } from "./AudioSyncProvider";
import { useLevelMeter } from "./LevelMeter";
import { TransportButtons } from "./TransportButtons";
import { TransportWaveform } from "./TransportWaveform";
import { crossOriginFor, resumeMediaGraph } from "./mediaGraph";
import { elementSeekTarget, elementToShared, isChunked, transportLayers, transportTotal } from "./transport";
import type { CompositeLayer, PeaksData } from "./waveformGeometry";

export interface ControlBarProps {
  compact?: boolean;
  audioSrc?: string | null;
  filename?: string | null;
  transcriptSaveStatusLine?: string | null;
  playbackRate?: number;
  onPlaybackRateChange?: (rate: number) => void;
  onAudioRef?: (el: HTMLAudioElement | null) => void;
  scheduledStartAt?: string | null;
  onScheduledStartChange?: (iso: string | null) => void;
  duration?: number;
  durationHint?: number;
  totalDurationSec?: number;
  peaks?: PeaksData | null;
  channelPeakLayers?: CompositeLayer[];
  onToggleCompositeWaveformLayer?: (channelIndex: number) => void;
  timeOffset?: number;
  onEndedChunk?: () => void;
  onBeforePlay?: () => number | null | undefined;
  listenTrailEnabled?: boolean;
  onListenTrailToggle?: () => void;
  onRetranscribeSelection?: (span: TimeSelection) => void;
  selectedChannelLabel?: string | null;
  onAdjustSelectedChannelVolume?: (delta: number) => void;
  onAdjustEnabledChannelsVolume?: (delta: number) => void;
  persistedChannelLevels?: number[];
}

/** How many of the element's latest reports are recognised when they come back as the shared time. */
const OWN_REPORTS_KEPT = 8;

export function ControlBar(props: ControlBarProps) {
  const {
    compact = false,
    audioSrc,
    playbackRate = 1,
    onPlaybackRateChange,
    onAudioRef,
    scheduledStartAt,
    onScheduledStartChange,
    timeOffset = 0,
    onEndedChunk,
    totalDurationSec,
    onBeforePlay,
  } = props;
  const sync = useAudioSync();
  const { currentTime, isPlaying } = sync;
  const audioRef = useRef<HTMLAudioElement | null>(null);
  const startingPlay = useRef(false);

  const chunked = isChunked(props.timeOffset, !!onEndedChunk, totalDurationSec);
  const offset = chunked ? timeOffset : 0;
  const baseLayers = useMemo(
    () => transportLayers(props.channelPeakLayers, props.peaks, 0),
    [props.channelPeakLayers, props.peaks],
  );
  const total = transportTotal({
    totalDurationSec,
    sharedDuration: sync.duration,
    duration: props.duration,
    peaks: props.peaks,
    layers: props.channelPeakLayers,
  });
  const layers = useMemo(
    () => (props.channelPeakLayers?.length || props.peaks?.min.length ? baseLayers : transportLayers(undefined, null, total)),
    [baseLayers, props.channelPeakLayers, props.peaks, total],
  );

  // Element → shared state.
  const latest = useRef({ offset, chunked, onEndedChunk, totalDurationSec, sync });
  // The shared times this element reported last: the element is already there (or past them).
  const ownReports = useRef<number[]>([]);
  latest.current = { offset, chunked, onEndedChunk, totalDurationSec, sync };
  const setAudioEl = useCallback(
    (el: HTMLAudioElement | null) => {
      audioRef.current = el;
      onAudioRef?.(el);
    },
    [onAudioRef],
  );
  // A layout effect: the listeners change in the same commit as the element's address. A later
  // effect left the last address's listeners live until after the next paint, and a frame in between
  // reported the new file's starting position (0, plus the new chunk's offset) as the playhead.
  useLayoutEffect(() => {
    const el = audioRef.current;
    if (!el) return;
    // A new address starts the element at 0: until its metadata is in and it is placed at the shared
    // time, its position says nothing about the playhead.
    let placed = el.readyState >= 1;
    const report = (origin: string) => {
      if (!placed) return;
      const l = latest.current;
      const time = elementToShared(el.currentTime, l.offset, l.chunked);
      const reports = ownReports.current;
      reports.push(time);
      if (reports.length > OWN_REPORTS_KEPT) reports.shift();
      l.sync.setTimeExternal(time, origin);
    };
    const onMeta = () => {
      if (!placed) {
        const l = latest.current;
        const target = elementSeekTarget(el.currentTime, l.sync.currentTime, l.offset, l.chunked);
        if (target !== null) el.currentTime = target;
        placed = true;
      }
      if (!latest.current.totalDurationSec && Number.isFinite(el.duration) && el.duration > 0) {
        latest.current.sync.registerDuration(el.duration);
      }
    };
    const onTime = () => report("controlbar");
    // Events arrive a task after the call that caused them: one the element has already left (a
    // play answered by a pause meanwhile, or the other way round) says nothing, and sent on it set
    // the element going and stopping again and again.
    const onPlay = () => {
      if (!el.paused) latest.current.sync.setPlaying(true, "controlbar");
    };
    const onPause = () => {
      if (el.paused) latest.current.sync.setPlaying(false, "controlbar");
    };
    const onEnded = () => {
      const l = latest.current;
      if (l.onEndedChunk) l.onEndedChunk();
      else l.sync.setPlaying(false, "controlbar");
    };
    el.addEventListener("loadedmetadata", onMeta);
    el.addEventListener("timeupdate", onTime);
    el.addEventListener("play", onPlay);
    el.addEventListener("pause", onPause);
    el.addEventListener("ended", onEnded);
    let raf = 0;
    const frame = () => {
      if (!el.paused) report("controlbar-rAF");
      raf = requestAnimationFrame(frame);
    };
    raf = requestAnimationFrame(frame);
    return () => {
      cancelAnimationFrame(raf);
      el.removeEventListener("loadedmetadata", onMeta);
      el.removeEventListener("timeupdate", onTime);
      el.removeEventListener("play", onPlay);
      el.removeEventListener("pause", onPause);
      el.removeEventListener("ended", onEnded);
    };
  }, [audioSrc, offset, chunked, onEndedChunk]);

  // Shared state → element. The element's own reports are not sent back to it: by the time a report
  // is drawn the element has played on, and on a busy page by more than the re-seek margin, which
  // seeked a playing element back to where it had been (and stalled it) again and again. Several
  // reports can come before the first of them is drawn, so each of the last few is known as its own.
  const placedAt = useRef<{ offset: number; chunked: boolean; audioSrc: string | null | undefined; seekId: number } | null>(null);
  const seekId = sync.lastSeekMeta.id;
  useEffect(() => {
    const el = audioRef.current;
    if (!el) return;
    const was = placedAt.current;
    placedAt.current = { offset, chunked, audioSrc, seekId };
    const same = !!was && was.offset === offset && was.chunked === chunked && was.audioSrc === audioSrc && was.seekId === seekId;
    if (same && ownReports.current.includes(currentTime)) return;
    const target = elementSeekTarget(el.currentTime, currentTime, offset, chunked);
    if (target !== null) {
      try {
        el.currentTime = target;
      } catch {
        /* not seekable yet */
      }
    }
  }, [currentTime, offset, chunked, audioSrc, seekId]);
  // An explicit seek moves the element at once, in the click's or key's own call, when the time lies
  // in the file it holds; the render after it finds the element there. A seek into another chunk
  // waits for that render, which hands the element the chunk's address.
  useSeekFollower((time) => {
    const el = audioRef.current;
    if (!el || el.readyState < 1) return;
    const l = latest.current;
    const local = l.chunked ? time - l.offset : time;
    if (l.chunked && !(local >= 0 && Number.isFinite(el.duration) && local < el.duration)) return;
    const target = elementSeekTarget(el.currentTime, time, l.offset, l.chunked);
    if (target === null) return;
    try {
      el.currentTime = target;
    } catch {
      /* not seekable yet: the render's placement tries again */
    }
  });
  useEffect(() => {
    const el = audioRef.current;
    if (!el) return;
    if (isPlaying && el.paused && !startingPlay.current) {
      resumeMediaGraph(el);
      el.play().catch(() => {
        console.warn("[zel:fe] audio.play() failed, reverting to paused UI");
        sync.pause("controlbar");
      });
    } else if (!isPlaying && !el.paused) el.pause();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isPlaying, audioSrc]);
  useEffect(() => {
    const el = audioRef.current;
    if (el && Math.abs(el.playbackRate - playbackRate) > 0.001) el.playbackRate = playbackRate;
  });
  const { registerDuration, duration: sharedDuration } = sync;
  useEffect(() => {
    if (totalDurationSec && totalDurationSec > 0) registerDuration(totalDurationSec);
    else if (total > 0 && sharedDuration === 0) registerDuration(total);
  }, [totalDurationSec, total, sharedDuration, registerDuration]);

  const meter = useLevelMeter(audioRef, audioSrc);

  const togglePlay = async () => {
    if (isPlaying) {
      sync.pause("controlbar");
      return;
    }
    const resume = onBeforePlay?.();
    if (typeof resume === "number" && Number.isFinite(resume)) sync.seek(resume, "controlbar-resume");
    const el = audioRef.current;
    startingPlay.current = true;
    sync.play("controlbar");
    try {
      if (el) {
        await resumeMediaGraph(el);
        await el.play();
      }
    } catch {
      console.warn("[zel:fe] control bar play failed");
      sync.pause("controlbar");
    } finally {
      startingPlay.current = false;
    }
  };

  // In the desktop window the whole recording is read ahead: a streamed element answers each seek with
  // a new range request and fills its buffer again (a seek took over a tenth of a second), one that
  // holds the file seeks within it. Chromium keeps what it reads ahead in the page's memory (a
  // three-hour recording took the page over 300 MB), so the browser host streams.
  const preload = useMemo(() => (hostInfo().kind === "desktop" ? "auto" : "metadata"), []);

  return (
    <div className="flex w-full flex-col gap-1 text-sm" data-control-bar data-compact={compact ? "true" : "false"}>
      {audioSrc ? (
        <audio
          ref={setAudioEl}
          src={audioSrc}
          preload={preload}
          crossOrigin={crossOriginFor(audioSrc)}
          hidden
          data-control-bar-audio
        />
      ) : null}
      <TransportButtons
        compact={compact}
        total={total}
        filename={props.filename}
        transcriptSaveStatusLine={props.transcriptSaveStatusLine}
        persistedChannelLevels={props.persistedChannelLevels}
        playbackRate={playbackRate}
        onPlaybackRateChange={onPlaybackRateChange}
        onTogglePlay={togglePlay}
        listenTrailEnabled={props.listenTrailEnabled}
        onListenTrailToggle={props.onListenTrailToggle}
        scheduledStartAt={scheduledStartAt}
        onScheduledStartChange={onScheduledStartChange}
        onRetranscribeSelection={props.onRetranscribeSelection}
        meter={meter}
      />
      <TransportWaveform
        compact={compact}
        audioSrc={audioSrc}
        layers={layers}
        total={total}
        chunked={chunked}
        offset={offset}
        peaks={props.peaks}
        onToggleCompositeWaveformLayer={props.onToggleCompositeWaveformLayer}
        onRetranscribeSelection={props.onRetranscribeSelection}
        selectedChannelLabel={props.selectedChannelLabel}
        onAdjustSelectedChannelVolume={props.onAdjustSelectedChannelVolume}
        onAdjustEnabledChannelsVolume={props.onAdjustEnabledChannelsVolume}
      />
    </div>
  );
}
