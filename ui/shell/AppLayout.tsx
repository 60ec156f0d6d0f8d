// The page frame around every screen: bar, main area, debug console and dialogs, and the Backspace guard.
import { Suspense, type ReactNode } from "react";
import { Outlet, useLocation } from "react-router";
import { DebugConsole } from "./DebugConsole";
import { Navbar } from "./Navbar";
import { OverlayDialog, OverlayProvider } from "./overlay";
import { isProofreaderPath } from "./stores";
import { SyncSummaryDialog } from "./SyncSummaryDialog";
import { useKey } from "./keys";

// Outside text fields Backspace would navigate back in some web views; it does nothing instead.
function useBackspaceGuard(): void {
  useKey({ capture: true, keyTest: (e) => e.key === "Backspace" && !e.defaultPrevented, perform: () => {} });
}

function Frame({ children }: { children?: ReactNode }) {
  const { pathname } = useLocation();
  const proofreader = isProofreaderPath(pathname);
  useBackspaceGuard();
  return (
    <div className="flex min-h-screen flex-col bg-background text-foreground" data-app-frame>
      <Navbar />
      <main className={proofreader ? "flex-1" : "mx-auto w-full max-w-[1280px] flex-1 px-4 py-6"}>
        {children ?? (
          // A screen fetched on first use shows the empty frame until it has loaded.
          <Suspense fallback={null}>
            <Outlet />
          </Suspense>
        )}
      </main>
      <DebugConsole />
      <SyncSummaryDialog />
      <OverlayDialog />
    </div>
  );
}

/** The frame; with no page given it shows the matched child route, so moving between routes keeps it. */
export function AppLayout({ children }: { children?: ReactNode }) {
  return (
    <OverlayProvider>
      <Frame>{children}</Frame>
    </OverlayProvider>
  );
}
