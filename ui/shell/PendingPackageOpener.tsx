// Opens the packages handed to the program at start-up, once per run.
import { useEffect, useRef } from "react";
import { useNavigate } from "react-router";
import { errorText } from "../api/bridge";
import { openTranscriptFromZelPackage, takePendingZelOpenPaths } from "../api/packages";
import { baseName } from "../lib/paths";
import { showToast } from "./toast";

const REPEAT_OPEN_MS = 400;
const FAILED = "Failed to open .zel package:";

// The native error already names what failed; the log line says it once.
function reportFailure(path: string, reason: unknown): void {
  let text = errorText(reason);
  if (text.startsWith(FAILED)) text = text.slice(FAILED.length).trimStart();
  console.error(FAILED, text);
  showToast({ kind: "warning", text: `Could not open ${baseName(path)}: ${text}` });
}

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
          (e: unknown) => reportFailure(path, e),
        );
      }
    })();
  }, [navigate]);
  return null;
}
