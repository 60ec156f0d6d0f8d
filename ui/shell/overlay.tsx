// The shortcut overlay's shared state and its dialog (shortcuts, playback and profile tabs).
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useKey, withCommand } from "./keys";

export type OverlayTab = "shortcuts" | "playback" | "profile";

export interface OverlayApi {
  isOpen: boolean;
  activeTab: OverlayTab;
  open(tab?: OverlayTab): void;
  close(): void;
  setTab(tab: OverlayTab): void;
}

const OverlayContext = createContext<OverlayApi | null>(null);

export function OverlayProvider({ children }: { children: ReactNode }) {
  const [isOpen, setOpen] = useState(false);
  const [activeTab, setTab] = useState<OverlayTab>("shortcuts");
  const open = useCallback((tab?: OverlayTab) => {
    if (tab) setTab(tab);
    setOpen(true);
  }, []);
  const close = useCallback(() => setOpen(false), []);

  useKey({ whileTyping: true, keyTest: (e) => withCommand(e) && e.key === ",", perform: () => open("playback") });
  useKey({
    keyTest: (e) => e.shiftKey && (e.key === "?" || e.key === "/"),
    perform: () => open("shortcuts"),
  });

  const api = useMemo(() => ({ isOpen, activeTab, open, close, setTab }), [isOpen, activeTab, open, close]);
  return <OverlayContext.Provider value={api}>{children}</OverlayContext.Provider>;
}

export function useOverlay(): OverlayApi {
  const ctx = useContext(OverlayContext);
  if (!ctx) throw new Error("useOverlay must be used within OverlayProvider");
  return ctx;
}

const SHORTCUTS: [string, string][] = [
  ["Space", "Play/Pause"],
  ["J/K/L", "Back 1s / Pause / Play"],
  ["←/→", "Seek ±2s (Shift=±5s, Alt=±0.5s)"],
  ["↑/↓", "Previous/Next word"],
  ["Home/End", "Start/End"],
  ["Cmd+,", "Open Playback Settings"],
  ["Shift+?", "Open Shortcuts"],
  ["Cmd+D", "Toggle Debug Console"],
  ["Cmd+Shift+U", "Toggle Quarn API (production ↔ localhost:3000)"],
];

const TABS: [OverlayTab, string][] = [
  ["shortcuts", "Shortcuts"],
  ["playback", "Playback"],
  ["profile", "Profile"],
];

const HEADING_ID = "overlay-heading";

export function OverlayDialog() {
  const { isOpen, activeTab, close, setTab } = useOverlay();
  const panel = useRef<HTMLDivElement | null>(null);
  // Keyboard and screen-reader users land in the dialog when it opens, and back where they were after.
  useEffect(() => {
    if (!isOpen) return;
    const before = document.activeElement as HTMLElement | null;
    panel.current?.focus();
    return () => {
      if (before && before.isConnected && typeof before.focus === "function") before.focus();
    };
  }, [isOpen]);
  if (!isOpen) return null;
  return (
    <div className="fixed inset-0 z-[100] flex items-center justify-center">
      <div className="absolute inset-0 bg-black/50 backdrop-blur-sm" onClick={close} data-testid="overlay-backdrop" />
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={HEADING_ID}
        tabIndex={-1}
        className="relative w-full max-w-[48rem] rounded-lg border bg-card p-4 text-foreground shadow-xl outline-none"
      >
        <div className="mb-3 flex items-center gap-2">
          {TABS.map(([tab, label]) => (
            <button
              key={tab}
              type="button"
              onClick={() => setTab(tab)}
              aria-pressed={activeTab === tab}
              className={`rounded px-3 py-1 text-sm ${activeTab === tab ? "bg-primary text-primary-foreground" : "bg-secondary"}`}
            >
              {label}
            </button>
          ))}
          <button type="button" onClick={close} className="ml-auto rounded bg-secondary px-3 py-1 text-sm">
            Close
          </button>
        </div>
        <div className="max-h-[70vh] overflow-y-auto">
          {activeTab === "shortcuts" && (
            <section>
              <h2 id={HEADING_ID} className="mb-2 text-lg font-semibold">
                Keyboard Shortcuts
              </h2>
              <ul className="grid grid-cols-2 gap-x-6 gap-y-1 text-sm">
                {SHORTCUTS.map(([key, meaning]) => (
                  <li key={key}>
                    <b>{key}</b> – {meaning}
                  </li>
                ))}
              </ul>
            </section>
          )}
          {activeTab === "playback" && (
            <section>
              <h2 id={HEADING_ID} className="mb-2 text-lg font-semibold">
                Playback Settings
              </h2>
              <p className="text-sm text-muted-foreground">(Future) Default seek steps, autoplay on seek, speed presets.</p>
            </section>
          )}
          {activeTab === "profile" && (
            <section>
              <h2 id={HEADING_ID} className="mb-2 text-lg font-semibold">
                Profile
              </h2>
              <p className="text-sm text-muted-foreground">(Future) User info, preferences.</p>
            </section>
          )}
        </div>
      </div>
    </div>
  );
}
