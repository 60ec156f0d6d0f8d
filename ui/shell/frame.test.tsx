import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryRouter, useLocation, useNavigate } from "react-router";
import { AppRoutes } from "../src/App";
import { installFakeBridge, resetBridge, type FakeHandler } from "../api/bridge";
import { resetCloudSync, setCloudSyncRunner } from "./cloud";
import { LogProvider } from "./logs";
import { barVisibleAfterScroll, isRouteActive, syncButtonView } from "./navbarLogic";
import { SplashScreen, splashFrame, STARTING_CLASS } from "./SplashScreen";
import { resetProofreaderHeader, resetToolsPanel, setProofreaderHeader, setSyncStatus, setToolsPanel, ToolsPanelStore } from "./stores";
import { clearToast, ToastStore } from "./toast";

const baseHandlers: Record<string, FakeHandler> = {
  quarn_get_api_key: () => null,
  quarn_get_base_url: () => "https://quarn.app",
  get_setting: () => null,
  take_pending_zel_open_paths: () => [],
  // The library screen behind "/" reads these.
  get_transcript_list: () => [],
  get_user_settings: () => ({}),
};

let nav: { path: string; go?: (to: string) => void; historyLength?: number } = { path: "" };
function Spy() {
  const loc = useLocation();
  const navigate = useNavigate();
  nav.path = loc.pathname;
  nav.go = (to) => navigate(to);
  return null;
}

function renderAt(path: string, handlers: Record<string, FakeHandler> = {}) {
  const fake = installFakeBridge({ ...baseHandlers, ...handlers });
  const utils = render(
    <LogProvider>
      <MemoryRouter initialEntries={[path]}>
        <AppRoutes />
        <Spy />
      </MemoryRouter>
    </LogProvider>,
  );
  return { fake, ...utils };
}

beforeEach(() => {
  nav = { path: "" };
});
afterEach(() => {
  resetBridge();
  resetCloudSync();
  resetProofreaderHeader();
  resetToolsPanel();
  clearToast();
  vi.useRealTimers();
});

describe("splash", () => {
  it.each([
    [0, 255, 0],
    [1200, 42, 250],
    [5000, 42, 250],
  ])("at %i ms the background is %i and the text %i", (ms, bg, text) => {
    const f = splashFrame(ms);
    expect([f.background, f.text]).toStrictEqual([bg, text]);
  });

  it("keeps the page in its first colour until it ends", () => {
    const html = readFileSync(resolve(__dirname, "../index.html"), "utf8");
    const first = splashFrame(0).background;
    expect(html).toContain(`class="dark ${STARTING_CLASS}"`);
    // Both before the style sheet has come (the page's own styles) and after it.
    const sheets = [new DOMParser().parseFromString(html, "text/html").querySelector("head style")?.textContent ?? ""];
    sheets.push(readFileSync(resolve(__dirname, "../src/index.css"), "utf8"));
    for (const css of sheets) {
      expect(css).toMatch(new RegExp(`html\\.${STARTING_CLASS} body \\{\\s*background-color: rgb\\(${first}, ${first}, ${first}\\)`));
    }
    document.documentElement.classList.add(STARTING_CLASS);
    const done = vi.fn();
    render(<SplashScreen onFinish={done} />);
    expect(document.documentElement.classList.contains(STARTING_CLASS)).toBe(true);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(done).toHaveBeenCalledTimes(1);
    expect(document.documentElement.classList.contains(STARTING_CLASS)).toBe(false);
  });

  it("the page's own first splash frame looks as the splash's first frame does", () => {
    const html = readFileSync(resolve(__dirname, "../index.html"), "utf8");
    const page = new DOMParser().parseFromString(html, "text/html");
    const drawn = page.querySelector("#root > div") as HTMLElement;
    render(<SplashScreen onFinish={() => {}} />);
    const splash = screen.getByTestId("splash");
    for (const el of [drawn, splash]) expect(el.textContent).toBe("ZEL-II");
    expect([drawn.style.backgroundColor, drawn.style.color]).toStrictEqual([splash.style.backgroundColor, splash.style.color]);
    expect((drawn.firstElementChild as HTMLElement).style.cssText).toBe((splash.firstElementChild as HTMLElement).style.cssText);
    // Both fill the window from the page's flow (the theme sets no margin around them).
    expect(drawn.style.height).toBe("100vh");
    expect(splash.classList.contains("h-screen")).toBe(true);
  });

  it("eases monotonically from white to dark", () => {
    let prev = splashFrame(0);
    for (let ms = 50; ms <= 1200; ms += 50) {
      const f = splashFrame(ms);
      expect(f.background).toBeLessThanOrEqual(prev.background);
      expect(f.text).toBeGreaterThanOrEqual(prev.text);
      prev = f;
    }
    // p = t^0.6 and the ease are applied in that order.
    const p = Math.pow(0.25, 0.6);
    expect(splashFrame(300).e).toBeCloseTo(p < 0.5 ? 2 * p * p : -1 + (4 - 2 * p) * p, 12);
  });
});

describe("routes and frame", () => {
  it("/ redirects to the library inside the frame", async () => {
    renderAt("/");
    expect(nav.path).toBe("/transcripts");
    expect(document.querySelector("[data-app-frame]")).not.toBeNull();
    expect(screen.getByRole("navigation", { name: "Main" })).toBeInTheDocument();
  });

  it("/settings lands on /settings/transcripts; an unknown path shows no frame", () => {
    renderAt("/settings");
    expect(nav.path).toBe("/settings/transcripts");
    resetBridge();
    document.body.innerHTML = "";
    renderAt("/nowhere");
    expect(document.querySelector("[data-app-frame]")).toBeNull();
  });

  it("moving between framed routes keeps the same frame", async () => {
    renderAt("/transcripts");
    const frame = document.querySelector("[data-app-frame]");
    act(() => nav.go!("/recipes"));
    expect(document.querySelector("[data-app-frame]")).toBe(frame);
    // The screen is fetched on first use; the frame stays while it loads and after.
    await waitFor(() => expect(document.querySelector('[data-screen="Recipes"]')).not.toBeNull());
    expect(document.querySelector("[data-app-frame]")).toBe(frame);
  });

  it.each([
    ['<textarea readonly aria-label="t"></textarea>', false],
    ['<input type="checkbox" aria-label="t">', false],
    ['<input aria-label="t">', true],
    ['<input type="number" aria-label="t">', true],
    ['<div contenteditable="true"><p aria-label="t">x</p></div>', true],
  ])("Backspace in %s keeps its default: %s", (html, kept) => {
    renderAt("/transcripts");
    const host = document.createElement("div");
    host.innerHTML = html;
    document.body.appendChild(host);
    const el = host.querySelector('[aria-label="t"]') as HTMLElement;
    el.focus();
    expect(fireEvent.keyDown(el, { key: "Backspace" })).toBe(kept);
    host.remove();
  });
});

describe("start-up packages", () => {
  it("imports a path listed twice once and ends on the last import to finish", async () => {
    const resolvers: Record<string, (id: string) => void> = {};
    const { fake } = renderAt("/transcripts", {
      take_pending_zel_open_paths: () => ["/a.zel", "/a.zel", "/b.zel"],
      open_transcript_from_zel_package: ({ zelPath }) => new Promise((r) => (resolvers[zelPath as string] = r)),
    });
    await waitFor(() => expect(Object.keys(resolvers)).toHaveLength(2));
    expect(fake.callsOf("open_transcript_from_zel_package")).toStrictEqual([{ zelPath: "/a.zel" }, { zelPath: "/b.zel" }]);
    await act(async () => resolvers["/b.zel"]("id-b"));
    await waitFor(() => expect(nav.path).toBe("/transcripts/id-b"));
    await act(async () => resolvers["/a.zel"]("id-a"));
    await waitFor(() => expect(nav.path).toBe("/transcripts/id-a"));
    expect(fake.callsOf("take_pending_zel_open_paths")).toHaveLength(1);
  });

  it("a failing import stays on the library and logs one error", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    renderAt("/transcripts", {
      take_pending_zel_open_paths: () => ["/bad.zel"],
      open_transcript_from_zel_package: () => {
        throw new Error("Not a .zel package");
      },
    });
    await waitFor(() => expect(error).toHaveBeenCalledTimes(1));
    expect(error.mock.calls[0][0]).toBe("Failed to open .zel package:");
    expect(nav.path).toBe("/transcripts");
  });

  it.each([
    ["the native text's own prefix", "Failed to open .zel package: not a ZIP archive", "not a ZIP archive"],
    ["a text without it", "No such file or directory", "No such file or directory"],
  ])("a failing import names the reason once (%s) and tells the user", async (_what, native, reason) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    renderAt("/transcripts", {
      take_pending_zel_open_paths: () => ["/cases/bad.zel"],
      open_transcript_from_zel_package: () => {
        throw new Error(native);
      },
    });
    await waitFor(() => expect(error).toHaveBeenCalledTimes(1));
    expect(error.mock.calls[0]).toStrictEqual(["Failed to open .zel package:", reason]);
    expect(ToastStore.get()).toStrictEqual({ kind: "warning", text: `Could not open bad.zel: ${reason}` });
  });
});

describe("navigation bar", () => {
  it("shows the proofreader pills, with — for an empty title, and the export menu", async () => {
    const chosen: string[] = [];
    setProofreaderHeader({
      title: "  ",
      duration: "12:00",
      exportActions: [
        { id: "srt", label: "SubRip", onSelect: () => chosen.push("srt") },
        { id: "docs", label: "Documents", children: [{ id: "docx", label: "Word", onSelect: () => chosen.push("docx") }] },
      ],
    });
    renderAt("/transcripts/t1");
    expect(await screen.findByTestId("proofreader-pills")).toBeInTheDocument();
    expect(screen.getByText("—")).toBeInTheDocument();
    expect(screen.getByText("Duration 12:00")).toBeInTheDocument();
    expect(screen.queryByRole("navigation", { name: "Main" })).toBeNull();
    fireEvent.click(screen.getByTitle("Export"));
    fireEvent.click(screen.getByText("Documents"));
    fireEvent.click(screen.getByText("Word"));
    expect(chosen).toStrictEqual(["docx"]);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("leaving the proofreader with the tools drawer open closes it", async () => {
    const setOpen = vi.fn((open: boolean) => setToolsPanel({ ...ToolsPanelStore.get(), open }));
    setToolsPanel({ ...ToolsPanelStore.get(), available: true, open: true, setOpen, filename: "a.mp3" });
    renderAt("/transcripts/t1");
    expect(screen.getByTitle("Tools (a.mp3)")).toBeInTheDocument();
    act(() => nav.go!("/transcripts"));
    expect(setOpen).toHaveBeenCalledWith(false);
  });

  it("a summary with issues opens the summary instead of syncing", async () => {
    setSyncStatus({ lastSummary: { at: new Date().toISOString(), accepted: {}, errors: [], skipped: true, billing: null } });
    renderAt("/transcripts");
    const button = screen.getByLabelText("Cloud sync had issues — view details");
    fireEvent.click(button);
    expect(screen.getByText("Cloud sync result")).toBeInTheDocument();
  });

  it.each([
    ["/settings/user", "/settings/transcripts", false],
    ["/settings/transcripts", "/settings/transcripts", true],
    ["/transcripts/abc", "/transcripts", true],
    ["/transcriptsx", "/transcripts", false],
  ])("route %s highlights %s: %s", (path, href, on) => {
    expect(isRouteActive(path, href)).toBe(on);
  });

  it("hides only on a scroll of more than 10 px down and shows again near the top", () => {
    let visible = true;
    let prev = 0;
    const scroll = (y: number) => {
      visible = barVisibleAfterScroll(prev, y, visible);
      prev = y;
    };
    for (let y = 5; y <= 200; y += 5) scroll(y);
    expect(visible).toBe(true);
    scroll(250);
    expect(visible).toBe(false);
    scroll(245);
    expect(visible).toBe(false);
    scroll(8);
    expect(visible).toBe(true);
  });

  it.each([
    [true, "", null, "Syncing cloud data…", "Cloud sync in progress"],
    [true, "Pushing", null, "Pushing", "Cloud sync in progress"],
    [false, "", null, "Sync now", "Sync cloud data now"],
    [false, "", { at: "2026-01-01T00:00:00Z", accepted: {}, errors: [{ path: "p", message: "m" }], billing: null }, "Last sync had issues — click for details", "Cloud sync had issues — view details"],
  ])("sync button while busy=%s label=%s", (busy, label, summary, tooltip, aria) => {
    const v = syncButtonView(busy, label, summary);
    expect([v.tooltip, v.ariaLabel]).toStrictEqual([tooltip, aria]);
  });

  it("an administrator gets the Admin item, which opens the service's admin page", async () => {
    const { fake } = renderAt("/transcripts", {
      quarn_get_api_key: () => "key",
      quarn_get_status: () => ({ isPlatformSuperAdmin: true }),
      quarn_get_base_url: () => "https://svc.example/",
      quarn_open_browser: () => null,
    });
    fireEvent.click(await screen.findByText("Admin"));
    await waitFor(() => expect(fake.callsOf("quarn_open_browser")).toStrictEqual([{ url: "https://svc.example/admin" }]));
  });

  it.each([
    [{ isPlatformSuperAdmin: "yes" }],
    [{}],
  ])("status %o is not an administrator", async (status) => {
    renderAt("/transcripts", { quarn_get_api_key: () => "key", quarn_get_status: () => status });
    await act(async () => {});
    expect(screen.queryByText("Admin")).toBeNull();
  });

  it("syncs 3 s after the frame appears, then every 5 minutes, until the frame goes", async () => {
    vi.useFakeTimers();
    const runs: boolean[] = [];
    setCloudSyncRunner(async (force) => {
      runs.push(force);
      return { ran: true };
    });
    // A library with a transcript: an empty one starts its own first sync.
    const row = { id: "t1", filename: "a.mp3", status: "COMPLETED", createdAt: "2026-12-16T01:00:00Z" };
    const { unmount } = renderAt("/transcripts", { get_transcript_list: () => [row] });
    await act(async () => void vi.advanceTimersByTime(2999));
    expect(runs).toStrictEqual([]);
    await act(async () => void vi.advanceTimersByTime(1));
    expect(runs).toStrictEqual([true]);
    await act(async () => void vi.advanceTimersByTime(300000));
    expect(runs).toStrictEqual([true, true]);
    unmount();
    await act(async () => void vi.advanceTimersByTime(600000));
    expect(runs).toHaveLength(2);
  });
});
