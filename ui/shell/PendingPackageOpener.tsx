// Opens the packages handed to the program at start-up, once per run.
import { useEffect, useRef } from "react";
import { useNavigate } from "react-router";
import { openTranscriptFromZelPackage, takePendingZelOpenPaths } from "../api/packages";

export const REPEAT_OPEN_MS = 400;

export function PendingPackageOpener() {
  const navigate = useNavigate();
  const started = useRef(new Map<string, number>());
  const taken = useRef(false);

  useEffect(() => {
    if (taken.current) return;
    taken.current = true;
    (async () => {
      let paths: string[] = [];
      try {
        paths = (await takePendingZelOpenPaths()) ?? [];
      } catch {
        return;
      }
      for (const path of paths) {
        const last = started.current.get(path);
        const now = Date.now();
        if (last !== undefined && now - last < REPEAT_OPEN_MS) continue;
        started.current.set(path, now);
        openTranscriptFromZelPackage(path).then(
          (id) => navigate(`/transcripts/${id}`),
          (e: unknown) => console.error("Failed to open .zel package:", e),
        );
      }
    })();
  }, [navigate]);
  return null;
}
