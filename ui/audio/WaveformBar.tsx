// The thin strip of the mix peaks with the playhead and the jump-origin marker.
import { useRef } from "react";
import { barY, validPeaks, visibleBins, type PeaksData } from "./waveformGeometry";
import { drawMarker, drawPlayhead, useLayeredCanvas, type PaintedSpan } from "./canvasDraw";
import { useElementWidth } from "./useElementWidth";

export interface WaveformBarProps {
  currentTime: number;
  durationHint?: number;
  precomputed?: PeaksData | null;
  requirePrecomputed?: boolean;
  height?: number;
  waveColor?: string;
  bgColor?: string;
  windowStartSec?: number;
  windowDurationSec?: number;
  markerTime?: number | null;
}

interface BarWindow {
  peaks: PeaksData | null;
  duration: number;
  start: number;
  span: number;
}

function barWindow(p: WaveformBarProps): BarWindow {
  const peaks = validPeaks(p.precomputed) ? p.precomputed : null;
  const duration = peaks ? peaks.duration : (p.durationHint ?? 0);
  const start = Math.max(0, p.windowStartSec ?? 0);
  const span = duration > 0 ? Math.max(0.01, Math.min(p.windowDurationSec ?? duration, duration)) : 0;
  return { peaks, duration, start, span };
}

/** The strip without its playhead: background, the peaks and the jump marker. */
function drawWaveformBarStill(ctx: CanvasRenderingContext2D, width: number, height: number, p: WaveformBarProps): void {
  const { peaks, start, span } = barWindow(p);
  ctx.fillStyle = p.bgColor ?? "#1f2937";
  ctx.fillRect(0, 0, width, height);
  if (peaks) {
    const { i0, count } = visibleBins(peaks.min.length, start, span, Math.max(0.001, peaks.duration));
    ctx.strokeStyle = p.waveColor ?? "#60a5fa";
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (let k = 0; k < count; k++) {
      const i = i0 + k;
      if (i >= peaks.min.length) break;
      const xx = Math.floor((k / count) * width);
      ctx.moveTo(xx, barY(peaks.min[i], height));
      ctx.lineTo(xx, barY(peaks.max[i], height));
    }
    ctx.stroke();
  }
  const m = p.markerTime;
  if (typeof m === "number" && Number.isFinite(m) && span > 0 && m >= start - 0.001 && m <= start + span + 0.001) {
    drawMarker(ctx, ((m - start) / Math.max(0.001, span)) * width + 0.5, height, { dash: [4, 3], lineWidth: 1.75, footWidth: 6, footHeight: 2 });
  }
}

function drawWaveformBarPlayhead(ctx: CanvasRenderingContext2D, width: number, height: number, p: WaveformBarProps): PaintedSpan {
  const { duration, start, span } = barWindow(p);
  if (!(duration > 0)) return null;
  const x = ((p.currentTime - start) / Math.max(0.001, span)) * width;
  return drawPlayhead(ctx, Math.min(Math.max(x, 0), width), height, "rgba(248,113,113,0.35)", "#ef4444");
}

export function WaveformBar(props: WaveformBarProps) {
  const { height = 80, requirePrecomputed } = props;
  const boxRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const measured = useElementWidth(boxRef, [], 600);
  const width = Math.max(200, measured);
  const p = requirePrecomputed && !validPeaks(props.precomputed) ? { ...props, precomputed: null } : props;
  useLayeredCanvas(
    canvasRef,
    width,
    height,
    [p.precomputed, p.durationHint, p.windowStartSec, p.windowDurationSec, p.markerTime, p.waveColor, p.bgColor],
    (ctx, w, h) => drawWaveformBarStill(ctx, w, h, p),
    (ctx, w, h) => drawWaveformBarPlayhead(ctx, w, h, p),
  );
  return (
    <div ref={boxRef} className="w-full" data-waveform="bar">
      <canvas ref={canvasRef} style={{ width: "100%", height, borderRadius: 8, display: "block" }} />
    </div>
  );
}
