// The proofreader's transport: the one audio element of the mix, its buttons, meter, waveforms and selection menu.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { hostInfo } from "../api/bridge";
import { useEscape } from "../shell/keys";
import { blurEditableFocus } from "../shell/typing";
import { CONTROL_BAR_SCROLL_SOURCE, useAudioSync, type TimeSelection } from "./AudioSyncProvider";
import { CompositeChannelWaveform } from "./CompositeChannelWaveform";
import { WaveformBar } from "./WaveformBar";
import { useElementWidth } from "./useElementWidth";
import { attachAnalyser, crossOriginFor, resumeMediaGraph } from "./mediaGraph";
import { formatTimecode, formatWallClock } from "../lib/timeText";
import { rulerTicks } from "./ruler";
import { MIDDLE_DOT, RETURN_ARROW, RIGHT_ARROW, TIMES, TRAIL_TOOLTIP } from "./texts";
import {
  chipLabel,
  compositeMapping,
  elementSeekTarget,
  elementToShared,
  isChunked,
  isValidSelection,
  levelMeterStep,
  levelMeterWidth,
  menuPlacement,
  nextPlaybackSpeed,
  parseStartAnswer,
  skipTarget,
  transportLayers,
  transportTotal,
} from "./transport";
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

// Asked once: reading the platform on every render cost more than the rest of the hint.
let apple: boolean | undefined;
const isApple = () => (apple ??= typeof navigator !== "undefined" && /Mac|iPhone|iPad/i.test(navigator.platform || navigator.userAgent));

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
  const { currentTime, isPlaying, selection, jumpOriginTime, waveformZoom } = sync;
  const audioRef = useRef<HTMLAudioElement | null>(null);
  const startingPlay = useRef(false);
  const meterRef = useRef<HTMLSpanElement | null>(null);
  const meterBarRef = useRef<HTMLSpanElement | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; span: TimeSelection } | null>(null);
  const dragging = useRef<{ moved: boolean } | null>(null);
  const boxRef = useRef<HTMLDivElement>(null);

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
  // The shared time as this element last reported it: the element is already there.
  const ownReport = useRef<number | null>(null);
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
      ownReport.current = time;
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

  // Shared state → element. The element's own report is not sent back to it: by the time the report
  // is drawn the element has played on, and on a busy page by more than the re-seek margin, which
  // seeked a playing element back to where it had been (and stalled it) again and again.
  const placedAt = useRef<{ offset: number; chunked: boolean; audioSrc: string | null | undefined } | null>(null);
  useEffect(() => {
    const el = audioRef.current;
    if (!el) return;
    const was = placedAt.current;
    placedAt.current = { offset, chunked, audioSrc };
    const same = !!was && was.offset === offset && was.chunked === chunked && was.audioSrc === audioSrc;
    if (same && currentTime === ownReport.current) return;
    const target = elementSeekTarget(el.currentTime, currentTime, offset, chunked);
    if (target !== null) {
      try {
        el.currentTime = target;
      } catch {
        /* not seekable yet */
      }
    }
  }, [currentTime, offset, chunked, audioSrc]);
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

  // Level meter: a branch of the element's one graph, rebuilt per address.
  useEffect(() => {
    const el = audioRef.current;
    if (!el || !audioSrc) return;
    let tap: ReturnType<typeof attachAnalyser> = null;
    try {
      tap = attachAnalyser(el, 1024, 0.78);
    } catch {
      tap = null;
    }
    if (!tap) return;
    const buf = new Float32Array(tap.analyser.fftSize);
    let shown = 0;
    let raf = 0;
    // The meter is written straight to its element: as React state it rendered the whole bar a frame.
    const show = (level: number) => {
      const text = level.toFixed(3);
      if (meterRef.current && meterRef.current.dataset.level !== text) {
        meterRef.current.dataset.level = text;
        if (meterBarRef.current) meterBarRef.current.style.width = levelMeterWidth(level);
      }
    };
    const frame = () => {
      tap!.analyser.getFloatTimeDomainData(buf);
      let sum = 0;
      for (let i = 0; i < buf.length; i++) sum += buf[i] * buf[i];
      shown = levelMeterStep(shown, Math.sqrt(sum / buf.length));
      show(shown);
      raf = requestAnimationFrame(frame);
    };
    raf = requestAnimationFrame(frame);
    return () => {
      cancelAnimationFrame(raf);
      tap!.detach();
      show(0);
    };
  }, [audioSrc]);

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

  const editStart = () => {
    if (!onScheduledStartChange) return;
    const answer = window.prompt("Enter recording start time (YYYY-MM-DD HH:MM:SS):", scheduledStartAt ?? "");
    const parsed = parseStartAnswer(answer);
    if (parsed === undefined) return;
    if (parsed === "invalid") {
      window.alert("Invalid date format. Use YYYY-MM-DD HH:MM:SS");
      return;
    }
    onScheduledStartChange(parsed);
  };

  const map = compositeMapping({ layers, total, time: currentTime, selection, chunked, timeOffset: offset });
  const seekFromWaveform = (local: number) => {
    blurEditableFocus();
    boxRef.current?.querySelector<HTMLElement>("[data-waveform='composite']")?.focus({ preventScroll: true });
    const t = local + map.offset;
    sync.seek(t, "controlbar");
    sync.requestTranscriptScrollToTime(t, CONTROL_BAR_SCROLL_SOURCE);
  };
  const selectFromWaveform = (s: TimeSelection | null) =>
    sync.setSelection(s ? { start: s.start + map.offset, end: s.end + map.offset } : null, "waveform");

  const hasVolumeSteps = !!(props.onAdjustSelectedChannelVolume || props.onAdjustEnabledChannelsVolume);
  const menuHasAction = !!props.onRetranscribeSelection || true;
  const openMenu = (x: number, y: number) => {
    if (isValidSelection(selection) && menuHasAction) setMenu({ x, y, span: selection });
  };
  useEffect(() => {
    if (!menu) return;
    const down = (e: MouseEvent) => {
      if (!(e.target as Element)?.closest?.("[data-selection-menu]")) setMenu(null);
    };
    document.addEventListener("mousedown", down);
    return () => document.removeEventListener("mousedown", down);
  }, [menu]);
  useEscape(() => setMenu(null), !!menu);

  // The same element while the length and width hold, so a playing frame does not render the ticks again.
  // The ruler comes and goes with the length: its width is measured whenever it is there.
  const [rulerEl, setRulerEl] = useState<HTMLDivElement | null>(null);
  const rulerWidth = Math.round(useElementWidth(useMemo(() => ({ current: rulerEl }), [rulerEl])));
  const ruler = useMemo(
    () => (
      <div ref={setRulerEl} className="relative h-4 w-full text-[10px] text-muted-foreground" data-time-ruler>
        {rulerTicks(total, rulerWidth).map((t) => (
          <span key={t.time} className="absolute -translate-x-1/2" style={{ left: `${t.percent}%` }}>
            {t.label}
          </span>
        ))}
      </div>
    ),
    [total, rulerWidth],
  );

  // In the desktop window the whole recording is read ahead: a streamed element answers each seek with
  // a new range request and fills its buffer again (a seek took over a tenth of a second), one that
  // holds the file seeks within it. Chromium keeps what it reads ahead in the page's memory (a
  // three-hour recording took the page over 300 MB), so the browser host streams.
  const preload = useMemo(() => (hostInfo().kind === "desktop" ? "auto" : "metadata"), []);

  const hint = `Space ${MIDDLE_DOT} ${isApple() ? "⌘" : "Ctrl"}+Space in text fields`;
  const wall = scheduledStartAt ? (t: number) => formatWallClock(t, scheduledStartAt) : null;
  const showWaveBox = !!audioSrc || layers.length > 0 || !!props.peaks || total > 0;
  const enabledChipLayers = layers.filter((l) => l.enabled && l.channelIndex !== undefined);
  const startDate = scheduledStartAt ? new Date(scheduledStartAt) : null;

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
      <div className="flex flex-wrap items-center gap-2">
        <div
          className="min-w-0 truncate font-medium"
          title={compact && props.transcriptSaveStatusLine ? `${props.filename || "Transcript"} · ${props.transcriptSaveStatusLine}` : undefined}
        >
          {props.filename || "No file"}
        </div>
        {!compact && props.transcriptSaveStatusLine ? (
          <span className="text-xs text-muted-foreground" data-save-status>
            {props.transcriptSaveStatusLine}
          </span>
        ) : null}
        {props.persistedChannelLevels && props.persistedChannelLevels.length >= 2 ? (
          <span className="flex h-4 items-end gap-px" title="Per-channel level from saved volume analysis (approximate at playhead)">
            {props.persistedChannelLevels.slice(0, 8).map((v, i) => (
              <span
                key={i}
                className="w-1 bg-sky-400"
                style={{ height: v > 0.03 ? `max(2px, ${Math.min(100, v * 100)}%)` : `${Math.max(0, v * 100)}%` }}
              />
            ))}
          </span>
        ) : null}
        <button type="button" title="Skip back 10s (Left Arrow)" onClick={() => sync.seek(skipTarget(currentTime, -10, total), "controlbar")}>
          -10s
        </button>
        <button type="button" data-play-button title={isPlaying ? `Pause (${hint})` : `Play (${hint})`} onClick={togglePlay}>
          {isPlaying ? "Pause" : "Play"}
        </button>
        <button type="button" title="Skip forward 10s (Right Arrow)" onClick={() => sync.seek(skipTarget(currentTime, 10, total), "controlbar")}>
          +10s
        </button>
        <button
          type="button"
          data-speed-button
          title="Cycle playback speed"
          onClick={() => onPlaybackRateChange?.(nextPlaybackSpeed(playbackRate))}
        >
          {playbackRate}
          {TIMES}
        </button>
        {props.listenTrailEnabled !== undefined && props.onListenTrailToggle ? (
          <button type="button" title={TRAIL_TOOLTIP} aria-pressed={props.listenTrailEnabled} onClick={props.onListenTrailToggle}>
            Trail
          </button>
        ) : null}
        <span
          data-time-display
          className="font-mono tabular-nums"
          onDoubleClick={editStart}
          title={onScheduledStartChange ? "Double-click to edit recording start" : undefined}
        >
          {formatTimecode(currentTime)} / {formatTimecode(total)}
          {wall ? ` ${MIDDLE_DOT} ${wall(currentTime)} ${RIGHT_ARROW} ${wall(total)}` : ""}
        </span>
        {!compact && wall && startDate && Number.isFinite(startDate.getTime()) ? (
          <span
            className="text-xs text-muted-foreground"
            onDoubleClick={editStart}
            title={onScheduledStartChange ? "Session · wall span of recording · double-click to edit start" : undefined}
          >
            {startDate.toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" })} {MIDDLE_DOT} {wall(0)}
            {` ${RIGHT_ARROW} `}
            {wall(total)}
          </span>
        ) : null}
        {typeof jumpOriginTime === "number" && Number.isFinite(jumpOriginTime) ? (
          <button
            type="button"
            data-jump-origin
            title={`Return to ${formatTimecode(jumpOriginTime)} (⌘/Ctrl+Shift+J). Right-click to dismiss.`}
            onClick={() => sync.returnToJumpOrigin()}
            onContextMenu={(e) => {
              e.preventDefault();
              sync.clearJumpOrigin();
            }}
          >
            {RETURN_ARROW} {formatTimecode(jumpOriginTime)}
          </button>
        ) : null}
        {!compact ? (
          <span ref={meterRef} className="flex items-center gap-1 text-xs" data-level-meter data-level={(0).toFixed(3)}>
            lvl
            <span className="inline-block h-1.5 w-16 overflow-hidden rounded bg-slate-700">
              <span ref={meterBarRef} className="block h-full bg-emerald-400" style={{ width: levelMeterWidth(0) }} />
            </span>
          </span>
        ) : null}
        {!compact && isValidSelection(selection) && props.onRetranscribeSelection ? (
          <button
            type="button"
            title="Re-transcribe current selection (respects enabled channels when deciding what to replace)"
            onClick={() => props.onRetranscribeSelection!(selection)}
          >
            Re-transcribe selection
          </button>
        ) : null}
      </div>
      {showWaveBox ? (
        <div
          ref={boxRef}
          className="relative w-full"
          style={{ height: compact ? 52 : 96 }}
          title="Click to seek · Space toggles play/pause · Ctrl/Cmd + scroll to zoom · Shift + scroll to pan"
          onMouseDown={(e) => {
            if (e.button === 0) dragging.current = { moved: false };
          }}
          onMouseMove={(e) => {
            if (dragging.current && e.buttons & 1) dragging.current.moved = true;
          }}
          onMouseUp={(e: ReactMouseEvent) => {
            const d = dragging.current;
            dragging.current = null;
            if (d?.moved) openMenu(e.clientX, e.clientY);
          }}
          onContextMenu={(e) => {
            if (isValidSelection(selection)) {
              e.preventDefault();
              openMenu(e.clientX, e.clientY);
            }
          }}
        >
          <CompositeChannelWaveform
            channels={layers}
            currentTime={map.currentTime}
            duration={map.duration}
            windowStartSec={map.windowStartSec}
            windowDurationSec={map.windowDurationSec}
            selection={map.selection}
            onSeek={seekFromWaveform}
            onSelectionChange={selectFromWaveform}
            height={compact ? 44 : 88}
            bgColor="#111827"
            displayAmplitudeBoost={compact ? 1.85 : 3.25}
            markerTime={typeof jumpOriginTime === "number" ? jumpOriginTime - map.offset : null}
          />
        </div>
      ) : null}
      {!compact && props.onToggleCompositeWaveformLayer && enabledChipLayers.length > 1 ? (
        <div className="flex flex-wrap items-center gap-1 text-xs">
          <span>Layers</span>
          {enabledChipLayers.map((l) => (
            <button
              key={l.channelIndex}
              type="button"
              data-layer-chip={l.channelIndex}
              className="rounded border px-1"
              style={{ borderColor: l.showOnComposite === false ? "#6b7280" : l.color }}
              title={`${l.showOnComposite === false ? "Show" : "Hide"} ${l.label} on waveform`}
              onClick={() => props.onToggleCompositeWaveformLayer!(l.channelIndex!)}
            >
              {chipLabel(l.label)}
            </button>
          ))}
        </div>
      ) : null}
      {!compact && total > 0 ? ruler : null}
      {!compact && audioSrc && total > 0 ? (
        <div className="relative w-full" title="Sky box = transcript-visible zoom window · ^ = audio playhead · drag to move window">
          <div className="relative h-3 text-[10px]">
            <span className="absolute -translate-x-1/2" style={{ left: `${Math.min(100, (currentTime / total) * 100)}%` }}>
              ^
            </span>
            {typeof jumpOriginTime === "number" ? (
              <span
                className="absolute -translate-x-1/2"
                style={{ left: `${Math.min(100, (jumpOriginTime / total) * 100)}%` }}
                title="Jump origin (where you came from)"
              >
                {RETURN_ARROW}
              </span>
            ) : null}
          </div>
          <WaveformBar
            currentTime={currentTime}
            durationHint={total}
            precomputed={props.peaks}
            requirePrecomputed
            height={20}
            waveColor="#64748b"
            bgColor="#111827"
            windowStartSec={0}
            windowDurationSec={total}
            markerTime={jumpOriginTime}
          />
          {waveformZoom.durationSec < total - 0.02 ? (
            <div
              className="pointer-events-none absolute bottom-0 h-5 border border-sky-400 bg-sky-400/20"
              style={{
                left: `${(waveformZoom.startSec / total) * 100}%`,
                width: `${Math.min(100, Math.max(2, (waveformZoom.durationSec / total) * 100))}%`,
              }}
            />
          ) : null}
          <div
            className="absolute inset-0 cursor-pointer"
            title="Click to seek audio to this position"
            data-mini-overview
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              if (!(r.width > 0)) return;
              blurEditableFocus();
              const t = Math.min(Math.max((e.clientX - r.left) / r.width, 0), 1) * total;
              sync.seek(t, "controlbar-mini-overview");
              sync.requestTranscriptScrollToTime(t, CONTROL_BAR_SCROLL_SOURCE);
            }}
          />
        </div>
      ) : null}
      {menu ? (
        <SelectionMenu
          menu={menu}
          onClose={() => setMenu(null)}
          onRetranscribe={props.onRetranscribeSelection}
          selectedChannelLabel={hasVolumeSteps ? props.selectedChannelLabel : null}
          onAdjustSelected={props.onAdjustSelectedChannelVolume}
          onAdjustEnabled={props.onAdjustEnabledChannelsVolume}
        />
      ) : null}
    </div>
  );
}

function SelectionMenu(p: {
  menu: { x: number; y: number; span: TimeSelection };
  onClose(): void;
  onRetranscribe?: (s: TimeSelection) => void;
  selectedChannelLabel?: string | null;
  onAdjustSelected?: (d: number) => void;
  onAdjustEnabled?: (d: number) => void;
}) {
  const sync = useAudioSync();
  const { span } = p.menu;
  const pos = menuPlacement(p.menu.x, p.menu.y, typeof window !== "undefined" ? window : undefined);
  return (
    <div
      role="menu"
      data-selection-menu
      className="fixed z-[9999] rounded border bg-slate-900 py-1 text-sm text-white shadow-lg"
      style={{ left: pos.left, top: pos.top, minWidth: 220, maxWidth: 300 }}
    >
      <div className="px-3 py-1 font-mono text-xs text-slate-400">
        {formatTimecode(span.start)} - {formatTimecode(span.end)}
      </div>
      {p.onRetranscribe ? <MenuItem label="Re-transcribe selected" run={() => (p.onClose(), p.onRetranscribe!(span))} /> : null}
      <MenuItem
        label="Play from start"
        run={() => {
          p.onClose();
          sync.seek(span.start, "controlbar-selection-menu");
          sync.play("controlbar-selection-menu");
        }}
      />
      <MenuItem
        label="Zoom to this"
        run={() => {
          const s = sync.selection ?? span;
          const t = Math.min(s.start, s.end);
          sync.seek(t, "controlbar-selection-seek");
          sync.requestTranscriptScrollToTime(t, CONTROL_BAR_SCROLL_SOURCE);
          p.onClose();
        }}
      />
      {(p.selectedChannelLabel && p.onAdjustSelected) || p.onAdjustEnabled ? (
        <>
          <div className="my-1 border-t border-slate-700" />
          <div className="px-3 text-xs text-slate-400">Volume +/-10%</div>
          {p.selectedChannelLabel && p.onAdjustSelected ? (
            <>
              <MenuItem label={`${p.selectedChannelLabel} +10%`} run={() => p.onAdjustSelected!(0.1)} />
              <MenuItem label={`${p.selectedChannelLabel} -10%`} run={() => p.onAdjustSelected!(-0.1)} />
            </>
          ) : null}
          {p.onAdjustEnabled ? (
            <>
              <MenuItem label={`All enabled +10%`} run={() => p.onAdjustEnabled!(0.1)} />
              <MenuItem label={`All enabled -10%`} run={() => p.onAdjustEnabled!(-0.1)} />
            </>
          ) : null}
        </>
      ) : null}
    </div>
  );
}

function MenuItem({ label, run }: { label: string; run(): void }) {
  return (
    <button type="button" role="menuitem" className="block w-full px-3 py-1 text-left hover:bg-slate-700" onClick={run}>
      {label}
    </button>
  );
}
