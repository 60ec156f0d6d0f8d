// The drop target over the whole window: dropped recordings, subtitles and packages go to the
// process-choice dialog (a single package opens at once).
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { hostInfo, listen } from "../api/bridge";
import { openTranscriptFromZelPackage } from "../api/packages";
import { ProcessChoiceDialog, type ProcessChoice, type ProcessChoiceOptions } from "./ProcessChoiceDialog";
import { runDropIntake } from "./intake";

const DROPPABLE = ["trm", "mp3", "m4a", "wav", "srt", "vtt", "zel"];
export const FILES_DROPPED_EVENT = "zel:files-dropped";

/** The dropped names this program takes, each as its native path when the web view gives one. */
export function droppedPaths(files: ArrayLike<File & { path?: unknown }>): string[] {
  const out: string[] = [];
  for (const f of Array.from(files)) {
    const lower = f.name.toLowerCase();
    const dot = lower.lastIndexOf(".");
    if (dot < 0 || !DROPPABLE.includes(lower.slice(dot + 1))) continue;
    out.push(typeof f.path === "string" && f.path !== "" ? f.path : f.name);
  }
  return out;
}

const keptPaths = (paths: readonly string[]) =>
  paths.filter((p) => {
    const lower = p.toLowerCase();
    const dot = lower.lastIndexOf(".");
    return dot >= 0 && DROPPABLE.includes(lower.slice(dot + 1));
  });

export function DropZone({ children }: { children: ReactNode }) {
  const [over, setOver] = useState(false);
  const [dialogPaths, setDialogPaths] = useState<string[] | null>(null);
  const depth = useRef(0);

  const accept = useCallback((paths: string[]) => {
    if (paths.length === 0) return;
    if (paths.length === 1 && paths[0].toLowerCase().endsWith(".zel")) {
      openTranscriptFromZelPackage(paths[0]).catch((e) => console.error("Failed to open dropped .zel package:", e));
      return;
    }
    setDialogPaths(paths);
  }, []);

  useEffect(() => {
    // The desktop window hands over the real paths itself; its web view gives dropped files no path.
    const hostGivesPaths = hostInfo().kind === "desktop";
    const hasFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes("Files");
    const stop = (e: DragEvent) => {
      e.preventDefault();
      e.stopPropagation();
    };
    const onEnter = (e: DragEvent) => {
      stop(e);
      depth.current++;
      if (hasFiles(e)) setOver(true);
    };
    const onLeave = (e: DragEvent) => {
      stop(e);
      depth.current = Math.max(0, depth.current - 1);
      if (depth.current === 0) setOver(false);
    };
    const onDrop = (e: DragEvent) => {
      stop(e);
      setOver(false);
      depth.current = 0;
      if (hostGivesPaths) return;
      accept(droppedPaths(e.dataTransfer?.files ?? []));
    };
    window.addEventListener("dragenter", onEnter);
    window.addEventListener("dragleave", onLeave);
    window.addEventListener("dragover", stop);
    window.addEventListener("drop", onDrop);
    let unlisten: (() => void) | null = null;
    let gone = false;
    void listen<{ paths?: unknown }>(FILES_DROPPED_EVENT, (payload) => {
      setOver(false);
      depth.current = 0;
      const paths = Array.isArray(payload?.paths) ? payload.paths.filter((p): p is string => typeof p === "string") : [];
      accept(keptPaths(paths));
    }).then((u) => {
      if (gone) u();
      else unlisten = u;
    });
    return () => {
      gone = true;
      unlisten?.();
      window.removeEventListener("dragenter", onEnter);
      window.removeEventListener("dragleave", onLeave);
      window.removeEventListener("dragover", stop);
      window.removeEventListener("drop", onDrop);
    };
  }, [accept]);

  const onSelect = (choice: ProcessChoice, options: ProcessChoiceOptions) => {
    const paths = dialogPaths ?? [];
    setDialogPaths(null);
    return runDropIntake(choice, options, paths);
  };

  return (
    <>
      {children}
      {over && (
        <div className="pointer-events-none fixed inset-0 z-40 flex items-center justify-center bg-blue-500/20" data-overlay="drop">
          <div className="rounded-xl border-2 border-dashed border-blue-500 bg-white/90 px-10 py-8 text-center dark:bg-neutral-900/90">
            <p className="text-xl font-semibold">Drop Audio Files Here</p>
            <p className="mt-1 text-sm">Release to import TRM, MP3, M4A, or WAV files</p>
            <p className="mt-2 text-xs text-muted-foreground">Supported: .trm .mp3 .m4a .wav .srt .vtt</p>
          </div>
        </div>
      )}
      <ProcessChoiceDialog
        isOpen={dialogPaths !== null}
        onClose={() => setDialogPaths(null)}
        onSelect={onSelect}
        filePaths={dialogPaths ?? undefined}
      />
    </>
  );
}
