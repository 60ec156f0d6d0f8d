// The top bar of every framed page: navigation or the proofreader's header, sync, tools, export,
// fullscreen and the shortcut overlay.
import { AnimatePresence, motion } from "motion/react";
import { ChevronDown, ChevronRight, Download, Keyboard, Maximize2, Minimize2, RefreshCw, SlidersHorizontal } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { getQuarnBaseUrl, getQuarnStatus, hasQuarnApiKey, openQuarnBrowser } from "../api/companion";
import { loadAdminMode, setAdminAllowed } from "./adminMode";
import { cancelScheduledCloudSync, formatSyncError, runCloudSync, scheduleCloudSync } from "./cloud";
import { APP_VERSION } from "./constants";
import { EndpointSlotStore } from "./endpoint";
import { FlipLabel } from "./FlipLabel";
import { barVisibleAfterScroll, isRouteActive, syncButtonView } from "./navbarLogic";
import { useKey } from "./keys";
import { useOverlay } from "./overlay";
import {
  isExportGroup,
  isProofreaderPath,
  openSyncSummary,
  SyncStatusStore,
  useProofreaderHeader,
  useSyncStatus,
  useToolsPanel,
  type ExportEntry,
} from "./stores";
import { Wordmark } from "./Wordmark";

const INITIAL_SYNC_DELAY_MS = 3000;
const PERIODIC_SYNC_MS = 300000;

const NAV_ITEMS: { label: string; href: string }[] = [
  { label: "Transcripts", href: "/transcripts" },
  { label: "Recipes", href: "/recipes" },
  { label: "Settings", href: "/settings/transcripts" },
];

const flip = {
  initial: { rotateX: -90, opacity: 0 },
  animate: { rotateX: 0, opacity: 1 },
  exit: { rotateX: 90, opacity: 0 },
  transition: { duration: 0.2 },
};

function useNavbarHeight(ref: React.RefObject<HTMLElement | null>) {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const root = document.documentElement;
    const measure = () => root.style.setProperty("--app-navbar-height", `${el.getBoundingClientRect().height}px`);
    measure();
    let ro: ResizeObserver | null = null;
    if (typeof ResizeObserver !== "undefined") {
      ro = new ResizeObserver(measure);
      ro.observe(el);
    } else {
      window.addEventListener("resize", measure);
    }
    return () => {
      ro?.disconnect();
      window.removeEventListener("resize", measure);
      root.style.removeProperty("--app-navbar-height");
    };
  }, [ref]);
}

function useSyncSchedule() {
  useEffect(() => {
    let live = true;
    scheduleCloudSync({ debounceMs: INITIAL_SYNC_DELAY_MS, force: true });
    const interval = setInterval(() => {
      runCloudSync(true).catch((e: unknown) => {
        if (live) console.warn(`[Navbar] periodic Quarn sync failed | ${formatSyncError(e)}`);
      });
    }, PERIODIC_SYNC_MS);
    return () => {
      live = false;
      cancelScheduledCloudSync();
      clearInterval(interval);
    };
  }, []);
}

function useAdminState(path: string): boolean {
  const [admin, setAdmin] = useState(false);
  const seq = useRef(0);
  useEffect(() => {
    void loadAdminMode();
  }, []);
  useEffect(() => {
    const mine = ++seq.current;
    (async () => {
      let isAdmin = false;
      try {
        if (await hasQuarnApiKey()) isAdmin = (await getQuarnStatus())?.isPlatformSuperAdmin === true;
      } catch {
        isAdmin = false;
      }
      if (mine !== seq.current) return;
      setAdmin(isAdmin);
      setAdminAllowed(isAdmin);
    })();
  }, [path]);
  return admin;
}

function SyncButton() {
  const { syncing, label, lastSummary } = useSyncStatus();
  const [manual, setManual] = useState(false);
  const busy = manual || syncing;
  const view = syncButtonView(busy, label, lastSummary);
  const colour = view.tone === "amber" ? "text-amber-400" : view.tone === "blue" ? "text-sky-300" : "text-white/60";

  const click = async () => {
    if (busy) return;
    if (view.issue) {
      openSyncSummary();
      return;
    }
    setManual(true);
    cancelScheduledCloudSync();
    try {
      await runCloudSync(true);
    } catch (e) {
      console.warn(`[Navbar] manual Quarn sync failed | ${formatSyncError(e)}`);
    } finally {
      setManual(false);
      if (SyncStatusStore.get().lastSummary) openSyncSummary();
    }
  };
  const doubleClick = (e: React.MouseEvent) => {
    if (busy || e.shiftKey || e.altKey || !lastSummary) return;
    openSyncSummary();
  };
  return (
    <button
      type="button"
      disabled={busy}
      title={view.tooltip}
      aria-label={view.ariaLabel}
      onClick={click}
      onDoubleClick={doubleClick}
      className={`relative rounded p-1.5 hover:bg-white/10 disabled:cursor-default ${colour}`}
    >
      <RefreshCw size={16} className={busy ? "animate-spin" : ""} />
      {view.dot && <span className="absolute right-0.5 top-0.5 h-1.5 w-1.5 rounded-full bg-amber-400" />}
    </button>
  );
}

function ToolsButton({ proofreader }: { proofreader: boolean }) {
  const tools = useToolsPanel();
  const wasProofreader = useRef(proofreader);
  useEffect(() => {
    if (wasProofreader.current && !proofreader && tools.open) tools.setOpen(false);
    wasProofreader.current = proofreader;
  }, [proofreader, tools]);
  useKey({ whileTyping: true, keyTest: (e) => e.key === "Escape", perform: () => tools.setOpen(false) }, tools.open);
  if (!proofreader || !tools.available) return null;
  return (
    <button
      type="button"
      title={tools.filename ? `Tools (${tools.filename})` : "Tools"}
      aria-expanded={tools.open}
      onClick={() => tools.setOpen(!tools.open)}
      className="flex items-center gap-1 rounded px-2 py-1 text-sm hover:bg-white/10"
    >
      <SlidersHorizontal size={14} /> Tools
      <ChevronDown size={14} className={`transition-transform ${tools.open ? "rotate-180" : ""}`} />
    </button>
  );
}

function ExportMenu({ label, entries }: { label: string; entries: ExportEntry[] }) {
  const [open, setOpen] = useState(false);
  const [group, setGroup] = useState<string | null>(null);
  const root = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) {
        setOpen(false);
        setGroup(null);
      }
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);
  useKey(
    {
      whileTyping: true,
      preventDefault: false,
      keyTest: (e) => e.key === "Escape",
      perform: () => {
        setOpen(false);
        setGroup(null);
      },
    },
    open,
  );
  const choose = (run: () => void) => {
    setOpen(false);
    setGroup(null);
    run();
  };
  return (
    <div ref={root} className="relative">
      <button
        type="button"
        title={label}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => {
          setOpen((o) => !o);
          setGroup(null);
        }}
        className="flex items-center gap-1 rounded px-2 py-1 text-sm hover:bg-white/10"
      >
        <Download size={14} /> {label} <ChevronDown size={14} />
      </button>
      {open && (
        <div role="menu" className="absolute right-0 top-full mt-1 min-w-[12rem] rounded border bg-popover py-1 text-sm shadow-lg">
          {entries.map((e) =>
            isExportGroup(e) ? (
              <div key={e.id}>
                <button
                  type="button"
                  role="menuitem"
                  aria-expanded={group === e.id}
                  onClick={() => setGroup((g) => (g === e.id ? null : e.id))}
                  className="flex w-full items-center justify-between px-3 py-1.5 text-left hover:bg-white/10"
                >
                  {e.label} <ChevronRight size={14} className={group === e.id ? "rotate-90" : ""} />
                </button>
                {group === e.id &&
                  e.children.map((c) => (
                    <button key={c.id} type="button" role="menuitem" onClick={() => choose(c.onSelect)} className="block w-full px-6 py-1.5 text-left hover:bg-white/10">
                      {c.label}
                    </button>
                  ))}
              </div>
            ) : (
              <button key={e.id} type="button" role="menuitem" onClick={() => choose((e as { onSelect: () => void }).onSelect)} className="block w-full px-3 py-1.5 text-left hover:bg-white/10">
                {e.label}
              </button>
            ),
          )}
        </div>
      )}
    </div>
  );
}

function FullscreenSwitch() {
  const [full, setFull] = useState(() => Boolean(document.fullscreenElement));
  useEffect(() => {
    const on = () => setFull(Boolean(document.fullscreenElement));
    document.addEventListener("fullscreenchange", on);
    return () => document.removeEventListener("fullscreenchange", on);
  }, []);
  const toggle = async () => {
    try {
      if (document.fullscreenElement) await document.exitFullscreen();
      else await document.documentElement.requestFullscreen();
    } catch (e) {
      console.error("Could not toggle fullscreen mode", e);
    }
  };
  return (
    <button type="button" title={full ? "Exit fullscreen" : "Enter fullscreen"} onClick={toggle} className="flex items-center gap-1 rounded px-2 py-1 text-sm hover:bg-white/10">
      {full ? <Minimize2 size={14} /> : <Maximize2 size={14} />} {full ? "Windowed" : "Fullscreen"}
    </button>
  );
}

export function Navbar() {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const overlay = useOverlay();
  const header = useProofreaderHeader();
  const proofreader = isProofreaderPath(pathname);
  const admin = useAdminState(pathname);
  const [visible, setVisible] = useState(true);
  const ref = useRef<HTMLElement | null>(null);
  useNavbarHeight(ref);
  useSyncSchedule();

  useEffect(() => {
    if (proofreader) {
      setVisible(true);
      return;
    }
    let prev = window.scrollY;
    const onScroll = () => {
      const y = window.scrollY;
      setVisible((v) => barVisibleAfterScroll(prev, y, v));
      prev = y;
    };
    window.addEventListener("scroll", onScroll, { passive: true });
    return () => window.removeEventListener("scroll", onScroll);
  }, [proofreader, pathname]);

  const openAdmin = async () => {
    try {
      const base = await getQuarnBaseUrl();
      await openQuarnBrowser(`${base.endsWith("/") ? base.slice(0, -1) : base}/admin`);
    } catch {
      // Not reported.
    }
  };

  return (
    <header
      ref={ref}
      data-navbar
      data-hidden={!visible || undefined}
      className="sticky top-0 z-50 w-full border-b bg-slate-900 transition-transform duration-300"
      style={{ transform: visible ? "translateY(0)" : "translateY(-100%)" }}
    >
      <div className="flex h-12 items-center gap-3 px-4">
        <button type="button" aria-label="Go to transcripts list" title="Transcripts" onClick={() => navigate("/transcripts")}>
          <Wordmark size="tiny" showBars={false} />
        </button>
        <div className="flex items-center gap-2" style={{ perspective: 600 }}>
          <AnimatePresence mode="wait" initial={false}>
            {proofreader ? (
              <motion.div key="pills" className="flex items-center gap-2" {...flip} data-testid="proofreader-pills">
                <FlipLabel text={header.title} delay={0} />
                <FlipLabel text={`Duration ${header.duration}`} delay={90} />
                <FlipLabel text={`Uploaded ${header.uploadedAt}`} delay={180} />
                <FlipLabel text={`Status ${header.status}`} delay={260} />
              </motion.div>
            ) : (
              <motion.nav key="nav" className="flex items-center gap-1" {...flip} aria-label="Main">
                {NAV_ITEMS.map((item) => (
                  <button
                    key={item.href}
                    type="button"
                    aria-current={isRouteActive(pathname, item.href) ? "page" : undefined}
                    onClick={() => navigate(item.href)}
                    className={`rounded px-3 py-1 text-sm ${isRouteActive(pathname, item.href) ? "bg-white/15 text-white" : "text-white/70 hover:text-white"}`}
                  >
                    {item.label}
                  </button>
                ))}
                {admin && (
                  <button type="button" onClick={openAdmin} className="rounded px-3 py-1 text-sm text-white/70 hover:text-white">
                    Admin
                  </button>
                )}
              </motion.nav>
            )}
          </AnimatePresence>
        </div>
        <div ref={EndpointSlotStore.set} data-endpoint-slot className="flex min-w-0 flex-1 justify-center" />
        <div className="ml-auto flex items-center gap-2">
          <span title={`Desktop version ${APP_VERSION}`} className="rounded-full border border-white/15 px-2 py-0.5 font-mono text-[10px] text-white/70">
            v{APP_VERSION}
          </span>
          <SyncButton />
          <ToolsButton proofreader={proofreader} />
          {proofreader && header.exportActions.length > 0 && <ExportMenu label={header.exportMenuLabel} entries={header.exportActions} />}
          <FullscreenSwitch />
          <button type="button" title="Keyboard Shortcuts" aria-label="Keyboard Shortcuts" onClick={() => overlay.open("shortcuts")} className="rounded p-1.5 text-white/70 hover:bg-white/10">
            <Keyboard size={16} />
          </button>
        </div>
      </div>
    </header>
  );
}
