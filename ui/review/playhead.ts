// What the review tools need of the shared playhead: its time, seeking with an origin, change notices.
// The page supplies it from its audio provider; without one the tools read 0 and seek nowhere.
import { createContext, useContext, useSyncExternalStore } from "react";

export interface ReviewPlayhead {
  getCurrentTime(): number;
  seek(time: number, origin: string): void;
  subscribe(listener: () => void): () => void;
}

const idle: ReviewPlayhead = { getCurrentTime: () => 0, seek: () => {}, subscribe: () => () => {} };

export const ReviewPlayheadContext = createContext<ReviewPlayhead>(idle);

export const useReviewPlayhead = () => useContext(ReviewPlayheadContext);

export function usePlayheadTime(): number {
  const p = useReviewPlayhead();
  return useSyncExternalStore(p.subscribe, p.getCurrentTime, p.getCurrentTime);
}

/** A playhead held in memory, for pages without audio and for tests. */
export function createMemoryPlayhead(initial = 0): ReviewPlayhead & { seeks: { time: number; origin: string }[] } {
  let time = initial;
  const listeners = new Set<() => void>();
  const seeks: { time: number; origin: string }[] = [];
  return {
    seeks,
    getCurrentTime: () => time,
    seek(t, origin) {
      time = t;
      seeks.push({ time: t, origin });
      for (const l of [...listeners]) l();
    },
    subscribe(l) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
}
