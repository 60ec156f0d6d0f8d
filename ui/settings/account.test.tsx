import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, resetBridge, type FakeHandler } from "../api/bridge";
import { resetCloudSync, setCloudSyncRunner } from "../shell/cloud";
import { DEFAULT_QUARN_BASE_URL } from "../shell/constants";
import { AccountController, deviceName, POLL_PERIOD_MS } from "./account";
import { AccountPage, expiryClock } from "./AccountPage";

const LINK = { code: "ABCD-1234", pollUrl: "https://svc.example/api/auth/desktop/poll?code=ABCD-1234", expiresAt: "2030-01-01T09:05:00Z" };

// A companion link whose polls answer from a queue of promises the test settles.
function companion(extra: Record<string, FakeHandler> = {}) {
  let key: string | null = null;
  let base = DEFAULT_QUARN_BASE_URL;
  const polls: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const fake = installFakeBridge({
    quarn_get_api_key: () => key,
    quarn_store_api_key: (a) => void (key = a.key as string),
    quarn_clear_api_key: () => void (key = null),
    quarn_get_base_url: () => base,
    quarn_set_base_url: (a) => void (base = (a.url as string) || DEFAULT_QUARN_BASE_URL),
    quarn_get_status: () => {
      if (!key) throw new Error("not_connected");
      return { memberCount: 3, org: { name: "Court Ltd" } };
    },
    quarn_link_device: () => LINK,
    quarn_poll_link: () => new Promise((resolve, reject) => polls.push({ resolve, reject })),
    ...extra,
  });
  return { fake, polls, key: () => key, setKey: (k: string | null) => void (key = k), setBase: (b: string) => void (base = b) };
}

let syncs: boolean[];
beforeEach(() => {
  syncs = [];
  resetCloudSync();
  setCloudSyncRunner(async (force) => {
    syncs.push(force);
    return { ran: true };
  });
});
afterEach(() => {
  resetBridge();
  resetCloudSync();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const tick = (ms = POLL_PERIOD_MS) => vi.advanceTimersByTimeAsync(ms);

describe("AccountController", () => {
  it("opens as disconnected without a key, connected with one, and forgets a key the service rejects", async () => {
    const side = companion();
    const c = new AccountController();
    await c.open();
    expect(c.view).toStrictEqual({ kind: "disconnected" });
    side.setKey("k");
    await c.open();
    expect(c.view).toStrictEqual({ kind: "connected", status: { memberCount: 3, org: { name: "Court Ltd" } } });

    companion({ quarn_get_api_key: () => "stale", quarn_get_status: () => { throw new Error("unauthorized"); } });
    await c.open();
    expect(c.view).toStrictEqual({ kind: "disconnected" });

    const other = companion({ quarn_get_status: () => { throw new Error("Server error 500: down"); } });
    other.setKey("k");
    await c.open();
    expect(c.view).toStrictEqual({ kind: "error", message: "Server error 500: down" });
  });

  it("clears an address override on opening", async () => {
    const side = companion();
    side.setBase("http://localhost:3000");
    const c = new AccountController();
    await c.open();
    expect(side.fake.callsOf("quarn_set_base_url")).toStrictEqual([{ url: "" }]);
    expect(c.baseUrl).toBe(DEFAULT_QUARN_BASE_URL.replace(/\/$/, ""));
  });

  it("links: polls every 2.5 s, keeps polling on pending and on approved without a key, then stores the key and syncs", async () => {
    vi.useFakeTimers();
    const side = companion();
    const c = new AccountController();
    await c.open();
    await c.connect();
    expect(side.fake.callsOf("quarn_link_device")).toStrictEqual([{ deviceName: deviceName() }]);
    expect(c.view).toStrictEqual({ kind: "linking", ...LINK });
    await tick(POLL_PERIOD_MS - 1);
    expect(side.polls).toHaveLength(0);
    await tick(1);
    expect(side.fake.callsOf("quarn_poll_link")).toStrictEqual([{ pollUrl: LINK.pollUrl }]);
    side.polls[0].resolve({ status: "pending" });
    await tick();
    side.polls[1].resolve({ status: "approved", apiKey: null });
    await tick();
    expect(c.view.kind).toBe("linking");
    side.polls[2].resolve({ status: "approved", apiKey: "qk_1" });
    await tick(0);
    expect(side.key()).toBe("qk_1");
    expect(c.view).toMatchObject({ kind: "connected" });
    expect(JSON.stringify(c.view)).not.toContain("qk_1");
    expect(syncs).toStrictEqual([true]);
    await tick(POLL_PERIOD_MS * 4);
    expect(side.polls).toHaveLength(3);
  });

  it("one poll at a time: a tick while a poll waits is skipped, so a slow approval never turns into 'Code already used'", async () => {
    vi.useFakeTimers();
    const side = companion();
    const c = new AccountController();
    await c.open();
    await c.connect();
    await tick();
    await tick();
    await tick();
    expect(side.polls).toHaveLength(1);
    side.polls[0].resolve({ status: "approved", apiKey: "qk_2" });
    await tick(0);
    expect(c.view.kind).toBe("connected");
    await tick(POLL_PERIOD_MS * 3);
    expect(side.polls).toHaveLength(1);
    expect(side.key()).toBe("qk_2");
  });

  it.each([
    ["expired", { status: "expired" }, "The pairing code expired. Please try again."],
    ["consumed", { status: "consumed" }, "Code already used. Please try again."],
  ])("a %s code stops polling with its message", async (_what, answer, message) => {
    vi.useFakeTimers();
    const side = companion();
    const c = new AccountController();
    await c.open();
    await c.connect();
    await tick();
    side.polls[0].resolve(answer);
    await tick(0);
    expect(c.view).toStrictEqual({ kind: "error", message });
    await tick(POLL_PERIOD_MS * 3);
    expect(side.polls).toHaveLength(1);
    c.tryAgain();
    expect(c.view).toStrictEqual({ kind: "disconnected" });
  });

  it("a failing poll or link becomes the error state with its text", async () => {
    vi.useFakeTimers();
    const side = companion();
    const c = new AccountController();
    await c.open();
    await c.connect();
    await tick();
    side.polls[0].reject(new Error("Network error: refused"));
    await tick(0);
    expect(c.view).toStrictEqual({ kind: "error", message: "Network error: refused" });
    companion({ quarn_link_device: () => { throw new Error("Server error 503: busy"); } });
    await c.connect();
    expect(c.view).toStrictEqual({ kind: "error", message: "Server error 503: busy" });
  });

  it.each([
    ["cancelling", (c: AccountController) => c.cancel(), "disconnected"],
    ["leaving the page", (c: AccountController) => c.dispose(), "linking"],
  ])("an approval that answers after %s is dropped and the key is never stored", async (_what, stop, kind) => {
    vi.useFakeTimers();
    const side = companion();
    const c = new AccountController();
    await c.open();
    await c.connect();
    await tick();
    stop(c);
    side.polls[0].resolve({ status: "approved", apiKey: "qk_late" });
    await tick(POLL_PERIOD_MS * 3);
    expect(side.key()).toBeNull();
    expect(side.polls).toHaveLength(1);
    expect(c.view.kind).toBe(kind);
    expect(syncs).toStrictEqual([]);
  });

  it("disconnecting forgets the key", async () => {
    const side = companion();
    side.setKey("k");
    const c = new AccountController();
    await c.open();
    await c.disconnect();
    expect(side.key()).toBeNull();
    expect(c.view).toStrictEqual({ kind: "disconnected" });
  });

  it("names the device after the reported platform", () => {
    expect(deviceName({ userAgentData: { platform: "Linux" } } as unknown as Navigator)).toBe("Zel on Linux");
    expect(deviceName({} as Navigator)).toBe("Zel on Desktop");
    expect(deviceName({ userAgentData: { platform: " " } } as unknown as Navigator)).toBe("Zel on Desktop");
  });
});

describe("AccountPage", { timeout: 20000 }, () => {
  const host = new URL(DEFAULT_QUARN_BASE_URL).host;

  it("shows each state's texts: offline, waiting with the code, connected with the status box", async () => {
    companion();
    render(<MemoryRouter><AccountPage /></MemoryRouter>);
    expect(await screen.findByText("Not connected to Quarn")).toBeInTheDocument();
    expect(screen.getByText("Offline")).toHaveAttribute("data-badge", "slate");
    expect(screen.getByText(`Connect this desktop app to your production ${host} account to sync transcripts.`)).toBeInTheDocument();
    expect(screen.getByRole("link", { name: host })).toHaveAttribute("target", "_blank");
    fireEvent.click(screen.getByText("Connect Account"));
    expect(await screen.findByText("Approve in your browser")).toBeInTheDocument();
    expect(screen.getByText("Waiting")).toHaveAttribute("data-badge", "amber");
    expect(screen.getByTitle("Click to copy")).toHaveTextContent("ABCD-1234Copy");
    expect(screen.getByRole("link", { name: `${host}/settings/devices` })).toHaveAttribute("href", `${DEFAULT_QUARN_BASE_URL.replace(/\/$/, "")}/settings/devices`);
    expect(screen.getByText(/and enter the code above\. Expires/)).toHaveTextContent(`Expires ${expiryClock(LINK.expiresAt)}.`);
    fireEvent.click(screen.getByText("Cancel"));
    expect(await screen.findByText("Not connected to Quarn")).toBeInTheDocument();
  });

  it("a linked device shows its team and organisation", async () => {
    const side = companion();
    side.setKey("k");
    render(<MemoryRouter><AccountPage /></MemoryRouter>);
    expect(await screen.findByText("Connected to Quarn")).toBeInTheDocument();
    const box = screen.getByLabelText("Account status");
    expect(box).toHaveTextContent("Team members3");
    expect(box).toHaveTextContent("OrgCourt Ltd");
    fireEvent.click(screen.getByText("Disconnect this device"));
    expect(await screen.findByText("Not connected to Quarn")).toBeInTheDocument();
  });

  it("the code button copies the code and says so for 2 s", async () => {
    companion();
    const writeText = vi.fn(async () => {});
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    render(<MemoryRouter><AccountPage /></MemoryRouter>);
    fireEvent.click(await screen.findByText("Connect Account"));
    const code = await screen.findByTitle("Click to copy");
    vi.useFakeTimers();
    await act(async () => void fireEvent.click(code));
    expect(writeText).toHaveBeenCalledWith("ABCD-1234");
    expect(code).toHaveTextContent("Copied!");
    await act(async () => void vi.advanceTimersByTime(1999));
    expect(code).toHaveTextContent("Copied!");
    await act(async () => void vi.advanceTimersByTime(1));
    expect(code).toHaveTextContent("ABCD-1234Copy");
  });

  it("formats the expiry as two-digit hours and minutes", () => {
    expect(expiryClock("2030-01-01T09:05:00Z")).toMatch(/^\d{2}:\d{2}$/);
    expect(expiryClock("soon")).toBe("soon");
  });
});
