// What the tools read of the shared playhead; the page provides the real one, tests a small fake.
import { createContext, useContext } from "react";
import { useOptionalAudioSync } from "../../audio/AudioSyncProvider";
import { useAudioSync as usePageAudioSync } from "../page/playhead";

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
type PagePlayhead = ReturnType<typeof usePageAudioSync> & { returnToJumpOrigin?: () => void };

/** The page's own playhead, when the tools are mounted inside it (its hook throws outside one). */
function useOptionalPagePlayhead(): ToolsPlayhead | null {
  let v: PagePlayhead;
  try {
    v = usePageAudioSync() as PagePlayhead;
  } catch {
    return null;
  }
  const back = () => {
    if (typeof v.jumpOriginTime === "number" && Number.isFinite(v.jumpOriginTime)) v.seek(v.jumpOriginTime, "jump-origin-return");
  };
  return {
    ...v,
    play: (o = "") => v.play(o),
    pause: (o = "") => v.pause(o),
    seek: (t, o = "") => v.seek(t, o),
    setSelection: (r, o = "") => v.setSelection(r, o),
    returnToJumpOrigin: v.returnToJumpOrigin ?? back,
  };
}

/** The shared playhead the tools act on: the page's, else the audio provider's, else the nearest stand-in. */
export function useToolsPlayhead(): ToolsPlayhead {
  const page = useOptionalPagePlayhead();
  const shared = useOptionalAudioSync();
  const local = useContext(ToolsPlayheadContext);
  return page ?? shared ?? local;
}

/** The selected range when it has a length, else none. */
export function selectedRange(p: Pick<ToolsPlayhead, "selection">): TimeRange | null {
  const s = p.selection;
  return s && Number.isFinite(s.start) && Number.isFinite(s.end) && s.end > s.start ? s : null;
}
