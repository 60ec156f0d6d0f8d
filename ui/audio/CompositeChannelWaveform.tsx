// The tall interactive waveform: every mixer channel a coloured layer scaled by its gain, with selection and playhead.
import { useMemo, useRef, type KeyboardEvent, type PointerEvent } from "react";
import type { TimeSelection } from "./AudioSyncProvider";
import {
  compositeScale,
  compositeWindow,
  dragSelection,
  isLayerDrawn,
  layerAlpha,
  layerGain,
  pointerTime,
  timeToX,
  visibleBins,
  type CompositeLayer,
} from "./waveformGeometry";
import { drawMarker, drawPlayhead, forEachBar, useLayeredCanvas, type PaintedSpan } from "./canvasDraw";
import { useElementWidth } from "./useElementWidth";

export interface CompositeChannelWaveformProps {
  channels: CompositeLayer[];
  currentTime: number;
  duration: number;
  onSeek?: (time: number) => void;
  selection?: TimeSelection | null;
  onSelectionChange?: (selection: TimeSelection | null) => void;
  height?: number;
  bgColor?: string;
  windowStartSec?: number;
  windowDurationSec?: number;
  displayAmplitudeBoost?: number;
  markerTime?: number | null;
}

/** Everything but the playhead: background, selection, the channel layers and the jump marker. */
function drawCompositeStill(
  ctx: CanvasRenderingContext2D,
  width: number,
  height: number,
  p: CompositeChannelWaveformProps,
  ratio = 1,
): void {
  const w = compositeWindow(p.duration, p.channels[0]?.duration, p.windowStartSec, p.windowDurationSec);
  ctx.fillStyle = p.bgColor ?? "#0f172a";
  ctx.fillRect(0, 0, width, height);
  const scale = compositeScale(p.channels, w, height, p.displayAmplitudeBoost ?? 2.6);
  const sel = p.selection;
  if (sel && sel.end > sel.start && w.total > 0) {
    const x0 = timeToX(sel.start, w, width);
    const x1 = timeToX(sel.end, w, width);
    ctx.fillStyle = "rgba(59,130,246,0.15)";
    ctx.fillRect(x0, 0, x1 - x0, height);
    ctx.fillStyle = "rgba(59,130,246,0.5)";
    ctx.fillRect(x0, 0, 1, height);
    ctx.fillRect(x1 - 1, 0, 1, height);
  }
  const mid = height / 2;
  for (const l of p.channels) {
    if (!isLayerDrawn(l)) continue;
    const g = layerGain(l.volume) * scale;
    const { i0, count } = visibleBins(l.min.length, w.start, w.span, w.total);
    ctx.globalAlpha = layerAlpha(layerGain(l.volume));
    ctx.fillStyle = l.color;
    forEachBar(l.min, l.max, i0, count, width, ratio, (x, bw, up, down) => ctx.fillRect(x, mid - up * g, bw, (up + down) * g));
    ctx.globalAlpha = 1;
  }
  const m = p.markerTime;
  if (typeof m === "number" && Number.isFinite(m) && m >= w.start - 0.001 && m <= w.start + w.span + 0.001) {
    drawMarker(ctx, timeToX(m, w, width), height, { dash: [5, 4], lineWidth: 2, footWidth: 8, footHeight: 3 });
  }
}

function drawCompositePlayhead(ctx: CanvasRenderingContext2D, width: number, height: number, p: CompositeChannelWaveformProps): PaintedSpan {
  const w = compositeWindow(p.duration, p.channels[0]?.duration, p.windowStartSec, p.windowDurationSec);
  return w.total > 0 ? drawPlayhead(ctx, timeToX(p.currentTime, w, width), height, "rgba(251,113,133,0.35)", "#f43f5e") : null;
}

/** What the still layer is drawn from: a change to any of these draws it again. */
function stillInputs(p: CompositeChannelWaveformProps): unknown[] {
  const out: unknown[] = [p.duration, p.bgColor, p.windowStartSec, p.windowDurationSec, p.displayAmplitudeBoost, p.markerTime, p.selection?.start, p.selection?.end];
  for (const l of p.channels) out.push(l.min, l.max, l.duration, l.color, l.enabled, l.showOnComposite, l.volume);
  return out;
}

export function CompositeChannelWaveform(props: CompositeChannelWaveformProps) {
  const { channels, currentTime, duration, onSeek, onSelectionChange, height = 64 } = props;
  const boxRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const width = useElementWidth(boxRef, [100]);
  const press = useRef<number | null>(null);
  const lastPointer = useRef<number | null>(null);
  const win = compositeWindow(duration, channels[0]?.duration, props.windowStartSec, props.windowDurationSec);

  useLayeredCanvas(
    canvasRef,
    width,
    height,
    stillInputs(props),
    (ctx, w, h, ratio) => drawCompositeStill(ctx, w, h, props, ratio),
    (ctx, w, h) => drawCompositePlayhead(ctx, w, h, props),
    width >= 4,
  );

  // Kept while the layers hold, so a playing frame does not render the dots again.
  const legend = useMemo(
    () => (
      <div className="pointer-events-none absolute bottom-1 right-1 flex gap-1">
        {channels
          .filter((l) => l.enabled)
          .map((l, i) => {
            const hidden = l.showOnComposite === false;
            return (
              <span
                key={`${l.channelIndex ?? i}-${l.label}`}
                title={hidden ? `${l.label} (hidden on waveform)` : l.label}
                className="inline-block h-2 w-2 rounded-full"
                style={{ background: l.color, opacity: hidden ? 0.25 : 1 }}
              />
            );
          })}
      </div>
    ),
    [channels],
  );

  const timeAt = (e: PointerEvent) => {
    const r = boxRef.current!.getBoundingClientRect();
    return pointerTime(e.clientX, r.left, r.width, win);
  };
  const onPointerDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    const t = timeAt(e);
    press.current = t;
    lastPointer.current = t;
    onSeek?.(t);
  };
  const onPointerMove = (e: PointerEvent) => {
    if (press.current === null) return;
    const t = timeAt(e);
    lastPointer.current = t;
    const s = dragSelection(press.current, t);
    if (s) onSelectionChange?.(s);
  };
  const finish = (e: PointerEvent) => {
    if (press.current === null) return;
    const t = e.type === "pointerleave" ? (lastPointer.current ?? press.current) : timeAt(e);
    // A click sought at the press already: seeking again would go through the host's chunk offset
    // a second time, after that seek may have moved the playhead into another chunk.
    onSelectionChange?.(dragSelection(press.current, t));
    press.current = null;
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "ArrowLeft") {
      e.preventDefault();
      onSeek?.(Math.max(0, currentTime - 5));
    } else if (e.key === "ArrowRight") {
      e.preventDefault();
      onSeek?.(Math.min(duration, currentTime + 5));
    }
  };

  return (
    <div
      ref={boxRef}
      role="slider"
      aria-label="Waveform seek"
      aria-valuemin={0}
      aria-valuemax={duration}
      aria-valuenow={currentTime}
      tabIndex={0}
      data-waveform="composite"
      className="relative w-full cursor-pointer select-none outline-none"
      style={{ height }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={finish}
      onPointerLeave={finish}
      onKeyDown={onKeyDown}
    >
      <canvas ref={canvasRef} style={{ width: "100%", height, display: "block" }} />
      {legend}
    </div>
  );
}
