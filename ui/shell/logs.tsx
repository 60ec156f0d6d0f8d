// The page's own log: every console call is kept (newest 500) for the debug console and problem reports.
import { createContext, useContext, useEffect, useMemo, useRef, useSyncExternalStore, type ReactNode } from "react";
import { clockWithMillis } from "../lib/timeText";

export type LogLevel = "log" | "info" | "warn" | "error" | "debug";
export interface LogEntry {
  level: LogLevel;
  message: string;
  timestamp: Date;
}

const LOG_LIMIT = 500;
const LEVELS: LogLevel[] = ["log", "info", "warn", "error", "debug"];
const NATIVE_ORIGIN = "BE";

export function logOrigin(message: string): string {
  return message.includes("[zel:usage] update_transcript_usage_ledger") ||
    message.includes("[zel:audio]") ||
    message.includes("[zel:be]")
    ? NATIVE_ORIGIN
    : "FE";
}

function argText(a: unknown): string {
  if (typeof a === "string") return a;
  try {
    return String(a);
  } catch {
    return "[object Object]";
  }
}


export function formatLogLines(entries: LogEntry[]): string {
  return entries.map((e) => `[${clockWithMillis(e.timestamp)}] [${logOrigin(e.message)}] [${e.level}] ${e.message}`).join("\n");
}

export interface LogsApi {
  logs: LogEntry[];
  add(entry: LogEntry): void;
  exportLastNLogs(n: number): string;
  clearLogs(): void;
}

// The list is kept outside React state so that console calls made while another component renders
// never update state mid-render; listeners hear about changes a microtask later.
function createLogList() {
  let logs: LogEntry[] = [];
  const listeners = new Set<() => void>();
  let queued = false;
  const notify = () => {
    if (queued) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      for (const l of [...listeners]) l();
    });
  };
  return {
    get: () => logs,
    add(e: LogEntry) {
      logs = logs.length >= LOG_LIMIT ? [...logs.slice(logs.length - LOG_LIMIT + 1), e] : [...logs, e];
      notify();
    },
    clear() {
      logs = [];
      notify();
    },
    subscribe(l: () => void) {
      listeners.add(l);
      return () => void listeners.delete(l);
    },
  };
}

const LogContext = createContext<LogsApi | null>(null);

export function LogProvider({ children }: { children: ReactNode }) {
  const listRef = useRef<ReturnType<typeof createLogList> | null>(null);
  if (!listRef.current) listRef.current = createLogList();
  const list = listRef.current;

  useEffect(() => {
    const original = new Map<LogLevel, (...args: unknown[]) => void>();
    for (const level of LEVELS) {
      const prev = console[level];
      original.set(level, prev);
      console[level] = (...args: unknown[]) => {
        list.add({ level, message: args.map(argText).join(" "), timestamp: new Date() });
        prev.apply(console, args);
      };
    }
    return () => {
      for (const [level, fn] of original) console[level] = fn;
    };
  }, [list]);

  const logs = useSyncExternalStore(list.subscribe, list.get, list.get);
  const api = useMemo<LogsApi>(
    () => ({
      logs,
      add: (e) => list.add(e),
      exportLastNLogs: (n) => formatLogLines(list.get().slice(Math.max(0, list.get().length - n))),
      clearLogs: () => list.clear(),
    }),
    [logs, list],
  );
  return <LogContext.Provider value={api}>{children}</LogContext.Provider>;
}

export function useLogs(): LogsApi {
  const ctx = useContext(LogContext);
  if (!ctx) throw new Error("useLogs must be inside LogProvider");
  return ctx;
}
