// What the tools read of the shared playhead; the page provides the real one, tests a small fake.
import { createContext, useContext } from "react";
import { useOptionalAudioSync } from "../../audio/AudioSyncProvider";

export interface TimeRange {
  start: number;
  end: number;
}

export interface ToolsPlayhead {
  currentTime: number;
  duration: number;
  isPlaying: boolean;
  selection: TimeRange | null;
  jumpOriginTime: number | null;
  play(origin?: string): void;
  pause(origin?: string): void;
  seek(time: number, origin?: string): void;
  setSelection(range: TimeRange | null, origin?: string): void;
  returnToJumpOrigin(): void;
}

const idle: ToolsPlayhead = {
  currentTime: 0,
  duration: 0,
  isPlaying: false,
  selection: null,
  jumpOriginTime: null,
  play: () => {},
  pause: () => {},
  seek: () => {},
  setSelection: () => {},
  returnToJumpOrigin: () => {},
};

export const ToolsPlayheadContext = createContext<ToolsPlayhead>(idle);

/** The shared playhead the tools act on: the audio provider's, else the nearest stand-in (tests, idle). */
export function useToolsPlayhead(): ToolsPlayhead {
  const shared = useOptionalAudioSync();
  const local = useContext(ToolsPlayheadContext);
  return shared ?? local;
}

/** The selected range when it has a length, else none. */
export function selectedRange(p: Pick<ToolsPlayhead, "selection">): TimeRange | null {
  const s = p.selection;
  return s && Number.isFinite(s.start) && Number.isFinite(s.end) && s.end > s.start ? s : null;
}
