// The shared playhead as the transcript panel reads it. The panel takes it from a context so that
// the page can hand in the shared audio provider and tests a small fake with the same operations.
import { createContext, useContext } from "react";
import type { TimeSelection } from "./types";

export interface ScrollPulse {
  timeSec: number;
  id: number;
  scrollSource: string;
}

export interface ZoomWindow {
  startSec: number;
  durationSec: number;
}

export interface ViewPlayhead {
  currentTime: number;
  isPlaying: boolean;
  duration: number;
  selection: TimeSelection | null;
  seek(time: number, origin: string): void;
  setSelection(range: TimeSelection | null, origin: string): void;
  play(origin: string): void;
  pause(origin: string): void;
  jumpOriginTime: number | null | (() => number | null);
  returnToJumpOrigin(): void;
  setWaveformZoom(win: ZoomWindow, origin: string): void;
  isTranscriptWaveformLinkPaused(): boolean;
  transcriptScrollPulse: ScrollPulse | null;
}

export const ViewPlayheadContext = createContext<ViewPlayhead | null>(null);

export function useViewPlayhead(): ViewPlayhead {
  const p = useContext(ViewPlayheadContext);
  if (!p) throw new Error("useViewPlayhead must be used within a playhead provider");
  return p;
}

export function jumpOriginOf(p: ViewPlayhead): number | null {
  const v = typeof p.jumpOriginTime === "function" ? p.jumpOriginTime() : p.jumpOriginTime;
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}
