// The debug console of every framed page: the kept log lines, newest first, with copy and clear.
import { Activity, Bug, Copy, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { hostInfo } from "../api/bridge";
import { copyTextToClipboard } from "../lib/clipboard";
import { getQuarnSyncDiagnostics } from "../api/companion";
import { logOrigin, useLogs, type LogLevel } from "./logs";

const LEVEL_COLOUR: Record<LogLevel, string> = {
  log: "text-green-400",
  info: "text-sky-300",
  warn: "text-amber-400",
  error: "text-red-300",
  debug: "text-slate-400",
};

export function DebugConsole() {
  const { logs, exportLastNLogs, clearLogs } = useLogs();
  const [open, setOpen] = useState(false);
  const [running, setRunning] = useState(false);
  const [copied, setCopied] = useState(false);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.metaKey || e.ctrlKey) && e.key.toLowerCase() === "d") {
        e.preventDefault();
        setOpen((o) => !o);
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(t);
  }, [copied]);

  const diagnostics = async () => {
    if (hostInfo().kind !== "desktop") {
      console.warn("[zel:fe] Quarn sync diagnostics: only available in the desktop app");
      return;
    }
    setRunning(true);
    try {
      const result = await getQuarnSyncDiagnostics();
      console.log(`[zel:fe] quarn_get_sync_diagnostics\n${JSON.stringify(result, null, 2)}`);
    } catch (e) {
      console.error("[zel:fe] quarn_get_sync_diagnostics failed", e);
    } finally {
      setRunning(false);
    }
  };

  const copy = async () => {
    try {
      await copyTextToClipboard(exportLastNLogs(500));
      setCopied(true);
    } catch {
      // Copy failures are silent here.
    }
  };

  if (!open) {
    return (
      <button
        type="button"
        title="Debug Console"
        aria-label="Debug Console"
        onClick={() => setOpen(true)}
        className="fixed bottom-4 right-4 z-40 rounded-full border bg-card p-2 text-muted-foreground shadow hover:text-foreground"
      >
        <Bug size={16} />
      </button>
    );
  }
  return (
    <section
      aria-label="Debug Console"
      className="fixed inset-x-0 bottom-0 z-40 max-h-[24rem] overflow-y-auto bg-black/90 font-mono text-xs text-neutral-200"
    >
      <header className="sticky top-0 flex items-center gap-2 bg-black/95 px-3 py-2">
        <span className="font-semibold">Debug Console</span>
        <span className="ml-auto" />
        <button
          type="button"
          disabled={running}
          onClick={diagnostics}
          title="Log the companion sync and cost diagnostics from the local database, read through the native side"
          className="flex items-center gap-1 rounded px-2 py-1 hover:bg-white/10 disabled:opacity-50"
        >
          <Activity size={12} /> {running ? "…" : "Quarn diagnostics"}
        </button>
        <button type="button" onClick={copy} title="Copy last 500 log lines for a Gist" className="flex items-center gap-1 rounded px-2 py-1 hover:bg-white/10">
          <Copy size={12} /> {copied ? "Copied" : "Copy debug gist"}
        </button>
        <button type="button" onClick={clearLogs} title="Clear in-memory logs" className="flex items-center gap-1 rounded px-2 py-1 hover:bg-white/10">
          <Trash2 size={12} /> Clear
        </button>
        <button type="button" onClick={() => setOpen(false)} aria-label="Close debug console" className="rounded px-2 py-1 hover:bg-white/10">
          ✕
        </button>
      </header>
      <ol className="px-3 pb-2">
        {[...logs].reverse().map((e, i) => (
          <li key={logs.length - i} className="whitespace-pre-wrap border-b border-white/5 py-1">
            <span className="text-neutral-500">
              [{e.timestamp.toLocaleTimeString()}] [{logOrigin(e.message)}] [{e.level}]
            </span>{" "}
            <span className={LEVEL_COLOUR[e.level]}>{e.message}</span>
          </li>
        ))}
      </ol>
    </section>
  );
}
