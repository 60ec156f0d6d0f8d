// The shared playhead the page and its panels use, with the operations the audio header offers; kept
// here until the audio panels' own provider is merged, under the same names.
import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from "react";
import type { TimeRange } from "./types";

export interface AudioSync {
  currentTime: number;
  duration: number;
  isPlaying: boolean;
  selection: TimeRange | null;
  origin: string;
  lastSeekMeta: { timeSec: number; origin: string; id: number } | null;
  jumpOriginTime: number | null;
  seek: (time: number, origin: string) => void;
  play: (origin: string) => void;
  pause: (origin: string) => void;
  setPlaying: (on: boolean, origin: string) => void;
  setSelection: (next: TimeRange | null | ((prev: TimeRange | null) => TimeRange | null), origin: string) => void;
  setTimeExternal: (time: number, origin: string) => void;
  registerDuration: (seconds: number) => void;
}

const Ctx = createContext<AudioSync | null>(null);

export function AudioSyncProvider({ children }: { children: ReactNode }) {
  const [currentTime, setCurrentTime] = useState(0);
  const [duration, setDuration] = useState(0);
  const [isPlaying, setIsPlaying] = useState(false);
  const [selection, setSel] = useState<TimeRange | null>(null);
  const [origin, setOrigin] = useState("");
  const [lastSeekMeta, setLastSeekMeta] = useState<AudioSync["lastSeekMeta"]>(null);
  const [jumpOriginTime, setJump] = useState<number | null>(null);
  const timeRef = useRef(0);
  const seekId = useRef(0);

  const seek = useCallback((time: number, o: string) => {
    const t = Math.max(0, time);
    if (o !== "jump-origin-return" && Math.abs(t - timeRef.current) >= 0.35) setJump(timeRef.current);
    timeRef.current = t;
    setCurrentTime(t);
    setOrigin(o);
    seekId.current += 1;
    setLastSeekMeta({ timeSec: t, origin: o, id: seekId.current });
  }, []);
  const setPlaying = useCallback((on: boolean, o: string) => {
    setIsPlaying(on);
    setOrigin(o);
  }, []);
  const value = useMemo<AudioSync>(
    () => ({
      currentTime,
      duration,
      isPlaying,
      selection,
      origin,
      lastSeekMeta,
      jumpOriginTime,
      seek,
      setPlaying,
      play: (o) => setPlaying(true, o),
      pause: (o) => setPlaying(false, o),
      setSelection: (next, o) => {
        setSel((prev) => (typeof next === "function" ? next(prev) : next));
        setOrigin(o);
      },
      setTimeExternal: (t, o) => {
        timeRef.current = t;
        setCurrentTime(t);
        setOrigin(o);
      },
      registerDuration: (s) => {
        if (s > 0) setDuration(s);
      },
    }),
    [currentTime, duration, isPlaying, selection, origin, lastSeekMeta, jumpOriginTime, seek, setPlaying],
  );
  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}

export function useAudioSync(): AudioSync {
  const v = useContext(Ctx);
  if (!v) throw new Error("useAudioSync must be used within an AudioSyncProvider");
  return v;
}
