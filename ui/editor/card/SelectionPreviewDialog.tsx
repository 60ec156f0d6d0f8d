// Floating dialog that plays only a selected time range of the mix, with its own playhead, waveform and level trace.
import { Pause, Play, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useReducer, useRef, type PointerEvent as ReactPointerEvent } from "react";
import { formatPreviewTime } from "../../lib/timeText";
import { normalizePreviewRange, type PreviewRange } from "../timing/channels";
import { EN_DASH_SEPARATOR, MIDDLE_DOT_SEPARATOR } from "../timing/constants";
import {
  drawLevelTrace,
  drawRangeWaveform,
  END_MARGIN_SEC,
  LEVEL_HISTORY,
  levelOfBytes,
  previewPlacement,
  PREVIEW_WIDTH_PX,
  waitForMediaData,
  type MixPeaks,
  type PreviewAnchor,
} from "./previewMedia";

export interface SelectionPreviewDialogProps {
  src: string;
  range: PreviewRange;
  anchor?: PreviewAnchor;
  onClose: () => void;
  mixPeaks?: MixPeaks;
}

/** The dialog's own playhead, apart from the proofreader's shared one. */
export interface PreviewPlayheadState {
  currentTime: number;
  duration: number;
  isPlaying: boolean;
  origin: string;
}

type PlayheadAction =
  | { kind: "time"; time: number; origin: string }
  | { kind: "playing"; on: boolean; origin: string }
  | { kind: "duration"; duration: number }
  | { kind: "reset" };

const initialPlayhead: PreviewPlayheadState = { currentTime: 0, duration: 0, isPlaying: false, origin: "" };

function playheadReducer(state: PreviewPlayheadState, action: PlayheadAction): PreviewPlayheadState {
  switch (action.kind) {
    case "time":
      return { ...state, currentTime: Math.max(0, action.time), origin: action.origin };
    case "playing":
      return { ...state, isPlaying: action.on, origin: action.origin };
    case "duration":
      return action.duration > 0 ? { ...state, duration: action.duration } : state;
    case "reset":
      return initialPlayhead;
  }
}

interface Meter {
  context: AudioContext;
  analyser: AnalyserNode;
  bytes: Uint8Array<ArrayBuffer>;
}

type CapturingAudio = HTMLAudioElement & { captureStream?: () => MediaStream; mozCaptureStream?: () => MediaStream };

function buildMeter(audio: CapturingAudio): Meter | undefined {
  try {
    const capture = audio.captureStream ?? audio.mozCaptureStream;
    if (!capture) return undefined;
    const stream = capture.call(audio);
    if (!stream.getAudioTracks().length) return undefined;
    const Ctx = window.AudioContext;
    if (!Ctx) return undefined;
    const context = new Ctx();
    const analyser = context.createAnalyser();
    analyser.fftSize = 256;
    analyser.smoothingTimeConstant = 0.72;
    context.createMediaStreamSource(stream).connect(analyser);
    context.resume().catch(() => {});
    return { context, analyser, bytes: new Uint8Array(analyser.frequencyBinCount) };
  } catch {
    return undefined;
  }
}

const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

export function SelectionPreviewDialog({ src, range: givenRange, anchor, onClose, mixPeaks }: SelectionPreviewDialogProps) {
  const range = useMemo(() => normalizePreviewRange(givenRange.start, givenRange.end), [givenRange.start, givenRange.end]);
  const length = range.end - range.start;
  const [playhead, dispatch] = useReducer(playheadReducer, initialPlayhead);
  const audioRef = useRef<HTMLAudioElement>(null);
  const levelRef = useRef<HTMLCanvasElement>(null);
  const waveRef = useRef<HTMLCanvasElement>(null);
  const barRef = useRef<HTMLDivElement>(null);
  const scrubbing = useRef(false);

  useEffect(() => {
    const audio = audioRef.current as CapturingAudio | null;
    if (!audio) return;
    let cancelled = false;
    let frame = 0;
    let meter: Meter | undefined;
    const levels: number[] = [];
    const cleanups: Array<() => void> = [];
    const listen = (type: string, fn: () => void) => {
      audio.addEventListener(type, fn);
      cleanups.push(() => audio.removeEventListener(type, fn));
    };
    const tryMeter = () => {
      if (!meter && !cancelled) meter = buildMeter(audio);
    };
    const draw = () => {
      if (cancelled) return;
      let level = 0;
      if (meter) {
        meter.analyser.getByteTimeDomainData(meter.bytes);
        level = levelOfBytes(meter.bytes);
      }
      levels.push(level);
      if (levels.length > LEVEL_HISTORY) levels.shift();
      if (levelRef.current) drawLevelTrace(levelRef.current, levels);
      frame = requestAnimationFrame(draw);
    };
    dispatch({ kind: "reset" });
    audio.pause();
    audio.src = src;
    (async () => {
      try {
        await waitForMediaData(audio);
      } catch {
        return;
      }
      if (cancelled) return;
      audio.currentTime = range.start;
      dispatch({ kind: "duration", duration: length });
      dispatch({ kind: "time", time: 0, origin: "preview-init" });
      await nextFrame();
      await nextFrame();
      if (cancelled) return;
      listen("timeupdate", () => {
        const t = audio.currentTime;
        if (t >= range.end - END_MARGIN_SEC) {
          audio.pause();
          audio.currentTime = range.start;
          dispatch({ kind: "time", time: 0, origin: "preview-end" });
          dispatch({ kind: "playing", on: false, origin: "preview-end" });
          return;
        }
        dispatch({ kind: "time", time: Math.min(Math.max(0, t - range.start), length), origin: "preview" });
      });
      listen("play", () => dispatch({ kind: "playing", on: true, origin: "preview" }));
      listen("pause", () => dispatch({ kind: "playing", on: false, origin: "preview" }));
      const onFirstPlaying = () => {
        audio.removeEventListener("playing", onFirstPlaying);
        tryMeter();
      };
      audio.addEventListener("playing", onFirstPlaying);
      cleanups.push(() => audio.removeEventListener("playing", onFirstPlaying));
      frame = requestAnimationFrame(draw);
      audio.volume = 1;
      audio.muted = false;
      try {
        await audio.play();
      } catch {
        // Without a user gesture the start is refused; the Play button remains.
      }
      await nextFrame();
      tryMeter();
    })();
    return () => {
      cancelled = true;
      cancelAnimationFrame(frame);
      for (const c of cleanups) c();
      meter?.context.close().catch(() => {});
      audio.pause();
      audio.removeAttribute("src");
      audio.load();
      levels.length = 0;
    };
  }, [src, range.start, range.end, length]);

  useEffect(() => {
    if (waveRef.current) drawRangeWaveform(waveRef.current, mixPeaks, range, playhead.currentTime);
  }, [mixPeaks, range, playhead.currentTime]);

  const seekToPointer = useCallback(
    (clientX: number) => {
      const bar = barRef.current;
      const audio = audioRef.current;
      if (!bar || !audio || !(length > 0)) return;
      const rect = bar.getBoundingClientRect();
      const fraction = rect.width > 0 ? Math.max(0, Math.min(1, (clientX - rect.left) / rect.width)) : 0;
      audio.currentTime = range.start + fraction * length;
      dispatch({ kind: "time", time: fraction * length, origin: "preview-scrub" });
    },
    [length, range.start],
  );

  useEffect(() => {
    const move = (e: PointerEvent) => {
      if (scrubbing.current) seekToPointer(e.clientX);
    };
    const stop = () => {
      scrubbing.current = false;
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", stop);
    window.addEventListener("pointercancel", stop);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", stop);
      window.removeEventListener("pointercancel", stop);
    };
  }, [seekToPointer]);

  const onBarDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    scrubbing.current = true;
    try {
      e.currentTarget.setPointerCapture?.(e.pointerId);
    } catch {
      // Capture is a convenience; moves on the window still seek.
    }
    seekToPointer(e.clientX);
  };

  const togglePlay = () => {
    const audio = audioRef.current;
    if (!audio) return;
    if (audio.paused) audio.play()?.catch?.(() => {});
    else audio.pause();
  };

  const fraction = playhead.duration > 0 ? Math.max(0, Math.min(1, playhead.currentTime / playhead.duration)) : 0;
  const placement = previewPlacement(anchor, window.innerWidth, window.innerHeight);
  const shownDuration = playhead.duration > 0 ? playhead.duration : length;

  return (
    <div
      role="dialog"
      aria-label="Selection audio preview"
      className="fixed z-[1000] rounded-lg border border-slate-700 bg-slate-900 p-3 text-slate-100 shadow-xl"
      style={{ width: PREVIEW_WIDTH_PX, ...placement }}
    >
      <audio ref={audioRef} preload="metadata" aria-label="Selection preview" hidden />
      <div className="flex items-start justify-between gap-2">
        <div>
          <div className="text-sm font-semibold">Selection preview</div>
          <div className="text-xs text-slate-400" data-testid="preview-range">
            {`Mix${MIDDLE_DOT_SEPARATOR}${formatPreviewTime(range.start)}${EN_DASH_SEPARATOR}${formatPreviewTime(range.end)}`}
          </div>
        </div>
        <button type="button" aria-label="Close preview" title="Close preview" onClick={onClose} className="rounded p-1 hover:bg-slate-700">
          <X size={14} aria-hidden="true" />
        </button>
      </div>
      {mixPeaks && <canvas ref={waveRef} aria-label="Waveform for selection" className="mt-2 block h-16 w-full rounded" />}
      <canvas ref={levelRef} aria-label="Preview level" className="mt-2 block h-8 w-full" />
      <div className="mt-2 flex items-center gap-2">
        <button
          type="button"
          aria-label={playhead.isPlaying ? "Pause preview" : "Play preview"}
          title={playhead.isPlaying ? "Pause preview" : "Play preview"}
          onClick={togglePlay}
          className="rounded bg-slate-700 p-1.5 hover:bg-slate-600"
        >
          {playhead.isPlaying ? <Pause size={14} aria-hidden="true" /> : <Play size={14} aria-hidden="true" />}
        </button>
        <div
          ref={barRef}
          role="slider"
          tabIndex={0}
          aria-label="Preview position"
          aria-valuemin={0}
          aria-valuemax={1000}
          aria-valuenow={Math.round(fraction * 1000)}
          onPointerDown={onBarDown}
          className="relative h-2 flex-1 cursor-pointer rounded bg-slate-700"
        >
          <div className="absolute inset-y-0 left-0 rounded bg-emerald-400" style={{ width: `${fraction * 100}%` }} />
        </div>
      </div>
      <div className="mt-1 flex justify-between font-mono text-xs text-slate-400">
        <span data-testid="preview-time">{formatPreviewTime(playhead.currentTime)}</span>
        <span data-testid="preview-duration">{formatPreviewTime(shownDuration)}</span>
      </div>
    </div>
  );
}
