// One channel's saved peaks in the listen-only multi-track player, with its playhead; click or keys seek.
import { useRef } from "react";
import { useChannelRowCanvas } from "./ChannelWaveformRow";
import { useElementWidth } from "./useElementWidth";
import type { PeaksData } from "./waveformGeometry";

export interface TrackWaveformRowProps {
  index: number;
  label: string;
  enabled: boolean;
  peaks?: PeaksData | null;
  currentTime: number;
  length: number;
  onSeek: (t: number) => void;
  height?: number;
}

export function TrackWaveformRow({ label, enabled, peaks, currentTime, length, onSeek, height = 32 }: TrackWaveformRowProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const width = useElementWidth(boxRef, [150, 500]);
  const has = !!peaks && peaks.min.length > 0;
  useChannelRowCanvas(canvasRef, width, height, peaks, enabled ? "#4b5563" : "#374151", enabled, currentTime, length, has && width >= 1);
  if (!has) {
    return (
      <div className="text-xs text-muted-foreground">
        {label} No waveform
      </div>
    );
  }
  return (
    <div
      ref={boxRef}
      role="button"
      tabIndex={0}
      aria-label={`${label} waveform`}
      style={{ height }}
      onClick={(e) => {
        const r = e.currentTarget.getBoundingClientRect();
        if (r.width > 0) onSeek(Math.min(Math.max((e.clientX - r.left) / r.width, 0), 1) * length);
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onSeek(currentTime + 5);
        }
      }}
    >
      <canvas ref={canvasRef} style={{ width: "100%", height, display: "block" }} />
    </div>
  );
}
