// The proofreader's tools drawer: its tabs, the Session and Debug contents, and its publication to the bar.
import { Fragment, useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { readTextFile, selectFiles } from "../../api/files";
import { useAdminMode } from "../../shell/adminMode";
import { DEBUG_HELP_PIECES as H, DOUBLE_SPACE_HELP, SESSION_NOTES_PLACEHOLDER } from "./constants";
import { conventionReferencePath, extractReferenceText } from "./referenceText";
import type { DiffVariant } from "./ReferenceDiffPanel";

export type ToolsTab = "session" | "channels" | "file" | "structure" | "textTools" | "telemetry" | "waveform" | "debug";

const TOOLS_TABS: { id: ToolsTab; label: string; adminOnly?: boolean }[] = [
  { id: "session", label: "Session" },
  { id: "channels", label: "Audio" },
  { id: "file", label: "TRM" },
  { id: "structure", label: "Structure" },
  { id: "textTools", label: "Text cleanup" },
  { id: "telemetry", label: "Telemetry" },
  { id: "waveform", label: "Peaks (admin)", adminOnly: true },
  { id: "debug", label: "Debug", adminOnly: true },
];

export const visibleTabs = (admin: boolean) => TOOLS_TABS.filter((t) => admin || !t.adminOnly);

export interface DrawerState {
  open: boolean;
  tab: string;
}

/** Admin-only tabs fall back to "session" whenever admin tools are off; null when nothing changes. */
export const drawerForAdmin = (d: DrawerState, admin: boolean): DrawerState | null =>
  !admin && (d.tab === "waveform" || d.tab === "debug") ? { ...d, tab: "session" } : null;

/** The palette's debug entry: closes the drawer when it already shows "debug", else opens it there. */
export const toggleDebugDrawer = (d: DrawerState): DrawerState => (d.open && d.tab === "debug" ? { ...d, open: false } : { open: true, tab: "debug" });

// The admin tabs show while admin mode is on: allowed for the account and switched on by the user.
export const useAdminTools = (): boolean => {
  const mode = useAdminMode();
  return mode.allowed && mode.enabled;
};

export interface ReferenceState {
  path: string;
  content: string;
  error: string;
  variant: DiffVariant;
}

/**
 * The reference comparison's state. The automatic load of the file beside the audio runs at most once
 * per path for each opening of the drawer; the buttons still load on demand.
 */
export function useReferenceComparison(audioPath: string | null | undefined, drawerOpen: boolean, onDebugTab: boolean) {
  const conventionPath = conventionReferencePath(audioPath);
  const [ref, setRef] = useState<ReferenceState>({ path: "", content: "", error: "", variant: "fullText" });
  const tried = useRef(new Set<string>());
  const load = useCallback(async (path: string | null) => {
    if (!path) {
      setRef((r) => ({ ...r, error: "No transcript file path available for convention-based load." }));
      return;
    }
    setRef((r) => ({ ...r, error: "" }));
    try {
      const raw = await readTextFile(path);
      setRef((r) => ({ ...r, path, content: extractReferenceText(raw), error: "" }));
    } catch (e) {
      setRef((r) => ({ ...r, path, content: "", error: e instanceof Error ? e.message : String(e) }));
    }
  }, []);
  const pick = useCallback(async () => {
    const chosen = await selectFiles().catch(() => [] as string[]);
    if (chosen?.[0]) await load(chosen[0]);
  }, [load]);
  useEffect(() => {
    if (!drawerOpen) tried.current.clear();
  }, [drawerOpen]);
  useEffect(() => {
    if (!drawerOpen || !onDebugTab || ref.content || ref.error || !conventionPath) return;
    if (tried.current.has(conventionPath)) return;
    tried.current.add(conventionPath);
    void load(conventionPath);
  }, [drawerOpen, onDebugTab, ref.content, ref.error, conventionPath, load]);
  const setVariant = useCallback((variant: DiffVariant) => setRef((r) => ({ ...r, variant })), []);
  return { ...ref, conventionPath, load, pick, setVariant };
}

export type ReferenceComparison = ReturnType<typeof useReferenceComparison>;

export interface SessionTabProps {
  notes: string;
  onNotes: (v: string) => void;
  linkWaveform: boolean;
  onLinkWaveform: (on: boolean) => void;
  doubleSpace: boolean;
  onDoubleSpace: (on: boolean) => void;
}

export function SessionTab(p: SessionTabProps) {
  return (
    <div className="space-y-3 text-sm">
      <label className="block">
        Session notes (yours)
        <textarea className="mt-1 w-full rounded border p-1" rows={4} placeholder={SESSION_NOTES_PLACEHOLDER} value={p.notes} onChange={(e) => p.onNotes(e.target.value)} />
      </label>
      <p className="text-xs text-muted-foreground">Saved with this transcript. The AI-generated court summary lives in the Matter panel on the left.</p>
      <label className="flex items-start gap-2">
        <input type="checkbox" checked={p.linkWaveform} onChange={(e) => p.onLinkWaveform(e.target.checked)} />
        <span>
          Link waveform zoom to visible transcript
          <span className="block text-xs text-muted-foreground">
            The overview bracket under the audio bar follows the time range you are reading on screen (with a little padding). Turn off to keep a
            fixed zoom while scrolling.
          </span>
        </span>
      </label>
      <label className="flex items-start gap-2">
        <input type="checkbox" checked={p.doubleSpace} onChange={(e) => p.onDoubleSpace(e.target.checked)} />
        <span>
          Double-tap Space for play/pause while editing
          <span className="block text-xs text-muted-foreground">{DOUBLE_SPACE_HELP}</span>
        </span>
      </label>
    </div>
  );
}

export function DebugHelp() {
  return (
    <p className="text-xs text-muted-foreground" data-testid="debug-help">
      {H.lead} <em>{H.card}</em> {H.tracks} <code>{H.span}</code>
      {H.compact} <code>d</code>/<code>g</code>/<code>c</code> {H.hover} <em>{H.removeProof}</em> {H.tail}
    </p>
  );
}

export interface ToolsDrawerProps {
  open: boolean;
  tab: ToolsTab;
  admin: boolean;
  filename: string | null;
  onTab: (t: ToolsTab) => void;
  onClose: () => void;
  /** The active tab's content. */
  children: ReactNode;
}

export function ToolsDrawer(p: ToolsDrawerProps) {
  if (!p.open) return null;
  return (
    <Fragment>
      <button type="button" aria-label="Close tools panel" className="fixed inset-0 top-14 z-[40] bg-black/20" onClick={p.onClose} />
      <aside role="complementary" aria-label="Proofreader tools" className="fixed bottom-0 right-0 top-14 z-[41] flex w-[28rem] max-w-full flex-col bg-popover text-popover-foreground shadow-xl">
        <div className="flex items-center gap-2 border-b p-2">
          <span className="flex-1 truncate text-xs text-muted-foreground">{p.filename}</span>
          <button type="button" onClick={p.onClose}>
            Close
          </button>
        </div>
        <div role="tablist" className="flex flex-wrap gap-1 border-b p-2">
          {visibleTabs(p.admin).map((t) => (
            <button key={t.id} role="tab" type="button" aria-selected={t.id === p.tab} onClick={() => p.onTab(t.id)} className={t.id === p.tab ? "font-semibold" : ""}>
              {t.label}
            </button>
          ))}
        </div>
        <div role="tabpanel" className="flex-1 overflow-y-auto p-3">
          {p.children}
        </div>
      </aside>
    </Fragment>
  );
}
