// The page's audio bar: one audio element tied to the shared playhead, with the save status line.
// Stands in for the full sticky header of the audio panels until that is merged.
import { useEffect, useRef } from "react";
import { useAudioSync } from "./playhead";

export interface PageAudioHeaderProps {
  audioSrc: string | null;
  filename: string;
  playbackRate: number;
  onAudioRef: (el: HTMLAudioElement | null) => void;
  timeOffset?: number;
  onEndedChunk?: () => void;
  onBeforePlay: () => number | null;
  duration: number | null;
  transcriptSaveStatusLine: string;
}

export function PageAudioHeader(props: PageAudioHeaderProps) {
  const { audioSrc, playbackRate, onAudioRef, timeOffset = 0, onEndedChunk, onBeforePlay, duration } = props;
  const sync = useAudioSync();
  const ref = useRef<HTMLAudioElement | null>(null);
  const offsetRef = useRef(timeOffset);
  offsetRef.current = timeOffset;

  useEffect(() => {
    onAudioRef(ref.current);
    return () => onAudioRef(null);
  }, [onAudioRef]);
  useEffect(() => {
    if (ref.current) ref.current.playbackRate = playbackRate;
  }, [playbackRate]);
  useEffect(() => {
    if (duration && duration > 0) sync.registerDuration(duration);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [duration]);
  // Seeks made elsewhere move the element; the element's own progress is reported back.
  useEffect(() => {
    const el = ref.current;
    const meta = sync.lastSeekMeta;
    if (!el || !meta || meta.origin.startsWith("controlbar")) return;
    const local = Math.max(0, meta.timeSec - offsetRef.current);
    if (Number.isFinite(local) && Math.abs(el.currentTime - local) > 0.01) {
      try {
        el.currentTime = local;
      } catch {
        // Not seekable yet: the position applies once metadata is known.
      }
    }
  }, [sync.lastSeekMeta]);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (sync.isPlaying && el.paused) {
      const resume = onBeforePlay();
      if (resume !== null && Number.isFinite(resume)) {
        el.currentTime = Math.max(0, resume - offsetRef.current);
        sync.seek(resume, "controlbar-resume");
      }
      void el.play().catch(() => sync.pause("controlbar"));
    } else if (!sync.isPlaying && !el.paused) el.pause();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sync.isPlaying]);

  return (
    <div
      className="sticky top-0 z-20 flex flex-wrap items-center gap-3 border-b bg-background/95 px-4 py-2"
      data-proofreader-header="true"
    >
      <button
        type="button"
        className="rounded border px-3 py-1 text-sm"
        data-testid="proofreader-play"
        disabled={!audioSrc}
        onClick={() => (sync.isPlaying ? sync.pause("controlbar") : sync.play("controlbar"))}
      >
        {sync.isPlaying ? "Pause" : "Play"}
      </button>
      <audio
        ref={ref}
        src={audioSrc ?? undefined}
        preload="metadata"
        data-testid="proofreader-audio"
        onTimeUpdate={(e) => sync.setTimeExternal(e.currentTarget.currentTime + offsetRef.current, "controlbar")}
        onPlay={() => !sync.isPlaying && sync.play("controlbar")}
        onPause={() => sync.isPlaying && sync.pause("controlbar")}
        onEnded={() => (onEndedChunk ? onEndedChunk() : sync.pause("controlbar"))}
        onLoadedMetadata={(e) => sync.registerDuration(e.currentTarget.duration + offsetRef.current)}
      />
      <span className="truncate text-sm font-medium">{props.filename}</span>
      <span className="ml-auto text-xs text-muted-foreground" data-testid="save-status-line">
        {props.transcriptSaveStatusLine}
      </span>
    </div>
  );
}
