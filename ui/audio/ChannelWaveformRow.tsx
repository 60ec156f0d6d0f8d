// One channel's waveform row of the mixer: saved peaks or peaks computed for the row, with the playhead.
import { useEffect, useRef, useState, type RefObject } from "react";
import { computeWaveformPeaksForChannel } from "../api/peaks";
import { channelColor } from "./channelColors";
import { rowPlayheadX, toFloatPeaks, type PeaksData } from "./waveformGeometry";
import { forEachBar, useLayeredCanvas, type PaintedSpan } from "./canvasDraw";
import { useElementWidth } from "./useElementWidth";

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

/** A channel row's bars over its background (the playhead is drawn on top by `drawRowPlayhead`). */
function drawChannelRowStill(
  ctx: CanvasRenderingContext2D,
  width: number,
  height: number,
  peaks: PeaksData,
  color: string,
  alpha: number,
  ratio = 1,
): void {
  // The background and the playhead stay opaque; only the bars of a channel that is off fade.
  ctx.fillStyle = "#111827";
  ctx.fillRect(0, 0, width, height);
  ctx.globalAlpha = alpha;
  const mid = height / 2;
  ctx.fillStyle = color;
  const n = Math.min(peaks.min.length, peaks.max.length);
  forEachBar(peaks.min, peaks.max, 0, Math.max(1, n), width, ratio, (x, bw, up, down) => ctx.fillRect(x, mid - up * mid, bw, (up + down) * mid));
  ctx.globalAlpha = 1;
}

/** A channel row's canvas: its bars kept while only the playhead moves; drawn when `draw` and peaks are given. */
export function useChannelRowCanvas(
  canvasRef: RefObject<HTMLCanvasElement | null>,
  width: number,
  height: number,
  peaks: PeaksData | null | undefined,
  color: string,
  enabled: boolean,
  time: number,
  duration: number,
  draw: boolean,
): void {
  useLayeredCanvas(
    canvasRef,
    width,
    height,
    [peaks?.min, peaks?.max, color, enabled],
    (ctx, w, h, ratio) => peaks && drawChannelRowStill(ctx, w, h, peaks, color, enabled ? 1 : 0.5, ratio),
    (ctx, w, h) => drawRowPlayhead(ctx, w, h, time, duration),
    !!peaks && draw,
  );
}

function drawRowPlayhead(ctx: CanvasRenderingContext2D, width: number, height: number, time: number, d: number): PaintedSpan {
  const x = rowPlayheadX(time, d, width);
  if (x === null) return null;
  ctx.fillStyle = "#ef4444";
  ctx.fillRect(x - 1, 0, 2, height);
  return [x - 1, x + 1];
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
  const d = duration > 0 ? duration : (shown?.duration ?? 0);
  const color = enabled ? (props.color ?? channelColor(index)) : (props.disabledColor ?? "#374151");
  useChannelRowCanvas(canvasRef, width, height, shown, color, enabled, currentTime, d, width >= 10);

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

