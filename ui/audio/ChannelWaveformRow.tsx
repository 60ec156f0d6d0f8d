// One channel's waveform row of the mixer: saved peaks or peaks computed for the row, with the playhead.
import { useEffect, useRef, useState } from "react";
import { computeWaveformPeaksForChannel } from "../api/peaks";
import { channelColor } from "./channelColors";
import { rowPlayheadX, toFloatPeaks, type PeaksData } from "./waveformGeometry";
import { scaledContext } from "./canvasDraw";
import { devicePixelRatioOr1, useElementWidth } from "./useElementWidth";

export interface ChannelWaveformRowProps {
  index: number;
  path: string;
  enabled: boolean;
  /** The recorder file holding every channel (single-file mode): the row decodes its own index. */
  pathIsRecorder?: boolean;
  peaks?: PeaksData | null;
  currentTime: number;
  duration: number;
  height?: number;
  color?: string;
  disabledColor?: string;
  onSeek?: (time: number) => void;
}

export function drawChannelRow(
  ctx: CanvasRenderingContext2D,
  width: number,
  height: number,
  peaks: PeaksData,
  color: string,
  alpha: number,
  time: number,
  d: number,
): void {
  // The background and the playhead stay opaque; only the bars of a channel that is off fade.
  ctx.fillStyle = "#111827";
  ctx.fillRect(0, 0, width, height);
  ctx.globalAlpha = alpha;
  const mid = height / 2;
  const n = peaks.min.length;
  const bw = width / Math.max(1, n);
  ctx.fillStyle = color;
  for (let i = 0; i < n; i++) {
    const top = mid - Math.abs(peaks.max[i]) * mid;
    const bottom = mid + Math.abs(peaks.min[i]) * mid;
    ctx.fillRect(i * bw, top, Math.max(0.5, bw - 0.5), bottom - top);
  }
  ctx.globalAlpha = 1;
  const x = rowPlayheadX(time, d, width);
  if (x !== null) {
    ctx.fillStyle = "#ef4444";
    ctx.fillRect(x - 1, 0, 2, height);
  }
}

export function ChannelWaveformRow(props: ChannelWaveformRowProps) {
  const { index, path, enabled, pathIsRecorder, peaks, currentTime, duration, height = 40, onSeek } = props;
  const boxRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const width = useElementWidth(boxRef, [150, 500]);
  const [fetched, setFetched] = useState<PeaksData | null>(null);
  const [failed, setFailed] = useState(false);
  const have = peaks && peaks.min.length > 0 ? peaks : null;

  useEffect(() => {
    if (have || !path) return;
    let cancelled = false;
    setFailed(false);
    computeWaveformPeaksForChannel(path, pathIsRecorder ? index : 0, 1500)
      .then((p) => {
        if (!cancelled) setFetched(toFloatPeaks(p));
      })
      .catch(() => {
        if (!cancelled) setFailed(true);
      });
    return () => {
      cancelled = true;
    };
  }, [have, path, pathIsRecorder, index]);

  const shown = have ?? fetched;
  useEffect(() => {
    const c = canvasRef.current;
    if (!c || !shown || width < 10) return;
    const ctx = scaledContext(c, width, height, devicePixelRatioOr1());
    if (!ctx) return;
    const d = duration > 0 ? duration : shown.duration;
    const color = enabled ? (props.color ?? channelColor(index)) : (props.disabledColor ?? "#374151");
    drawChannelRow(ctx, width, height, shown, color, enabled ? 1 : 0.5, currentTime, d);
  });

  const onClick = (e: React.MouseEvent) => {
    if (!onSeek || !shown) return;
    const r = boxRef.current!.getBoundingClientRect();
    const d = duration > 0 ? duration : shown.duration;
    if (r.width > 0) onSeek(Math.min(Math.max((e.clientX - r.left) / r.width, 0), 1) * d);
  };

  return (
    <div ref={boxRef} className="w-full" style={{ height }} data-channel-row={index} onClick={onClick}>
      {failed && !shown ? (
        <div className="flex h-full items-center px-2 text-xs text-muted-foreground">Waveform unavailable</div>
      ) : (
        <canvas ref={canvasRef} style={{ width: "100%", height, display: "block" }} />
      )}
    </div>
  );
}

