// The shared playhead of one screen: position, play request, selection, zoom window, seeks and scroll pulses.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";

export interface TimeSelection {
  start: number;
  end: number;
}
export interface WaveformZoom {
  startSec: number;
  durationSec: number;
}
export interface SeekMeta {
  timeSec: number;
  origin?: string;
  id: number;
}
export interface ScrollPulse {
  timeSec: number;
  id: number;
  scrollSource: string;
}

export type SelectionUpdate = TimeSelection | null | ((prev: TimeSelection | null) => TimeSelection | null);
export type ZoomUpdate = WaveformZoom | ((prev: WaveformZoom) => WaveformZoom);

export interface AudioSyncState {
  currentTime: number;
  duration: number;
  isPlaying: boolean;
  selection: TimeSelection | null;
  waveformZoom: WaveformZoom;
  lastSeekMeta: SeekMeta;
  transcriptScrollPulse: ScrollPulse | null;
  jumpOriginTime: number | null;
  seek(time: number, origin?: string): void;
  play(origin?: string): void;
  pause(origin?: string): void;
  setTimeExternal(time: number, origin?: string): void;
  setPlaying(flag: boolean, origin?: string): void;
  setSelection(selection: SelectionUpdate, origin?: string): void;
  registerDuration(seconds: number | null | undefined): void;
  setWaveformZoom(zoom: ZoomUpdate, origin?: string): void;
  isEventFrom(origin: string): boolean;
  pauseTranscriptWaveformLink(ms?: number): void;
  isTranscriptWaveformLinkPaused(): boolean;
  requestTranscriptScrollToTime(time: number, source: string): void;
  returnToJumpOrigin(): void;
  clearJumpOrigin(): void;
}

const JUMP_ORIGIN_RETURN = "jump-origin-return";
export const CONTROL_BAR_SCROLL_SOURCE = "simple-proofreader-control-bar";
/** A seek at least this long remembers where it came from. */
const JUMP_ORIGIN_MIN_SEC = 0.35;
const DEFAULT_ZOOM: WaveformZoom = { startSec: 0, durationSec: 22 };

export function clampZoomWindow(start: number, duration: number, total: number): WaveformZoom {
  if (!(total > 0)) return { ...DEFAULT_ZOOM };
  const d = Math.max(2, Math.min(duration, total));
  const s = Math.max(0, Math.min(start, Math.max(0, total - d)));
  return { startSec: s, durationSec: d };
}

// The previous window when nothing moved, so a repeated registration does not redraw every listener.
function sameZoom(prev: WaveformZoom, next: WaveformZoom): WaveformZoom {
  return prev.startSec === next.startSec && prev.durationSec === next.durationSec ? prev : next;
}

const AudioSyncContext = createContext<AudioSyncState | null>(null);

/** Told of every explicit seek (its clamped time) in the call that makes it, before any render. */
export type SeekFollower = (time: number) => void;
const SeekFollowersContext = createContext<Set<SeekFollower> | null>(null);

export function AudioSyncProvider({ children }: { children?: ReactNode }) {
  const [currentTime, setCurrentTime] = useState(0);
  const [duration, setDuration] = useState(0);
  const [isPlaying, setIsPlaying] = useState(false);
  const [selection, setSelectionState] = useState<TimeSelection | null>(null);
  const [waveformZoom, setZoom] = useState<WaveformZoom>(DEFAULT_ZOOM);
  const [lastSeekMeta, setLastSeekMeta] = useState<SeekMeta>({ timeSec: 0, id: 0 });
  const [transcriptScrollPulse, setPulse] = useState<ScrollPulse | null>(null);
  const [jumpOriginTime, setJumpOrigin] = useState<number | null>(null);

  const originRef = useRef<string | undefined>(undefined);
  const followers = useRef(new Set<SeekFollower>());
  // A player moved by the render that follows a seek starts late by that render, on a large page by
  // tens of milliseconds or more: it is moved here, in the seek's own call.
  const tellFollowers = (time: number) => {
    for (const f of followers.current) {
      try {
        f(time);
      } catch (e) {
        console.warn("[zel:fe] seek follower failed", e);
      }
    }
  };
  const renderedTime = useRef(0);
  renderedTime.current = currentTime;
  const linkPausedUntil = useRef(0);
  const durationSeen = useRef(false);

  // A seek not yet drawn: the playing element's own position reports (every frame) would otherwise
  // land in the same render after it and undo it.
  const seekPending = useRef(false);
  useEffect(() => {
    seekPending.current = false;
  }, [lastSeekMeta]);
  // Once the recording's length is known no seek goes past it: the element would stop at its end
  // while the shared time, the waveform and the text went on to the asked-for time.
  const durationRef = useRef(0);
  const withinRecording = (time: number) => {
    const t = Math.max(0, Number.isFinite(time) ? time : 0);
    return durationRef.current > 0 ? Math.min(t, durationRef.current) : t;
  };
  const seek = useCallback((time: number, origin?: string) => {
    seekPending.current = true;
    originRef.current = origin;
    const target = withinRecording(time);
    const previous = renderedTime.current;
    if (origin !== JUMP_ORIGIN_RETURN && Math.abs(target - previous) >= JUMP_ORIGIN_MIN_SEC) setJumpOrigin(previous);
    setCurrentTime(target);
    setLastSeekMeta((m) => ({ timeSec: target, origin, id: m.id + 1 }));
    tellFollowers(target);
  }, []);
  const play = useCallback((origin?: string) => {
    originRef.current = origin;
    setIsPlaying(true);
  }, []);
  const pause = useCallback((origin?: string) => {
    originRef.current = origin;
    setIsPlaying(false);
  }, []);
  const setPlaying = useCallback((flag: boolean, origin?: string) => {
    originRef.current = origin;
    setIsPlaying(flag);
  }, []);
  const setTimeExternal = useCallback((time: number, origin?: string) => {
    if (seekPending.current) return;
    originRef.current = origin;
    setCurrentTime(time);
  }, []);
  const setSelection = useCallback((next: SelectionUpdate, origin?: string) => {
    originRef.current = origin;
    setSelectionState(next);
  }, []);
  const registerDuration = useCallback((seconds: number | null | undefined) => {
    if (seconds == null || !(seconds > 0)) return;
    durationRef.current = seconds;
    setDuration(seconds);
    if (!durationSeen.current) {
      durationSeen.current = true;
      setZoom({ startSec: 0, durationSec: seconds });
    } else {
      setZoom((z) => sameZoom(z, clampZoomWindow(z.startSec, z.durationSec, seconds)));
    }
  }, []);
  const setWaveformZoom = useCallback(
    (zoom: ZoomUpdate, origin?: string) => {
      originRef.current = origin;
      setZoom((prev) => {
        const next = typeof zoom === "function" ? zoom(prev) : zoom;
        return sameZoom(prev, clampZoomWindow(next.startSec, next.durationSec, duration));
      });
    },
    [duration],
  );
  const isEventFrom = useCallback((origin: string) => originRef.current === origin, []);
  const pauseTranscriptWaveformLink = useCallback((ms = 1100) => {
    linkPausedUntil.current = Math.max(linkPausedUntil.current, Date.now() + ms);
  }, []);
  const isTranscriptWaveformLinkPaused = useCallback(() => Date.now() < linkPausedUntil.current, []);
  const requestTranscriptScrollToTime = useCallback((time: number, source: string) => {
    setPulse({ timeSec: time, id: Date.now(), scrollSource: source });
  }, []);
  const returnToJumpOrigin = useCallback(() => {
    if (jumpOriginTime == null || !Number.isFinite(jumpOriginTime)) return;
    const target = withinRecording(jumpOriginTime);
    setJumpOrigin(renderedTime.current);
    originRef.current = JUMP_ORIGIN_RETURN;
    seekPending.current = true;
    setCurrentTime(target);
    setLastSeekMeta((m) => ({ timeSec: target, origin: JUMP_ORIGIN_RETURN, id: m.id + 1 }));
    setPulse({ timeSec: target, id: Date.now(), scrollSource: CONTROL_BAR_SCROLL_SOURCE });
    tellFollowers(target);
  }, [jumpOriginTime]);
  const clearJumpOrigin = useCallback(() => setJumpOrigin(null), []);

  const fields: AudioSyncState = {
    currentTime,
    duration,
    isPlaying,
    selection,
    waveformZoom,
    lastSeekMeta,
    transcriptScrollPulse,
    jumpOriginTime,
    seek,
    play,
    pause,
    setTimeExternal,
    setPlaying,
    setSelection,
    registerDuration,
    setWaveformZoom,
    isEventFrom,
    pauseTranscriptWaveformLink,
    isTranscriptWaveformLinkPaused,
    requestTranscriptScrollToTime,
    returnToJumpOrigin,
    clearJumpOrigin,
  };
  // Rebuilt only when a field changes: the field list is fixed, so its values serve as the dependencies.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const value = useMemo(() => fields, Object.values(fields));
  return (
    <SeekFollowersContext.Provider value={followers.current}>
      <AudioSyncContext.Provider value={value}>{children}</AudioSyncContext.Provider>
    </SeekFollowersContext.Provider>
  );
}

/** Calls the follower (its latest version) on every explicit seek of the nearest provider while mounted. */
export function useSeekFollower(follower: SeekFollower): void {
  const set = useContext(SeekFollowersContext);
  const latest = useRef(follower);
  latest.current = follower;
  useEffect(() => {
    if (!set) return;
    const f: SeekFollower = (t) => latest.current(t);
    set.add(f);
    return () => void set.delete(f);
  }, [set]);
}

export function useAudioSync(): AudioSyncState {
  const v = useContext(AudioSyncContext);
  if (!v) throw new Error("useAudioSync must be used within an AudioSyncProvider");
  return v;
}

/** The nearest provider's state, or null outside any provider (for components that also work alone). */
export function useOptionalAudioSync(): AudioSyncState | null {
  return useContext(AudioSyncContext);
}
