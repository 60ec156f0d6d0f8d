// A page's opening read: loading, then the value or the failure, with a retry.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../api/bridge";

export type ReadState<T> = { kind: "loading" } | { kind: "ready"; value: T } | { kind: "failed"; message: string };

export function useStoredRead<T>(read: () => Promise<T>): [ReadState<T>, () => void] {
  const [state, setState] = useState<ReadState<T>>({ kind: "loading" });
  const [attempt, setAttempt] = useState(0);
  const readRef = useRef(read);
  readRef.current = read;
  useEffect(() => {
    let live = true;
    setState({ kind: "loading" });
    readRef.current().then(
      (value) => live && setState({ kind: "ready", value }),
      (e: unknown) => {
        console.error("[zel:settings] read failed:", e);
        if (live) setState({ kind: "failed", message: errorText(e) });
      },
    );
    return () => {
      live = false;
    };
  }, [attempt]);
  const retry = useCallback(() => setAttempt((n) => n + 1), []);
  return [state, retry];
}
