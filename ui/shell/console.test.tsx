import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { copyTextToClipboard } from "../lib/clipboard";
import { DebugConsole } from "./DebugConsole";
import { formatLogLines, LogProvider, useLogs, type LogsApi } from "./logs";
import { OverlayDialog, OverlayProvider } from "./overlay";
import { closeSyncSummary, openSyncSummary, setSyncStatus, type SyncSummary } from "./stores";
import { SyncSummaryDialog } from "./SyncSummaryDialog";

afterEach(() => {
  closeSyncSummary();
  setSyncStatus({ lastSummary: null });
  vi.unstubAllGlobals();
});

function Probe({ out }: { out: { api?: LogsApi } }) {
  out.api = useLogs();
  return null;
}

describe("log capture", () => {
  it("keeps the newest 500 console calls and exports them oldest first", async () => {
    const quiet = vi.spyOn(console, "log").mockImplementation(() => {});
    const out: { api?: LogsApi } = {};
    const { unmount } = render(
      <LogProvider>
        <Probe out={out} />
      </LogProvider>,
    );
    for (let i = 1; i <= 600; i++) console.log("call", i, { a: 1 });
    await act(async () => {});
    expect(out.api!.logs).toHaveLength(500);
    const lines = out.api!.exportLastNLogs(500).split("\n");
    expect(lines).toHaveLength(500);
    expect(lines[0]).toMatch(/^\[\d\d:\d\d:\d\d\.\d{3}\] \[FE\] \[log\] call 101 \[object Object\]$/);
    expect(quiet).toHaveBeenCalledTimes(600);
    act(() => out.api!.clearLogs());
    await act(async () => {});
    expect(out.api!.logs).toHaveLength(0);
    unmount();
    expect(console.log).toBe(quiet);
  });

  it.each([
    ["[zel:audio] local file server listening on port 17620", "BE"],
    ["[zel:usage] update_transcript_usage_ledger transcript_id=t", "BE"],
    ["[zel:be] job done", "BE"],
    ["[zel:usage] stage=persist_recipe writing final recipe usage ledger", "FE"],
    ["[zel:fe] filePathToUrl blob ok path=/a", "FE"],
  ])("%s exports with origin %s", (message, origin) => {
    const at = new Date(2026, 0, 2, 3, 4, 5, 6);
    expect(formatLogLines([{ level: "warn", message, timestamp: at }])).toBe(`[03:04:05.006] [${origin}] [warn] ${message}`);
  });

  it("useLogs outside the provider fails", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe out={{}} />)).toThrow("useLogs must be inside LogProvider");
  });
});

describe("debug console", () => {
  it("Ctrl+D toggles it, also inside a text field", async () => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    render(
      <LogProvider>
        <input aria-label="field" />
        <DebugConsole />
      </LogProvider>,
    );
    console.info("hello from the page");
    await act(async () => {});
    const field = screen.getByLabelText("field");
    field.focus();
    fireEvent.keyDown(field, { key: "d", ctrlKey: true });
    expect(screen.getByText("hello from the page")).toBeInTheDocument();
    fireEvent.keyDown(document.body, { key: "D", metaKey: true });
    expect(screen.queryByText("hello from the page")).toBeNull();
  });
});

describe("shortcut overlay", () => {
  function setup() {
    render(
      <OverlayProvider>
        <input aria-label="field" />
        <OverlayDialog />
      </OverlayProvider>,
    );
    return screen.getByLabelText("field");
  }

  it("Shift+? opens on shortcuts except while typing; Cmd+, opens playback even while typing", () => {
    const field = setup();
    field.focus();
    const typed = fireEvent.keyDown(field, { key: "?", shiftKey: true });
    expect(typed).toBe(true);
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.keyDown(field, { key: ",", metaKey: true });
    expect(screen.getByText("Playback Settings")).toBeInTheDocument();
    fireEvent.click(screen.getByText("Close"));
    field.blur();
    fireEvent.keyDown(document.body, { key: "?", shiftKey: true });
    expect(screen.getByText("Keyboard Shortcuts")).toBeInTheDocument();
    expect(screen.getByText("Cmd+Shift+U")).toBeInTheDocument();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    fireEvent.click(screen.getByTestId("overlay-backdrop"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("sync summary", () => {
  const summary = (over: Partial<SyncSummary>): SyncSummary => ({
    at: "2026-03-04T05:06:07.000Z",
    accepted: {},
    errors: [],
    billing: null,
    ...over,
  });

  it("lists 40 errors and counts the rest; zero counts are no accepted rows", () => {
    const errors = Array.from({ length: 45 }, (_, i) => ({ path: `p${i}`, message: `m${i}` }));
    setSyncStatus({ lastSummary: summary({ errors, accepted: { transcripts: 0, words: 0 } }) });
    openSyncSummary();
    render(<SyncSummaryDialog />);
    expect(screen.getByTestId("sync-errors").querySelectorAll("li")).toHaveLength(41);
    expect(screen.getByText("…and 5 more")).toBeInTheDocument();
    expect(screen.getByText("No rows accepted in this batch.")).toBeInTheDocument();
    fireEvent.click(screen.getByLabelText("Close sync summary"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows billing, skip reason and accepted rows", () => {
    setSyncStatus({
      lastSummary: summary({
        skipped: true,
        accepted: { transcripts: 3, words: 0 },
        billing: { plan: "", fxUsdToAud: 1.23456, debitedAudCents: 1234567, balanceAudCents: null, walletExhausted: true, freeCapReached: true, freeMinutesUsed: 12.34 },
      }),
    });
    openSyncSummary();
    render(<SyncSummaryDialog />);
    expect(screen.getByText("Push skipped.")).toBeInTheDocument();
    expect(screen.getByText("1.2346")).toBeInTheDocument();
    expect(screen.getByText((1234567).toLocaleString())).toBeInTheDocument();
    expect(screen.getAllByText("—")).toHaveLength(2);
    expect(screen.getByText("freeCapReached=true (used 12.3m)")).toBeInTheDocument();
    expect(screen.getByText("transcripts")).toBeInTheDocument();
    expect(screen.queryByText("words")).toBeNull();
  });
});

describe("copyTextToClipboard", () => {
  it("falls back to a hidden text area when the clipboard refuses, leaving nothing behind", async () => {
    vi.stubGlobal("navigator", { clipboard: { writeText: () => Promise.reject(new Error("denied")) } });
    let copiedValue = "";
    document.execCommand = vi.fn(() => {
      copiedValue = (document.activeElement as HTMLTextAreaElement | null)?.value ?? document.querySelector("textarea")!.value;
      return true;
    });
    await copyTextToClipboard("line one");
    expect(copiedValue).toBe("line one");
    expect(document.querySelector("textarea")).toBeNull();
  });

  it.each([
    [() => false, "Copy failed"],
    [undefined, "Copy is not supported in this context. Try pasting from the app instead."],
  ])("reports failure %#", async (exec, message) => {
    vi.stubGlobal("navigator", {});
    (document as { execCommand?: unknown }).execCommand = exec ? vi.fn(exec) : undefined;
    await expect(copyTextToClipboard("x")).rejects.toThrow(message);
    expect(document.querySelector("textarea")).toBeNull();
  });
});
