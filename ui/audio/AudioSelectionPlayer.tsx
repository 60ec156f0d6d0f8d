// The listen-only single-file player: waveform with selection and checkpoints, driven by the shared playhead.
import { useEffect, useRef, useState, type PointerEvent } from "react";
import { useAudioSync } from "./AudioSyncProvider";
import { crossOriginFor } from "./mediaGraph";
import { formatShortLength } from "../lib/timeText";
import { LOADING_WAVEFORM, RIGHT_ARROW, TIMES } from "./texts";
import { rowPlayheadX, type PeaksData } from "./waveformGeometry";
import { devicePixelRatioOr1 } from "./useElementWidth";

export interface AudioSelectionPlayerProps {
  audioSrc?: string | null;
  peaks?: PeaksData | null;
  duration?: number;
  checkpoints?: { time: number }[];
  onAddCheckpoint?: (time: number, note?: string) => void;
  onTranscribeSelection?: (start: number, end: number) => void;
  audioTimeToLocalTime: (t: number) => string;
}

const SPEEDS = [0.5, 0.75, 1, 1.25, 1.5, 2];
/** The element follows the playhead only when it is further away than this. */
const FOLLOW_SEC = 0.1;

function drawSelectionWaveform(
  ctx: CanvasRenderingContext2D,
  w: number,
  h: number,
  peaks: PeaksData,
  total: number,
  time: number,
  selection: { start: number; end: number } | null,
  checkpoints: { time: number }[],
): void {
  ctx.fillStyle = "#1f2937";
  ctx.fillRect(0, 0, w, h);
  const n = peaks.min.length;
  const bw = w / Math.max(1, n);
  const mid = h / 2;
  ctx.fillStyle = "#4b5563";
  for (let i = 0; i < n; i++) {
    const up = Math.abs(peaks.max[i]) * mid;
    const down = Math.abs(peaks.min[i]) * mid;
    ctx.fillRect(i * bw, mid - up, bw - 0.5, up + down);
  }
  if (total > 0) {
    if (selection && selection.end > selection.start) {
      ctx.fillStyle = "rgba(59, 130, 246, 0.3)";
      ctx.fillRect((selection.start / total) * w, 0, ((selection.end - selection.start) / total) * w, h);
    }
    ctx.fillStyle = "#10b981";
    for (const c of checkpoints) ctx.fillRect((c.time / total) * w - 1, 0, 2, h);
    const x = rowPlayheadX(time, total, w);
    if (x !== null) {
      ctx.fillStyle = "#ef4444";
      ctx.fillRect(x - 1, 0, 2, h);
    }
  }
}

export function AudioSelectionPlayer(props: AudioSelectionPlayerProps) {
  const { audioSrc, peaks, checkpoints = [], audioTimeToLocalTime } = props;
  const sync = useAudioSync();
  const { currentTime, isPlaying, selection } = sync;
  const [rate, setRate] = useState(1);
  const audio = useRef<HTMLAudioElement | null>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const drag = useRef<number | null>(null);
  const moved = useRef(false);
  const total = peaks && peaks.duration > 0 ? peaks.duration : (props.duration ?? 0);
  const validSel = selection && selection.end > selection.start ? selection : null;

  const syncRef = useRef(sync);
  syncRef.current = sync;
  useEffect(() => {
    if (!audioSrc) return;
    const el = new Audio();
    const co = crossOriginFor(audioSrc);
    if (co) el.crossOrigin = co;
    el.src = audioSrc;
    el.playbackRate = rate;
    el.dataset.selectionPlayer = "true";
    el.currentTime = syncRef.current.currentTime;
    const onTime = () => syncRef.current.seek(el.currentTime, "audio");
    // The clock stops at the end: the position stays where the file ends and the pause is reported.
    const onEnded = () => syncRef.current.setPlaying(false, "audio");
    el.addEventListener("timeupdate", onTime);
    el.addEventListener("ended", onEnded);
    audio.current = el;
    if (syncRef.current.isPlaying) el.play().catch((e) => console.warn("Audio play failed", e));
    return () => {
      el.removeEventListener("timeupdate", onTime);
      el.removeEventListener("ended", onEnded);
      el.pause();
      el.removeAttribute("src");
      audio.current = null;
    };
  }, [audioSrc, rate]);
  useEffect(() => {
    const el = audio.current;
    if (!el) return;
    if (isPlaying && el.paused) el.play().catch((e) => console.warn("Audio play failed", e));
    else if (!isPlaying && !el.paused) el.pause();
  }, [isPlaying]);
  useEffect(() => {
    const el = audio.current;
    if (el && Math.abs(el.currentTime - currentTime) > FOLLOW_SEC) el.currentTime = currentTime;
  }, [currentTime]);

  useEffect(() => {
    const c = canvasRef.current;
    if (!c || !peaks) return;
    const ratio = devicePixelRatioOr1();
    const r = c.getBoundingClientRect();
    c.width = Math.max(1, Math.floor((r.width || 600) * ratio));
    c.height = Math.floor((r.height || 128) * ratio);
    const ctx = c.getContext("2d");
    if (ctx) drawSelectionWaveform(ctx, c.width, c.height, peaks, total, currentTime, validSel, checkpoints);
  }, [peaks, total, currentTime, validSel, checkpoints]);

  const timeAt = (e: PointerEvent) => {
    const r = canvasRef.current!.getBoundingClientRect();
    if (!(r.width > 0)) return 0;
    return Math.min(Math.max(((e.clientX - r.left) / r.width) * total, 0), total);
  };
  const needSelection = () => {
    window.alert("Please make a selection first");
  };

  return (
    <div className="flex flex-col gap-2" data-selection-player>
      <div className="flex flex-wrap gap-3 text-sm">
        <span>Start {audioTimeToLocalTime(0)}</span>
        <span>{RIGHT_ARROW}</span>
        <span>End {audioTimeToLocalTime(total)}</span>
        <span>Duration {formatShortLength(total)}</span>
      </div>
      {typeof currentTime === "number" ? (
        <div className="text-sm" data-current>
          Current: {audioTimeToLocalTime(currentTime)} ({currentTime.toFixed(2)}s)
          {validSel ? <span className="ml-3">Selection: {formatShortLength(validSel.end - validSel.start)}</span> : null}
        </div>
      ) : null}
      <div className="relative">
        <canvas
          ref={canvasRef}
          style={{ width: "100%", height: 128, cursor: "crosshair", display: "block" }}
          onPointerDown={(e) => {
            const t = timeAt(e);
            drag.current = t;
            moved.current = false;
            sync.setSelection({ start: t, end: t }, "waveform");
          }}
          onPointerMove={(e) => {
            if (drag.current === null) return;
            const t = timeAt(e);
            if (t !== drag.current) moved.current = true;
            sync.setSelection({ start: Math.min(drag.current, t), end: Math.max(drag.current, t) }, "waveform");
          }}
          onPointerUp={(e) => {
            const wasDrag = moved.current;
            drag.current = null;
            if (!wasDrag) sync.seek(timeAt(e), "waveform");
          }}
          onPointerLeave={() => {
            drag.current = null;
          }}
        />
        {!peaks ? (
          <div className="absolute inset-0 flex items-center justify-center text-sm text-muted-foreground">{LOADING_WAVEFORM}</div>
        ) : null}
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <button type="button" disabled={!audioSrc} onClick={() => (isPlaying ? sync.pause("waveform") : sync.play("waveform"))}>
          {isPlaying ? "Pause" : "Play"}
        </button>
        <button
          type="button"
          disabled={!validSel}
          onClick={() => {
            if (!validSel) return needSelection();
            sync.seek(validSel.start, "waveform");
            if (isPlaying) sync.pause("waveform");
            else sync.play("waveform");
          }}
        >
          Play Selection
        </button>
        <button
          type="button"
          disabled={typeof currentTime !== "number"}
          onClick={() => {
            const answer = window.prompt("Add a note for this checkpoint (optional):");
            props.onAddCheckpoint?.(currentTime, answer ? answer : undefined);
          }}
        >
          Add Checkpoint
        </button>
        <button
          type="button"
          disabled={!validSel}
          onClick={() => {
            if (!validSel) return needSelection();
            if (window.confirm(`Transcribe selection from ${formatShortLength(validSel.end - validSel.start)}?`)) {
              props.onTranscribeSelection?.(validSel.start, validSel.end);
            }
          }}
        >
          Transcribe Selection
        </button>
        <label className="ml-auto flex items-center gap-1 text-sm">
          Speed:
          <select value={rate} onChange={(e) => setRate(Number(e.target.value))}>
            {SPEEDS.map((s) => (
              <option key={s} value={s}>
                {s}
                {TIMES}
              </option>
            ))}
          </select>
        </label>
      </div>
      {validSel ? (
        <div className="rounded border p-2 text-sm">
          <div className="font-medium">Selection Active</div>
          <div>
            Start: {audioTimeToLocalTime(validSel.start)} ({validSel.start.toFixed(2)}s)
          </div>
          <div>
            End: {audioTimeToLocalTime(validSel.end)} ({validSel.end.toFixed(2)}s)
          </div>
          <div>Duration: {formatShortLength(validSel.end - validSel.start)}</div>
        </div>
      ) : null}
    </div>
  );
}
