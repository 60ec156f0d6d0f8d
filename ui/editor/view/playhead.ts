// The shared playhead as the transcript panel reads it: the screen's audio provider.
import { useAudioSync, type AudioSyncState } from "../../audio/AudioSyncProvider";

export type { ScrollPulse, WaveformZoom as ZoomWindow } from "../../audio/AudioSyncProvider";
export type ViewPlayhead = AudioSyncState;

export function useViewPlayhead(): ViewPlayhead {
  return useAudioSync();
}

export function jumpOriginOf(p: ViewPlayhead): number | null {
  const v = p.jumpOriginTime;
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}
