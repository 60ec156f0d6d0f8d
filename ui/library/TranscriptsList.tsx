// The library page: every transcript with its phase, words and cost, kept fresh by polling and by
// the background jobs' progress; intake, the readiness gate and the row menu start here.
import { ArrowDownWideNarrow, ArrowUpWideNarrow, Loader2, MoreHorizontal, Search } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { getAudioChunks } from "../api/audio";
import { listenJobProgress } from "../api/jobs";
import { getWaveformPeaks } from "../api/peaks";
import { getUserSettings } from "../api/settings";
import { transcriptLibraryList } from "../api/schemas";
import { appendTimingEvent, deleteTranscript, getTranscript, getTranscriptList, statusWrites } from "../api/transcripts";
import type { TranscriptListItem, TranscriptRecord } from "../api/types";
import { copyTextToClipboard } from "../lib/clipboard";
import { formatAsQa } from "../pipeline";
import { runCloudSync } from "../shell/cloud";
import { BROWSER_SAMPLE_ID } from "./browserSample";
import { FileFormatBadge } from "./FileFormatBadge";
import { ProofreaderGate, type GateState } from "./gate";
import { runLibraryIntake } from "./intake";
import {
  aiCostText,
  countTranscripts,
  filterTranscripts,
  isTerminalJob,
  nextActivity,
  raisedJobPercent,
  sortTranscripts,
  sourceAudioPath,
  STATUS_FILTERS,
  statusBadge,
  timingEventOf,
  transcriptRunSummary,
  wordsText,
  type SortDirection,
  type SortKey,
} from "./listModel";
import { ProcessChoiceDialog, type ProcessChoice, type ProcessChoiceOptions } from "./ProcessChoiceDialog";
import { describePipelineProgress, isFinishedStatus } from "./progress";
import { ReadinessDialog } from "./ReadinessDialog";
import { TEXT } from "./texts";

const LIST_POLL_MS = 3000;
// A burst of status writes (a recipe moving through its steps) is read back as one load.
export const STATUS_WRITE_RELOAD_MS = 100;
const TONE = { green: "bg-green-100 text-green-800", red: "bg-red-100 text-red-800", yellow: "bg-yellow-100 text-yellow-800" };

const textOf = (t: TranscriptRecord | null) =>
  (t?.llmScrubbed as string | undefined) || t?.renderedText || t?.fullText || "";

function downloadJson(name: string, value: unknown): void {
  const blob = new Blob([JSON.stringify(value, null, 2)], { type: "application/json" });
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

export interface RowActions {
  open(id: string): void;
  toggleMenu(id: string): void;
  copyId(id: string): Promise<void>;
  copyText(id: string): Promise<void>;
  viewQa(id: string): Promise<void>;
  exportFixture(id: string): Promise<void>;
  remove(id: string): Promise<void>;
}

interface RowProps {
  t: TranscriptListItem;
  jobPercent?: number;
  debugConsole: boolean;
  lines?: string[];
  opening: boolean;
  menuOpen: boolean;
  qaBusy: boolean;
  fixtureBusy: boolean;
  actions: RowActions;
}

// One formatter for every row: making one per call is what dominates a large list's render. It is
// made for the first row, not when the interface loads, which needs none of its locale data.
let createdFormat: Intl.DateTimeFormat | undefined;
function createdText(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  createdFormat ??= new Intl.DateTimeFormat(undefined, { dateStyle: "short", timeStyle: "medium", hourCycle: "h23" });
  return createdFormat.format(d);
}

/** What the page keeps of the last list it read: its text, and each record's text and checked object. */
export interface ListMemo {
  text: string | null;
  records?: Map<string, { json: string; item: TranscriptListItem }>;
}

const listItem = transcriptLibraryList.element;

/**
 * Reads the light list unless its reply is the one already shown; gives null when nothing changed.
 * Each record is serialised once: the records' texts make the reply's text, tell which records
 * changed, and only those are checked again, while an unchanged record keeps the object already
 * shown (so its row is not drawn again). A thousand records checked and serialised twice over was
 * what held the page on every poll while a job was changing one of them.
 */
export async function readListIfChanged(last: ListMemo): Promise<TranscriptListItem[] | null> {
  let same = false;
  const list = await getTranscriptList({
    safeParse(reply: unknown) {
      if (!Array.isArray(reply)) return transcriptLibraryList.safeParse(reply);
      const texts = reply.map((r) => JSON.stringify(r) ?? "null");
      const text = `[${texts.join(",")}]`;
      if (text === last.text) {
        same = true;
        return { success: true as const, data: [] as TranscriptListItem[] };
      }
      const before = last.records ?? new Map<string, { json: string; item: TranscriptListItem }>();
      const records = new Map<string, { json: string; item: TranscriptListItem }>();
      const data: TranscriptListItem[] = [];
      for (let i = 0; i < reply.length; i++) {
        const json = texts[i];
        const id = (reply[i] as { id?: unknown } | null)?.id;
        const old = typeof id === "string" ? before.get(id) : undefined;
        let item: TranscriptListItem;
        if (old && old.json === json) item = old.item;
        else {
          const checked = listItem.safeParse(reply[i]);
          if (!checked.success) {
            const issues = checked.error.issues.map((x) => ({ ...x, path: [i, ...x.path] }));
            return { success: false as const, error: { issues } };
          }
          item = checked.data;
        }
        records.set(item.id, { json, item });
        data.push(item);
      }
      last.text = text;
      last.records = records;
      return { success: true as const, data };
    },
  });
  return same ? null : list;
}

// A row's height before any is measured; rows measure themselves once drawn.
const ROW_HEIGHT_ESTIMATE_PX = 49;

/** The rows to draw: those in the viewport plus a screenful above and below. */
function visibleRowRange(count: number, scrolled: number, viewport: number, rowHeight: number): { start: number; end: number } {
  const h = rowHeight > 0 ? rowHeight : ROW_HEIGHT_ESTIMATE_PX;
  const view = viewport > 0 ? viewport : 800;
  const start = Math.min(count, Math.max(0, Math.floor((scrolled - view) / h)));
  const end = Math.min(count, Math.max(start, Math.ceil((scrolled + 2 * view) / h)));
  return { start, end };
}

// Only the rows near the viewport are in the page: laying out and painting a thousand table rows on
// every poll is what stalls the window. The page scrolls as a whole, so the body's place in the
// viewport says how far into the list the user has scrolled.
function useRowWindow(count: number) {
  const body = useRef<HTMLTableSectionElement | null>(null);
  const rowHeight = useRef(ROW_HEIGHT_ESTIMATE_PX);
  const [range, setRange] = useState(() => visibleRowRange(count, 0, window.innerHeight, ROW_HEIGHT_ESTIMATE_PX));
  const update = useCallback(() => {
    const el = body.current;
    const scrolled = el ? Math.max(0, -el.getBoundingClientRect().top) : 0;
    const next = visibleRowRange(count, scrolled, window.innerHeight, rowHeight.current);
    setRange((r) => (r.start === next.start && r.end === next.end ? r : next));
  }, [count]);
  useLayoutEffect(() => {
    const el = body.current;
    if (el) {
      // Rows are measured as drawn (a debug row makes its transcript taller), so the spacers match.
      let drawn = 0;
      let height = 0;
      for (const tr of Array.from(el.querySelectorAll<HTMLElement>("tr[data-transcript-row], tr[data-debug-row]"))) {
        height += tr.getBoundingClientRect().height;
        if (tr.hasAttribute("data-transcript-row")) drawn += 1;
      }
      // Small differences are left alone so that a mix of row heights cannot make the window flicker.
      const measured = drawn > 0 ? height / drawn : 0;
      if (measured > 0 && Math.abs(measured - rowHeight.current) > rowHeight.current * 0.1) rowHeight.current = measured;
    }
    update();
  });
  useEffect(() => {
    window.addEventListener("scroll", update, { passive: true });
    window.addEventListener("resize", update);
    return () => {
      window.removeEventListener("scroll", update);
      window.removeEventListener("resize", update);
    };
  }, [update]);
  const start = Math.min(range.start, count);
  const end = Math.min(Math.max(range.end, start), count);
  return { body, start, end, above: start * rowHeight.current, below: (count - end) * rowHeight.current };
}

// Filename, source audio, created, status, words, AI usage, actions.
const COLUMN_WIDTHS = ["31%", "12.5%", "15.5%", "8.5%", "7.5%", "11%", "14%"];

const rowButton = "rounded border px-3 py-1.5 text-sm hover:bg-muted";

const TranscriptRow = memo(function TranscriptRow({ t, jobPercent, debugConsole, lines, opening, menuOpen, qaBusy, fixtureBusy, actions }: RowProps) {
  const button = rowButton;
              const pct = jobPercent;
              const badge = statusBadge(t, pct);
              const summary = transcriptRunSummary(t);
              const unfinished = !isFinishedStatus(t.status);
              const progress = debugConsole && unfinished ? describePipelineProgress(t, pct) : undefined;
              const shownLines = lines ?? [];
  return (
    <>
                <tr key={t.id} className="border-b align-top" data-transcript-row={t.id}>
                  <td className="px-3 py-2">
                    <button type="button" className="text-left font-medium break-words hover:underline" onClick={() => actions.open(t.id)}>
                      {t.filename}
                    </button>
                    {summary && <div className="text-xs text-muted-foreground">{summary}</div>}
                  </td>
                  <td className="px-3 py-2">
                    <FileFormatBadge filepath={sourceAudioPath(t)} size="sm" />
                  </td>
                  <td className="px-3 py-2 whitespace-nowrap tabular-nums">
                    {createdText(t.createdAt)}
                  </td>
                  <td className="px-3 py-2">
                    <span className={`inline-flex items-center gap-1 rounded px-2 py-0.5 text-xs ${TONE[badge.tone]}`} title={badge.tooltip} data-status-badge>
                      {badge.working && <Loader2 size={10} className="animate-spin" aria-hidden />}
                      {badge.text}
                    </span>
                  </td>
                  <td className="px-3 py-2">{wordsText(t)}</td>
                  <td className="px-3 py-2" title="Tracked ASR/LLM usage (when reported by steps)">
                    {aiCostText(t)}
                  </td>
                  <td className="relative px-3 py-2 whitespace-nowrap">
                    <button type="button" className={button} disabled={opening} onClick={() => actions.open(t.id)}>
                      {opening ? TEXT.preparing : "Open"}
                    </button>{" "}
                    <button type="button" className={button} aria-label="More" aria-expanded={menuOpen} onClick={() => actions.toggleMenu(t.id)}>
                      <MoreHorizontal size={14} />
                    </button>
                    {menuOpen && (
                      <div role="menu" className="absolute right-2 z-30 mt-1 w-56 rounded border bg-white py-1 text-left shadow-lg dark:bg-neutral-900">
                        {[
                          ["Copy transcript ID", () => void actions.copyId(t.id)],
                          ["Copy text", () => void actions.copyText(t.id)],
                          [qaBusy ? TEXT.qaBusy : "View Q&A", () => void actions.viewQa(t.id)],
                          [fixtureBusy ? TEXT.exportingFixture : TEXT.exportFixture, () => void actions.exportFixture(t.id)],
                          [TEXT.exportMenu, () => console.log("Export transcript:", t.filename)],
                          ["Delete", () => void actions.remove(t.id)],
                        ].map(([label, action]) => (
                          <button key={label as string} type="button" role="menuitem" className="block w-full px-3 py-1.5 text-left text-sm hover:bg-muted" onClick={action as () => void}>
                            {label as string}
                          </button>
                        ))}
                      </div>
                    )}
                  </td>
                </tr>
                {progress && (
                  <tr key={`${t.id}-debug`} className="border-b bg-gray-50 dark:bg-neutral-900" data-debug-row={t.id}>
                    <td colSpan={7} className="px-3 py-2 text-xs">
                      <div className="font-semibold">Pipeline debug</div>
                      <div className="flex justify-between">
                        <span>{progress.headline}</span>
                        <span>{`${progress.percent}%`}</span>
                      </div>
                      <div className="my-1 h-1.5 rounded bg-gray-200">
                        <div className="h-1.5 rounded bg-yellow-500" style={{ width: `${progress.percent}%` }} />
                      </div>
                      {[progress.encodeLine, progress.trmLine, progress.chunkLine].filter(Boolean).map((l) => (
                        <div key={l}>{l}</div>
                      ))}
                      <div aria-label="Pipeline activity log" className="mt-1 max-h-28 overflow-auto whitespace-pre-wrap font-mono">
                        {shownLines.join("\n")}
                      </div>
                    </td>
                  </tr>
                )}
    </>
  );
});

export function TranscriptsList() {
  const navigate = useNavigate();
  const [search, setSearch] = useState("");
  const [sortKey, setSortKey] = useState<SortKey>("date");
  const [sortDir, setSortDir] = useState<SortDirection>("desc");
  const [statusFilter, setStatusFilter] = useState("all");
  const [transcripts, setTranscripts] = useState<TranscriptListItem[]>([]);
  const [loading, setLoading] = useState(true);
  const [banner, setBanner] = useState<string | null>(null);
  const [choiceOpen, setChoiceOpen] = useState(false);
  const [openingId, setOpeningId] = useState<string | null>(null);
  const [debugConsole, setDebugConsole] = useState(false);
  const [jobPercents, setJobPercents] = useState<Map<string, number>>(new Map());
  const [debugLines, setDebugLines] = useState<Map<string, string[]>>(new Map());
  const signatures = useRef<Map<string, string>>(new Map());
  const [openMenu, setOpenMenu] = useState<string | null>(null);
  const [qaBusy, setQaBusy] = useState<string | null>(null);
  const [qaText, setQaText] = useState<string | null>(null);
  const [fixtureBusy, setFixtureBusy] = useState<string | null>(null);
  const [gateState, setGateState] = useState<GateState | null>(null);
  const listRef = useRef<TranscriptListItem[]>([]);
  const firstLoadDone = useRef(false);
  const wasEmpty = useRef(false);
  const timedJobs = useRef<Set<string>>(new Set());
  const lastReply = useRef<ListMemo>({ text: null });

  const gate = useMemo(
    () =>
      new ProofreaderGate({
        navigate: (path, state) => navigate(path, state ? { state } : undefined),
        setBanner,
        setOpeningId,
        listRow: (id) => listRef.current.find((t) => t.id === id) as TranscriptRecord | undefined,
        onChange: (s) => setGateState(s),
      }),
    [navigate],
  );
  useEffect(() => () => gate.dispose(), [gate]);

  const loadTranscripts = useCallback(async (silent: boolean) => {
    if (!silent) setLoading(true);
    try {
      const fresh = await readListIfChanged(lastReply.current);
      if (fresh) {
        const previous = listRef.current;
        const changed = fresh.length !== previous.length || fresh.some((t, i) => t !== previous[i]);
        listRef.current = fresh;
        if (changed || !firstLoadDone.current) setTranscripts(fresh);
      }
      setBanner(null);
      firstLoadDone.current = true;
    } catch (e) {
      console.error("Failed to load transcripts:", e);
      setBanner("Failed to load transcripts");
    } finally {
      if (!silent) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void loadTranscripts(false);
    const timer = setInterval(() => void loadTranscripts(true), LIST_POLL_MS);
    return () => clearInterval(timer);
  }, [loadTranscripts]);

  // The page's own status writes (intake, recipes) show at once rather than at the next poll.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const unsubscribe = statusWrites.subscribe(() => {
      timer ??= setTimeout(() => {
        timer = null;
        void loadTranscripts(true);
      }, STATUS_WRITE_RELOAD_MS);
    });
    return () => {
      unsubscribe();
      if (timer !== null) clearTimeout(timer);
    };
  }, [loadTranscripts]);

  useEffect(() => {
    const read = () =>
      getUserSettings<{ debugConsole?: unknown }>()
        .then((s) => setDebugConsole(s?.debugConsole === true))
        .catch(() => setDebugConsole(false));
    void read();
    window.addEventListener("focus", read);
    return () => window.removeEventListener("focus", read);
  }, []);

  useEffect(
    () =>
      listenJobProgress((job) => {
        const tid = job.transcriptId;
        if (!tid) return;
        setJobPercents((prev) => {
          const raised = raisedJobPercent(prev.get(tid), job.pct);
          if (raised === null || raised === prev.get(tid)) return prev;
          return new Map(prev).set(tid, raised);
        });
        if (isTerminalJob(job)) {
          // A cancelled job reports its end twice; one timing event per job is enough.
          const key = job.id || "unknown";
          if (job.id && timedJobs.current.has(key)) return;
          if (job.id) timedJobs.current.add(key);
          appendTimingEvent(tid, timingEventOf(job)).catch(() => {});
        }
      }),
    [],
  );

  // First cloud sync of an empty library, and again whenever it becomes empty.
  useEffect(() => {
    if (!firstLoadDone.current) return;
    const empty = transcripts.length === 0;
    if (empty && !wasEmpty.current) {
      runCloudSync(false)
        .then((outcome) => {
          if (outcome?.ran) void loadTranscripts(true);
        })
        .catch((e) => console.warn("[TranscriptsList] initial cloud sync failed", e));
    }
    wasEmpty.current = empty;
  }, [transcripts, loadTranscripts]);

  useEffect(() => {
    const next = nextActivity({ lines: debugLines, signatures: signatures.current, jobPercents }, transcripts, debugConsole);
    signatures.current = next.signatures;
    setDebugLines(next.lines);
    if (next.jobPercents.size !== jobPercents.size) setJobPercents(next.jobPercents);
    // The lines are the effect's output, not its input.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [transcripts, jobPercents, debugConsole]);

  useEffect(() => {
    const onTrigger = () => setChoiceOpen(true);
    window.addEventListener("trigger-upload", onTrigger);
    return () => window.removeEventListener("trigger-upload", onTrigger);
  }, []);

  const onChoice = (choice: ProcessChoice, options: ProcessChoiceOptions) => {
    setChoiceOpen(false);
    return runLibraryIntake(choice, options, { setBanner, reload: () => void loadTranscripts(true) });
  };

  const counts = useMemo(() => countTranscripts(transcripts), [transcripts]);
  const shown = useMemo(
    () => sortTranscripts(filterTranscripts(transcripts, search, statusFilter), sortKey, sortDir),
    [transcripts, search, statusFilter, sortKey, sortDir],
  );
  const filtering = search !== "" || statusFilter !== "all";
  const rows = useRowWindow(shown.length);

  // Stable across renders, so that unchanged rows are not drawn again on every poll.
  const actions = useMemo<RowActions>(
    () => ({
      open: (id: string) => void gate.openForProofreading(id),
      toggleMenu: (id: string) => setOpenMenu((m) => (m === id ? null : id)),
      copyId: async (id: string) => {
        setOpenMenu(null);
        try {
          await copyTextToClipboard(id);
        } catch {
          setBanner("Could not copy transcript ID to the clipboard");
        }
      },
      copyText: async (id: string) => {
        setOpenMenu(null);
        try {
          await copyTextToClipboard(textOf(await getTranscript(id)));
        } catch {
          // Copying the text is best effort.
        }
      },
      viewQa: async (id: string) => {
        let text = "";
        try {
          text = textOf(await getTranscript(id));
        } catch {
          text = "";
        }
        if (!text) return;
        setQaBusy(id);
        try {
          setQaText(await formatAsQa(text, { transcriptId: id }));
          setBanner(null);
        } catch (e) {
          setBanner(e instanceof Error && e.message ? e.message : "Q&A formatting failed");
        } finally {
          setQaBusy(null);
        }
      },
      exportFixture: async (id: string) => {
        setFixtureBusy(id);
        try {
          const [transcript, peaks, chunks] = await Promise.all([
            getTranscript(id),
            getWaveformPeaks(id).catch(() => null),
            getAudioChunks(id).catch(() => []),
          ]);
          if (!transcript) {
            setBanner("Could not load transcript for export");
            return;
          }
          const fixture = {
            schemaVersion: 1,
            exportedAt: new Date().toISOString(),
            transcript,
            waveformPeaks: peaks ? { bins: peaks.bins, duration: peaks.duration, min: peaks.min, max: peaks.max } : null,
            audioChunks: chunks ?? [],
          };
          const name = `zel-web-preview-${id}.json`;
          downloadJson(name, fixture);
          console.info(`[zel:dev] Saved ${name}: place it in ui/public/fixtures/ to preview this transcript in a plain browser.`);
        } catch {
          setBanner("Export web preview fixture failed");
        } finally {
          setFixtureBusy(null);
          setOpenMenu(null);
        }
      },
      remove: async (id: string) => {
        setOpenMenu(null);
        try {
          await deleteTranscript(id);
          await loadTranscripts(true);
        } catch {
          setBanner("Failed to delete transcript");
        }
      },
    }),
    [gate, loadTranscripts],
  );

  const header = "px-3 py-2 text-left text-xs font-semibold uppercase text-muted-foreground";
  const button = "rounded border px-3 py-1.5 text-sm hover:bg-muted";

  return (
    <div className="space-y-4" data-screen="Transcripts">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h1 className="text-2xl font-semibold">Transcripts</h1>
          <p className="text-sm text-muted-foreground">Manage and process your audio transcripts</p>
          {banner && (
            <p role="alert" className="mt-2 rounded bg-red-50 px-3 py-2 text-sm text-red-700">
              {banner}
            </p>
          )}
        </div>
        <div className="flex gap-2">
          <button type="button" className={button} onClick={() => navigate(`/transcripts/${BROWSER_SAMPLE_ID}`)}
            title="A five-second four-channel demo of the proofreader; it needs no database">
            Proofreader sample
          </button>
          <button type="button" className={button} onClick={() => navigate("/recipes")}>
            Manage recipes
          </button>
          <button type="button" className="rounded bg-blue-600 px-3 py-1.5 text-sm text-white" onClick={() => setChoiceOpen(true)}>
            Upload Files
          </button>
        </div>
      </div>

      <div className="grid grid-cols-4 gap-3" data-counters>
        {([["Total", counts.total], ["Done", counts.done], ["Errors", counts.errors], ["Working", counts.working]] as const).map(([label, n]) => (
          <div key={label} className="rounded border p-3" data-counter={label}>
            <div className="text-xs text-muted-foreground">{label}</div>
            <div className="text-xl font-semibold">{n}</div>
          </div>
        ))}
      </div>

      <div className="flex flex-wrap items-center gap-2">
        <label className="flex flex-1 items-center gap-2 rounded border px-2">
          <Search size={14} aria-hidden />
          <input
            className="w-full bg-transparent py-1.5 text-sm outline-none"
            placeholder="Search transcripts..."
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
        </label>
        <select aria-label="Status filter" className="rounded border px-2 py-1.5 text-sm" value={statusFilter} onChange={(e) => setStatusFilter(e.target.value)}>
          {STATUS_FILTERS.map((f) => (
            <option key={f.value} value={f.value}>
              {f.label}
            </option>
          ))}
        </select>
        <select aria-label="Sort by" className="rounded border px-2 py-1.5 text-sm" value={sortKey} onChange={(e) => setSortKey(e.target.value as SortKey)}>
          <option value="date">Date</option>
          <option value="name">Name</option>
          <option value="status">Status</option>
        </select>
        <button type="button" aria-label="Sort direction" className={button} onClick={() => setSortDir((d) => (d === "asc" ? "desc" : "asc"))}>
          {sortDir === "asc" ? <ArrowUpWideNarrow size={14} /> : <ArrowDownWideNarrow size={14} />}
        </button>
      </div>

      {loading && transcripts.length === 0 ? (
        <div className="flex items-center gap-2 p-6 text-sm text-muted-foreground">
          <Loader2 size={16} className="animate-spin" aria-hidden /> Loading transcripts...
        </div>
      ) : shown.length === 0 ? (
        <div className="rounded border p-8 text-center">
          <p className="font-medium">{filtering ? "No transcripts match your filters" : "No transcripts yet"}</p>
          <p className="text-sm text-muted-foreground">{filtering ? "Try adjusting your search or filters" : "Upload your first audio file to get started"}</p>
        </div>
      ) : (
        // Fixed column widths: with only the rows near the viewport drawn, columns sized by content
        // would jump as rows with other names and dates scroll in.
        <table className="w-full table-fixed border-collapse text-sm">
          <colgroup>
            {COLUMN_WIDTHS.map((w, i) => (
              <col key={i} style={{ width: w }} />
            ))}
          </colgroup>
          <thead>
            <tr className="border-b">
              {["Filename", "Source audio", "Created", "Status", "Words", "AI (USD / tok)", "Actions"].map((h) => (
                <th key={h} className={header}>
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody ref={rows.body} data-list-body>
            {rows.above > 0 && (
              <tr aria-hidden data-spacer="above">
                <td colSpan={7} style={{ height: rows.above, padding: 0 }} />
              </tr>
            )}
            {shown.slice(rows.start, rows.end).map((t) => (
              <TranscriptRow
                key={t.id}
                t={t}
                jobPercent={jobPercents.get(t.id)}
                debugConsole={debugConsole}
                lines={debugLines.get(t.id)}
                opening={openingId === t.id}
                menuOpen={openMenu === t.id}
                qaBusy={qaBusy === t.id}
                fixtureBusy={fixtureBusy === t.id}
                actions={actions}
              />
            ))}
            {rows.below > 0 && (
              <tr aria-hidden data-spacer="below">
                <td colSpan={7} style={{ height: rows.below, padding: 0 }} />
              </tr>
            )}
          </tbody>
        </table>
      )}

      <ProcessChoiceDialog isOpen={choiceOpen} onClose={() => setChoiceOpen(false)} onSelect={onChoice} />
      {gateState && (
        <ReadinessDialog state={gateState} onOpenAnyway={() => gate.openAnyway()} onRetry={() => gate.retryPeaks()} onCancel={() => gate.cancel()} />
      )}
      {qaText !== null && (
        <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40" onClick={() => setQaText(null)}>
          <div role="dialog" aria-labelledby="qa-title" className="w-[40rem] max-w-[95vw] rounded-lg bg-white p-4 dark:bg-neutral-900" onClick={(e) => e.stopPropagation()}>
            <div className="flex items-center justify-between">
              <h2 id="qa-title" className="font-semibold">
                Q&A format
              </h2>
              <button type="button" aria-label="Close dialog" onClick={() => setQaText(null)}>
                {TEXT.close}
              </button>
            </div>
            <textarea readOnly className="mt-2 h-80 w-full rounded border p-2 font-mono text-xs" value={qaText} />
            <div className="mt-2 text-right">
              <button type="button" className={button} onClick={() => setQaText(null)}>
                Close
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
