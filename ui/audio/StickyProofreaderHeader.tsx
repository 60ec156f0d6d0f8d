// The proofreader's sticky audio header: transport bar, channel faders, the Mixer section and the playback keys.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { computeWaveformPeaksForChannel } from "../api/peaks";
import type { AudioChunkRecord, TranscriptRecord } from "../api/types";
import { useKey } from "../shell/keys";
import { isInsideEditable } from "../shell/typing";
import { useAudioSync, type TimeSelection } from "./AudioSyncProvider";
import { channelColor } from "./channelColors";
import { ControlBar } from "./ControlBar";
import {
  chunkOffsetAt,
  compositeLayers,
  diagnosticNotes,
  faderCommit,
  FADER_TICKS,
  headerKeyAction,
  hintLength,
  levelSlotsAt,
  stepEnabledVolumes,
  stepSelectedVolume,
  selectedRow,
  sharedPlaybackKey,
  summarizePeaks,
  type ChannelDebug,
  type CompositeWaveformDebug,
  type VolumeSeries,
} from "./headerLogic";
import { clampVolume, toggleRow, MIXER_MAX_VOLUME, type ChannelConfigRow } from "./mixer";
import { MultiChannelControls, type FirstWords } from "./MultiChannelControls";
import { isTrmPath, type ChannelFiles } from "./playableAudio";
import { toFloatPeaks, type PeaksData } from "./waveformGeometry";

export interface ChannelVolumeCommit {
  channelIndex: number;
  fromVolume: number;
  toVolume: number;
  deltaPercent: number;
}

export interface StickyProofreaderHeaderProps {
  compactBar?: boolean;
  audioSrc?: string | null;
  filename?: string | null;
  playbackRate?: number;
  onPlaybackRateChange?: (rate: number) => void;
  onAudioRef?: (el: HTMLAudioElement | null) => void;
  scheduledStartAt?: string | null;
  onScheduledStartChange?: (iso: string | null) => void;
  peaks?: PeaksData | null;
  onRetranscribeSelection?: (span: TimeSelection) => void;
  onEndedChunk?: () => void;
  totalDurationSec?: number;
  onBeforePlay?: () => number | null | undefined;
  listenTrailEnabled?: boolean;
  onListenTrailToggle?: () => void;
  transcriptSaveStatusLine?: string | null;
  duration?: number;
  timeOffset?: number;
  channelConfig?: ChannelConfigRow[] | null;
  onChannelConfigChange?: (rows: ChannelConfigRow[]) => void;
  channelFiles?: ChannelFiles | null;
  channelPeaks?: Record<number, { min: ArrayLike<number>; max: ArrayLike<number>; duration: number }> | null;
  firstWordsByChannel?: Record<number, FirstWords> | null;
  transcript?: TranscriptRecord | null;
  initialChannelConfig?: ChannelConfigRow[] | null;
  audioChunks?: AudioChunkRecord[] | null;
  mixerExpanded?: boolean;
  onMixerExpandedChange?: (open: boolean) => void;
  commandPaletteOpen?: boolean;
  onChannelLevelsChange?: (levels: number[], at: { globalTime: number; playing: boolean }) => void;
  onChannelVolumeCommit?: (c: ChannelVolumeCommit) => void;
  channelVolumeSeries?: VolumeSeries[] | null;
  volumeHintDurationSec?: number;
  onCompositeWaveformDebug?: (record: CompositeWaveformDebug) => void;
  /** While true the mixer's channel players and the decoding of missing channel peaks wait. */
  mediaHeld?: boolean;
  /** Resolves when the mixer's next channel player may be made. */
  beforePlayerStart?: () => Promise<void>;
  /** Received for the host's convenience and not used here. */
  checkpoints?: unknown;
  onAddCheckpoint?: unknown;
  onTranscribeSelection?: unknown;
  onRetranscribeChannel?: unknown;
}

type PeakStatus = { ok: boolean; error?: string };

function focusBlocksSpace(): boolean {
  const el = document.activeElement as HTMLElement | null;
  if (!el || el === document.body) return false;
  if (el.closest?.('[data-proofreader-plain-transcript="true"]')) return true;
  if (["INPUT", "SELECT", "BUTTON", "TEXTAREA"].includes(el.tagName)) return true;
  return isInsideEditable(el);
}

export function StickyProofreaderHeader(props: StickyProofreaderHeaderProps) {
  const {
    compactBar = false,
    duration = 0,
    channelConfig,
    onChannelConfigChange,
    channelFiles,
    transcript,
    audioChunks,
    totalDurationSec,
    playbackRate = 1,
    onPlaybackRateChange,
  } = props;
  const sync = useAudioSync();
  const rows = useMemo(() => channelConfig ?? [], [channelConfig]);
  const multi = !!channelFiles?.channelPaths?.length || isTrmPath(channelFiles?.allMixPath) || rows.length >= 2;
  const [ownMixerOpen, setOwnMixerOpen] = useState(false);
  const mixerOpen = props.mixerExpanded ?? ownMixerOpen;
  const setMixerOpen = (open: boolean) => {
    if (props.mixerExpanded === undefined) setOwnMixerOpen(open);
    props.onMixerExpandedChange?.(open);
  };
  const [audioEl, setAudioEl] = useState<HTMLAudioElement | null>(null);
  const audioRef = useRef<HTMLAudioElement | null>(null);
  audioRef.current = audioEl;
  const onAudioRef = props.onAudioRef;
  const handleAudioRef = useCallback(
    (el: HTMLAudioElement | null) => {
      setAudioEl(el);
      onAudioRef?.(el);
    },
    [onAudioRef],
  );

  // Channel peaks: saved ones, and those fetched for rows without bins.
  const [fetched, setFetched] = useState<Record<number, PeaksData>>({});
  const [statuses, setStatuses] = useState<Record<number, PeakStatus>>({});
  const [hidden, setHidden] = useState<Record<number, boolean>>({});
  const transcriptId = transcript?.id ?? null;
  useEffect(() => {
    setFetched({});
    setStatuses({});
    setHidden({});
  }, [transcriptId]);
  const precomputed = useMemo(() => {
    const out: Record<number, PeaksData> = {};
    for (const [k, v] of Object.entries(props.channelPeaks ?? {})) if (v) out[Number(k)] = toFloatPeaks(v);
    return out;
  }, [props.channelPeaks]);
  const recorder = isTrmPath(channelFiles?.allMixPath) && !channelFiles?.channelPaths?.length;
  const decodeIndex = useCallback((r: ChannelConfigRow) => (recorder || isTrmPath(r.path) ? r.index : 0), [recorder]);
  const missingKey = rows
    .filter((r) => r.path && !(precomputed[r.index]?.min.length > 0))
    .map((r) => `${r.index}:${r.path}`)
    .join("|");
  const mediaHeld = !!props.mediaHeld;
  useEffect(() => {
    if (!multi || !missingKey || mediaHeld) return;
    let cancelled = false;
    const wanted = rows.filter((r) => r.path && !(precomputed[r.index]?.min.length > 0));
    Promise.all(
      wanted.map(async (r) => {
        try {
          const p = await computeWaveformPeaksForChannel(r.path, decodeIndex(r), 1500);
          if (p.min.length && p.max.length) return { r, peaks: toFloatPeaks(p), status: { ok: true } };
          return { r, peaks: null, status: { ok: false, error: "decode returned no bins" } };
        } catch (e) {
          return { r, peaks: null, status: { ok: false, error: e instanceof Error ? e.message : String(e) } };
        }
      }),
    ).then((results) => {
      if (cancelled) return;
      const map: Record<number, PeaksData> = {};
      for (const x of results) if (x.peaks) map[x.r.index] = x.peaks;
      setFetched(map);
      setStatuses((s) => {
        const next = { ...s };
        for (const x of results) next[x.r.index] = x.status;
        return next;
      });
    });
    return () => {
      cancelled = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [multi, missingKey, mediaHeld]);
  const merged = useMemo(() => {
    const out: Record<number, PeaksData> = { ...precomputed };
    for (const [k, v] of Object.entries(fetched)) if (!(out[Number(k)]?.min.length > 0)) out[Number(k)] = v;
    return out;
  }, [precomputed, fetched]);
  const layers = useMemo(() => compositeLayers(rows, merged, hidden), [rows, merged, hidden]);

  // Diagnostics record for the waveform inspector.
  const onDebug = props.onCompositeWaveformDebug;
  const debugKey = useRef("");
  useEffect(() => {
    if (!onDebug) return;
    const channels: ChannelDebug[] = rows.map((r, i) => ({
      listPosition: i,
      channelIndex: r.index,
      label: r.label,
      enabled: r.enabled,
      volume: Number.isFinite(r.volume) ? r.volume : 1,
      path: typeof r.path === "string" ? r.path : "",
      peakSource: precomputed[r.index]?.min.length ? "precomputed_db" : fetched[r.index] ? "client_fetch" : "none",
      ipcDecodeChannelIndexUsed: decodeIndex(r),
      peakFetch: statuses[r.index] ?? null,
      peaks: summarizePeaks(merged[r.index]),
    }));
    const series = props.channelVolumeSeries;
    const body = {
      transcriptId: transcriptId,
      filename: (transcript?.filename as string | undefined) ?? props.filename ?? null,
      hasMultiChannel: multi,
      compositeOverlayLayerCount: layers.length,
      mixPeaks: summarizePeaks(props.peaks),
      channelVolumeRms: series?.length
        ? { seriesCount: series.length, byChannel: series.map((s) => ({ ch: s.ch, rmsBins: s.rms.length })) }
        : null,
      channels,
      notes: diagnosticNotes(channels),
    };
    const key = JSON.stringify(body);
    if (key === debugKey.current) return;
    debugKey.current = key;
    onDebug({ capturedAtIso: new Date().toISOString(), ...body });
  });

  // Chunked playback offset.
  const offset = chunkOffsetAt(audioChunks, sync.currentTime, props.timeOffset);

  // Level relay with the state of the last render.
  const relayState = useRef({ t: 0, playing: false });
  relayState.current = { t: sync.currentTime, playing: sync.isPlaying };
  const onLevelsProp = props.onChannelLevelsChange;
  const onLevels = useMemo(
    () => (onLevelsProp ? (levels: number[]) => onLevelsProp(levels, { globalTime: relayState.current.t, playing: relayState.current.playing }) : undefined),
    [onLevelsProp],
  );

  // Saved volume analysis at the playhead.
  const len = hintLength(props.volumeHintDurationSec, duration, totalDurationSec);
  const savedLevels = levelSlotsAt(props.channelVolumeSeries, sync.currentTime, len);

  const report = (next: ChannelConfigRow[]) => onChannelConfigChange?.(next);

  // Fader commits.
  const faderStart = useRef<Record<number, number>>({});
  const beginFader = (r: ChannelConfigRow) => {
    if (faderStart.current[r.index] === undefined) faderStart.current[r.index] = Number.isFinite(r.volume) ? r.volume : 1;
  };
  const endFader = (r: ChannelConfigRow, value: number) => {
    const from = faderStart.current[r.index];
    if (from === undefined) return;
    delete faderStart.current[r.index];
    const to = Number.isFinite(value) ? value : from;
    const c = faderCommit(r.index, from, to);
    if (c) props.onChannelVolumeCommit?.(c);
  };

  // Playback keys, on the window after the screen's own hotkeys and the application's shortcuts.
  const keyContext = (e: KeyboardEvent) => ({
    time: sync.currentTime,
    length: duration || totalDurationSec || 0,
    rate: playbackRate,
    rows,
    filename: props.filename,
    commandPaletteOpen: props.commandPaletteOpen,
    focusBlocksSpace: focusBlocksSpace(),
    editableTarget: isInsideEditable(document.activeElement) || isInsideEditable(e.target as Node),
  });
  useKey({
    order: "last",
    whileTyping: true,
    keyTest: (e) => (!e.defaultPrevented || sharedPlaybackKey(e)) && headerKeyAction(e, keyContext(e)) !== null,
    perform: (e) => {
      const action = headerKeyAction(e, keyContext(e));
      if (!action) return;
      if (action.kind === "toggle") {
        if (sync.isPlaying) sync.pause(action.origin);
        else sync.play(action.origin);
      } else if (action.kind === "seek") sync.seek(action.time, "keyboard");
      else if (action.kind === "rate") onPlaybackRateChange?.(action.rate);
      else if (action.kind === "rows") onChannelConfigChange?.(action.rows);
    },
  });

  // Sticky height for the page's scroll offsets.
  const rootRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = rootRef.current;
    if (!el) return;
    const write = () => document.documentElement.style.setProperty("--proofreader-sticky-height", `${el.offsetHeight}px`);
    write();
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(write) : null;
    ro?.observe(el);
    return () => {
      ro?.disconnect();
      document.documentElement.style.removeProperty("--proofreader-sticky-height");
    };
  }, []);

  const sel = selectedRow(rows);
  return (
    <div
      ref={rootRef}
      className="sticky z-30 border-b bg-background p-2"
      style={{ top: "var(--app-navbar-height, 0)", paddingLeft: "calc(var(--matter-toggle-width, 0px) + 0.5rem)" }}
      data-app-sticky-proofreader-bar=""
      data-compact-bar={compactBar ? "true" : "false"}
    >
      <div className="flex gap-3">
        <div className="min-w-0 flex-1">
          <ControlBar
            compact={compactBar}
            audioSrc={props.audioSrc}
            filename={props.filename}
            transcriptSaveStatusLine={props.transcriptSaveStatusLine}
            playbackRate={playbackRate}
            onPlaybackRateChange={onPlaybackRateChange}
            onAudioRef={handleAudioRef}
            scheduledStartAt={props.scheduledStartAt}
            onScheduledStartChange={props.onScheduledStartChange}
            duration={duration}
            totalDurationSec={totalDurationSec}
            peaks={props.peaks}
            channelPeakLayers={layers}
            onToggleCompositeWaveformLayer={(i) => setHidden((h) => ({ ...h, [i]: !h[i] }))}
            timeOffset={offset}
            onEndedChunk={props.onEndedChunk}
            onBeforePlay={props.onBeforePlay}
            listenTrailEnabled={props.listenTrailEnabled}
            onListenTrailToggle={props.onListenTrailToggle}
            onRetranscribeSelection={props.onRetranscribeSelection}
            selectedChannelLabel={multi ? (sel?.label ?? null) : null}
            onAdjustSelectedChannelVolume={multi ? (d) => report(stepSelectedVolume(rows, d)) : undefined}
            onAdjustEnabledChannelsVolume={multi ? (d) => report(stepEnabledVolumes(rows, d)) : undefined}
            persistedChannelLevels={savedLevels ?? undefined}
          />
        </div>
        {multi && rows.length > 0 && !compactBar ? (
          <div className="flex flex-col gap-1" data-fader-column>
            <div className="flex gap-2">
              {rows.map((r) => {
                const color = channelColor(r.index);
                const lvl = savedLevels?.[r.index] ?? 0;
                const pct = Math.round(clampVolume(r.volume) * 100);
                return (
                  <div key={r.index} className="relative flex h-24 w-6 flex-col items-center" data-fader={r.index}>
                    <div className="absolute inset-y-0 w-1 rounded bg-slate-700" />
                    <div
                      className="absolute bottom-0 w-1 rounded bg-slate-400/60"
                      style={{ height: `${Math.min(100, Math.max(2, lvl * 100))}%` }}
                      title="Relative level from saved channel volume analysis at this time"
                    />
                    <div
                      className="absolute bottom-0 w-2 rounded"
                      style={{
                        height: `${Math.min(100, Math.max(0, (r.volume / MIXER_MAX_VOLUME) * 100))}%`,
                        background: `linear-gradient(to top, ${color}, ${color}66)`,
                      }}
                    />
                    {FADER_TICKS.map((t) => (
                      <div
                        key={t}
                        className="absolute left-0 h-px w-full"
                        style={{ bottom: `${(t / MIXER_MAX_VOLUME) * 100}%`, background: t === 1 ? "#e5e7eb" : "#6b7280" }}
                      />
                    ))}
                    <input
                      type="range"
                      min={0}
                      max={2}
                      step={0.01}
                      value={r.volume}
                      aria-label={`Volume for ${r.label}`}
                      title={`${r.label} (${pct}%)`}
                      className="absolute inset-0 h-full w-full cursor-pointer opacity-0"
                      style={{ writingMode: "vertical-lr", direction: "rtl" }}
                      onMouseDown={() => beginFader(r)}
                      onTouchStart={() => beginFader(r)}
                      onFocus={() => beginFader(r)}
                      onMouseUp={(e) => endFader(r, Number((e.target as HTMLInputElement).value))}
                      onTouchEnd={(e) => endFader(r, Number((e.target as HTMLInputElement).value))}
                      onKeyUp={(e) => {
                        if (["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Enter"].includes(e.key)) {
                          endFader(r, Number((e.target as HTMLInputElement).value));
                        }
                      }}
                      onChange={(e) => {
                        beginFader(r);
                        const v = clampVolume(Number(e.target.value));
                        report(rows.map((x) => (x.index === r.index ? { ...x, volume: v } : x)));
                      }}
                    />
                  </div>
                );
              })}
            </div>
            <div className="flex flex-col gap-0.5">
              {rows.map((r) => (
                <button
                  key={r.index}
                  type="button"
                  data-channel-button={r.index}
                  aria-pressed={r.enabled}
                  className="truncate border-l-4 px-1 text-left text-xs"
                  style={{ borderLeftColor: channelColor(r.index), opacity: r.enabled ? 1 : 0.5 }}
                  title={`${r.label} (Ch ${r.index + 1})`}
                  onClick={() => report(toggleRow(rows, r.index))}
                >
                  {r.label} Ch {r.index + 1}
                </button>
              ))}
            </div>
          </div>
        ) : null}
      </div>
      {multi ? (
        <div className="mt-1">
          <button type="button" data-mixer-toggle aria-expanded={mixerOpen} onClick={() => setMixerOpen(!mixerOpen)}>
            Mixer <span className="text-xs text-muted-foreground">Multi-channel mix, levels & waveforms</span>
          </button>
          <div style={{ display: mixerOpen ? "block" : "none", maxHeight: "min(70vh, 520px)", overflowY: "auto" }}>
            {mediaHeld ? null : (
              <MultiChannelControls
                transcript={transcript}
                channelFiles={channelFiles}
                audioRef={audioRef}
                onChannelConfigChange={onChannelConfigChange}
                duration={duration || totalDurationSec || 0}
                initialChannelConfig={props.initialChannelConfig}
                channelPeaks={merged}
                firstWordsByChannel={props.firstWordsByChannel}
                channelConfig={channelConfig}
                audioChunks={audioChunks}
                onChannelLevelsChange={onLevels}
                beforePlayerStart={props.beforePlayerStart}
              />
            )}
          </div>
        </div>
      ) : null}
    </div>
  );
}
