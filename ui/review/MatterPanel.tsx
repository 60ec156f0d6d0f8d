// The slide-out panel of matter details, the AI summary, names and places, and the cloud sync state.
import { useEffect, useState } from "react";
import { Loader2 } from "lucide-react";
import type { SyncStatus } from "../shell/stores";
import { ANALYSING, ELLIPSIS, GENERATING_SUMMARY, SYNCING } from "./constants";
import { formatTimecode } from "../lib/timeText";
import { localDateTime } from "./formats";
import { useMatterIntel } from "./MatterIntelProvider";
import { openWebSearch } from "./webSearch";

interface FieldEditorProps {
  label: string;
  value: string | null;
  placeholder: string;
  suggestion: string | null | undefined;
  onApplySuggestion: () => void;
  onSave: (value: string) => void;
}

function FieldEditor({ label, value, placeholder, suggestion, onApplySuggestion, onSave }: FieldEditorProps) {
  const [text, setText] = useState(value ?? "");
  const [changed, setChanged] = useState(false);
  useEffect(() => {
    if (!changed) setText(value ?? "");
  }, [value, changed]);
  const offered = typeof suggestion === "string" && suggestion !== "" && suggestion !== (value ?? "") ? suggestion : null;
  const id = `matter-field-${label.replace(/\W+/g, "-").toLowerCase()}`;
  return (
    <div className="space-y-1">
      <div className="flex items-center justify-between gap-2">
        <label htmlFor={id} className="text-xs font-medium text-muted-foreground">
          {label}
        </label>
        {offered !== null && (
          <button
            type="button"
            className="text-xs text-primary underline"
            onClick={() => {
              setText(offered);
              setChanged(true);
              onApplySuggestion();
            }}
          >
            Use suggested
          </button>
        )}
      </div>
      <input
        id={id}
        className="w-full rounded border bg-background px-2 py-1 text-sm"
        value={text}
        placeholder={placeholder}
        onChange={(e) => {
          setText(e.target.value);
          setChanged(true);
        }}
        onBlur={() => {
          if (!changed) return;
          onSave(text);
          setChanged(false);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") e.currentTarget.blur();
        }}
      />
      {offered !== null && <p className="text-xs text-muted-foreground">Suggested: {offered}</p>}
    </div>
  );
}

function ChipSection({ title, items, empty, className }: { title: string; items: string[] | undefined; empty: string; className: string }) {
  return (
    <section className={className} aria-label={title}>
      <h3 className="font-medium">{title}</h3>
      {items && items.length > 0 ? (
        <ul className="flex flex-wrap gap-1">
          {items.map((n) => (
            <li key={n} className="rounded-full bg-muted px-2 text-xs">
              {n}
            </li>
          ))}
        </ul>
      ) : (
        <p className="text-muted-foreground">{empty}</p>
      )}
    </section>
  );
}

export function syncStatusLine(state: SyncStatus): string {
  if (state.syncing) return state.label || SYNCING;
  const s = state.lastSummary;
  if (!s || !s.accepted || Object.keys(s.accepted).length === 0) return "No cloud sync summary yet";
  const n = s.accepted.transcripts;
  if (typeof n === "number") return `Accepted ${n} ${n === 1 ? "transcript" : "transcripts"}`;
  if (s.skipped) return `Skipped: ${s.reason || "no changes"}`;
  return "Sync completed";
}

export function syncTimeLine(state: SyncStatus): string {
  const issues = state.lastSummary?.errors ?? [];
  if (issues.length > 0) return `${issues.length} sync issue(s)`;
  const at = state.lastSummary?.at;
  if (!at) return "Not synced yet";
  return localDateTime(at) ?? "Last sync time unknown";
}

// The proofreader's sticky header keeps the toggle's width free at its left edge, so the toggle
// covers none of it (the file name starts there). Wide enough for either label and the busy mark, the
// toggle keeps one width, and the header does not move when the mark comes and goes.
function reserveToggleWidth(el: HTMLElement | null) {
  if (!el) return;
  const root = document.documentElement;
  const write = () => root.style.setProperty("--matter-toggle-width", `${el.getBoundingClientRect().width}px`);
  write();
  const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(write) : null;
  ro?.observe(el);
  return () => {
    ro?.disconnect();
    root.style.removeProperty("--matter-toggle-width");
  };
}

export function MatterPanel() {
  const m = useMatterIntel();
  const { transcript, fields } = m;
  if (!transcript) return null;
  const busy = m.analysisPhase === "summary" || m.analysisPhase === "saving";
  const ai = fields.ai;
  const searchText = [fields.court, fields.judge, fields.matter, fields.prosecutor, fields.defence].filter(Boolean).join(" ");
  const issues = m.syncState.lastSummary?.errors ?? [];
  const t = transcript as Record<string, unknown>;
  const source = (t.sourceFilePath as string) || (t.fileUrl as string) || transcript.filename || "Unknown";
  const start = localDateTime(t.scheduledStartAt as string | null);
  const duration = typeof transcript.duration === "number" && Number.isFinite(transcript.duration) ? formatTimecode(transcript.duration) : null;
  const callErrors = [
    ai?.summaryError ? `Summary: ${ai.summaryError}` : null,
    ai?.entitiesError ? `Entities: ${ai.entitiesError}` : null,
  ].filter(Boolean);
  const speakers = fields.knownSpeakers;

  return (
    <>
      <button
        ref={reserveToggleWidth}
        type="button"
        className="fixed left-0 top-16 z-30 flex items-center gap-1 rounded-r border bg-card px-2 py-1 text-sm shadow md:min-w-[7.5rem] md:justify-center"
        aria-expanded={m.open}
        aria-label={m.open ? "Hide matter" : "Matter"}
        onClick={m.toggle}
      >
        {busy && <Loader2 className="h-3 w-3 animate-spin" aria-hidden />}
        <span className="hidden md:inline">{m.open ? "Hide matter" : "Matter"}</span>
      </button>
      <aside
        role="complementary"
        aria-label="Matter details"
        className={`fixed bottom-0 left-0 top-14 z-40 w-96 overflow-y-auto border-r bg-card p-4 text-sm shadow-lg transition-transform ${
          m.open ? "translate-x-0" : "-translate-x-full"
        }`}
        inert={!m.open}
      >
        <div className="flex items-start justify-between gap-2">
          <div>
            <h2 className="font-semibold">Matter details</h2>
            <p className="text-base" data-matter-title>
              {fields.matter || transcript.filename || "Untitled transcript"}
            </p>
            <p className="text-xs text-muted-foreground">
              {transcript.status}
              {start ? ` · Start ${start}` : ""}
              {duration ? ` · ${duration}` : ""}
            </p>
          </div>
          <button type="button" aria-label="Close matter panel" onClick={() => m.setOpen(false)}>
            ×
          </button>
        </div>

        <div className="mt-3 flex gap-2">
          <button type="button" className="rounded border px-2 py-1" disabled={busy} onClick={() => void m.runAnalysis({ force: true })}>
            {busy ? ANALYSING : "Re-analyse"}
          </button>
          <button type="button" className="rounded border px-2 py-1" disabled={searchText === ""} onClick={() => void openWebSearch(searchText)}>
            Research search
          </button>
        </div>

        {m.analysisError && (
          <div role="alert" className="mt-2 rounded border border-amber-500 bg-amber-50 p-2 text-amber-900">
            {m.analysisError}
          </div>
        )}
        {callErrors.length > 0 && <p className="mt-1 text-xs text-amber-700">{callErrors.join(" · ")}</p>}

        <section className="mt-4 space-y-2" aria-label="Court & judicial officer">
          <h3 className="font-medium">Court &amp; judicial officer</h3>
          <FieldEditor label="Court" value={fields.court} placeholder="e.g. District Court of Queensland" suggestion={ai?.courtSuggested} onApplySuggestion={() => void m.applySuggestedCourt()} onSave={(v) => void m.setCourt(v)} />
          <FieldEditor label="Judge" value={fields.judge} placeholder="e.g. Smith J" suggestion={ai?.judgeSuggested} onApplySuggestion={() => void m.applySuggestedJudge()} onSave={(v) => void m.setJudge(v)} />
          <FieldEditor label="Matter / listing" value={fields.matter} placeholder="Matter title or defendant" suggestion={ai?.matterSuggested} onApplySuggestion={() => void m.applySuggestedMatter()} onSave={(v) => void m.setMatter(v)} />
        </section>

        <section className="mt-4" aria-label="Matter summary (AI)">
          <h3 className="font-medium">
            Matter summary (AI)
            {ai?.generatedAt && localDateTime(ai.generatedAt) ? <span className="text-xs font-normal text-muted-foreground"> · {localDateTime(ai.generatedAt)}</span> : null}
          </h3>
          <p className="whitespace-pre-line" data-matter-summary>
            {ai?.summary ? ai.summary : busy ? GENERATING_SUMMARY : "Summary will appear once transcript text is loaded."}
          </p>
        </section>

        <ChipSection title="Names" items={ai?.names} empty="No names extracted yet." className="mt-4" />
        <ChipSection title="Locations" items={ai?.locations} empty="No locations extracted yet." className="mt-2" />

        <section className="mt-4 space-y-2" aria-label="Parties">
          <h3 className="font-medium">Parties</h3>
          <FieldEditor label="Prosecutor / Crown" value={fields.prosecutor} placeholder="e.g. Ms Lee, Crown Prosecutor" suggestion={ai?.prosecutorSuggested} onApplySuggestion={() => void m.applySuggestedProsecutor()} onSave={(v) => void m.setProsecutor(v)} />
          <FieldEditor label="Defence" value={fields.defence} placeholder="e.g. Mr Patel of counsel" suggestion={ai?.defenceSuggested} onApplySuggestion={() => void m.applySuggestedDefence()} onSave={(v) => void m.setDefence(v)} />
          {speakers.length > 0 && (
            <p className="text-xs" title={speakers.join(", ")}>
              Known speakers: {speakers.slice(0, 6).join(", ")}
              {speakers.length > 6 ? ELLIPSIS : ""}
            </p>
          )}
        </section>

        <section className="mt-4" aria-label="Cloud sync">
          <h3 className="font-medium">Cloud sync</h3>
          <p className={issues.length > 0 ? "text-amber-700" : undefined}>{syncStatusLine(m.syncState)}</p>
          <p className="text-xs text-muted-foreground">{syncTimeLine(m.syncState)}</p>
        </section>

        <p className="mt-4 break-all text-xs text-muted-foreground">Source: {source}</p>
      </aside>
    </>
  );
}
