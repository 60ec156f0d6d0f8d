// The account page's link with the companion service: opening check, device linking with its poll,
// status refresh and disconnecting. The key an approval carries goes straight to the native store;
// the page keeps nothing of it, and the poll's answers are never logged.
import { errorText } from "../api/bridge";
import {
  clearQuarnApiKey,
  getQuarnBaseUrl,
  getQuarnStatus,
  hasQuarnApiKey,
  linkQuarnDevice,
  pollQuarnLink,
  setQuarnBaseUrl,
  storeQuarnApiKey,
  type QuarnLinkResponse,
} from "../api/companion";
import { DEFAULT_QUARN_BASE_URL } from "../shell/constants";
import { normaliseBaseUrl } from "../shell/endpoint";
import { cancelScheduledCloudSync, runCloudSync } from "./cloudSync";

export const POLL_PERIOD_MS = 2500;

export type AccountViewState =
  | { kind: "checking" }
  | { kind: "disconnected" }
  | { kind: "linking"; code: string; pollUrl: string; expiresAt: string }
  | { kind: "connected"; status: Record<string, unknown> | null }
  | { kind: "error"; message: string };

const EXPIRED_MESSAGE = "The pairing code expired. Please try again.";
const CONSUMED_MESSAGE = "Code already used. Please try again.";

/** "Zel on {platform}", from what the web view reports of its platform. */
export function deviceName(nav: Navigator | undefined = typeof navigator === "undefined" ? undefined : navigator): string {
  const platform = (nav as (Navigator & { userAgentData?: { platform?: unknown } }) | undefined)?.userAgentData?.platform;
  return `Zel on ${typeof platform === "string" && platform.trim() !== "" ? platform.trim() : "Desktop"}`;
}

export class AccountController {
  private state: AccountViewState = { kind: "checking" };
  private listeners = new Set<() => void>();
  private base = normaliseBaseUrl(DEFAULT_QUARN_BASE_URL);
  // Every user action and every end of polling moves the generation on; answers of an older one are
  // dropped, so a late poll or status answer never overrides what the user sees now.
  private generation = 0;
  private timer: ReturnType<typeof setInterval> | null = null;
  private pollInFlight = false;
  private disposed = false;

  get view(): AccountViewState {
    return this.state;
  }
  get baseUrl(): string {
    return this.base;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(next: AccountViewState, gen: number): void {
    if (this.disposed || gen !== this.generation) return;
    this.state = next;
    for (const l of [...this.listeners]) l();
  }

  private next(): number {
    this.stopPolling();
    return ++this.generation;
  }

  private stopPolling(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.pollInFlight = false;
  }

  async open(): Promise<void> {
    const gen = this.next();
    this.set({ kind: "checking" }, gen);
    try {
      let [linked, base] = await Promise.all([hasQuarnApiKey(), getQuarnBaseUrl()]);
      if (normaliseBaseUrl(base) !== normaliseBaseUrl(DEFAULT_QUARN_BASE_URL)) {
        await setQuarnBaseUrl("");
        base = await getQuarnBaseUrl();
      }
      if (gen !== this.generation) return;
      this.base = normaliseBaseUrl(base);
      if (linked) await this.refreshStatus(gen);
      else this.set({ kind: "disconnected" }, gen);
    } catch (e) {
      this.set({ kind: "error", message: errorText(e) }, gen);
    }
  }

  private async refreshStatus(gen: number): Promise<void> {
    try {
      const status = await getQuarnStatus();
      this.set({ kind: "connected", status: (status as Record<string, unknown> | null) ?? null }, gen);
    } catch (e) {
      const text = errorText(e);
      if (text === "not_connected") {
        this.set({ kind: "disconnected" }, gen);
      } else if (text === "unauthorized") {
        try {
          await clearQuarnApiKey();
          this.set({ kind: "disconnected" }, gen);
        } catch (c) {
          this.set({ kind: "error", message: errorText(c) }, gen);
        }
      } else {
        this.set({ kind: "error", message: text }, gen);
      }
    }
  }

  async connect(): Promise<void> {
    const gen = this.next();
    this.set({ kind: "checking" }, gen);
    let link: QuarnLinkResponse;
    try {
      link = await linkQuarnDevice(deviceName());
    } catch (e) {
      this.set({ kind: "error", message: errorText(e) }, gen);
      return;
    }
    if (this.disposed || gen !== this.generation) return;
    this.set({ kind: "linking", code: String(link.code), pollUrl: String(link.pollUrl), expiresAt: String(link.expiresAt) }, gen);
    const pollUrl = String(link.pollUrl);
    this.timer = setInterval(() => void this.tick(gen, pollUrl), POLL_PERIOD_MS);
  }

  private async tick(gen: number, pollUrl: string): Promise<void> {
    // One poll at a time: a tick while the last one still waits is skipped.
    if (gen !== this.generation || this.pollInFlight) return;
    this.pollInFlight = true;
    let answer: { status?: unknown; apiKey?: unknown };
    try {
      answer = (await pollQuarnLink(pollUrl)) ?? {};
    } catch (e) {
      if (gen !== this.generation) return;
      const g = this.next();
      this.set({ kind: "error", message: errorText(e) }, g);
      return;
    } finally {
      if (gen === this.generation) this.pollInFlight = false;
    }
    if (gen !== this.generation) return;
    if (answer.status === "approved" && typeof answer.apiKey === "string" && answer.apiKey !== "") {
      const g = this.next();
      try {
        await storeQuarnApiKey(answer.apiKey);
      } catch (e) {
        this.set({ kind: "error", message: errorText(e) }, g);
        return;
      }
      await this.refreshStatus(g);
      cancelScheduledCloudSync();
      runCloudSync(true).catch(() => {
        // The sync reports through the frame's sync status and summary.
      });
    } else if (answer.status === "expired") {
      this.set({ kind: "error", message: EXPIRED_MESSAGE }, this.next());
    } else if (answer.status === "consumed") {
      this.set({ kind: "error", message: CONSUMED_MESSAGE }, this.next());
    }
  }

  cancel(): void {
    this.set({ kind: "disconnected" }, this.next());
  }

  async disconnect(): Promise<void> {
    const gen = this.next();
    try {
      await clearQuarnApiKey();
      this.set({ kind: "disconnected" }, gen);
    } catch (e) {
      this.set({ kind: "error", message: errorText(e) }, gen);
    }
  }

  tryAgain(): void {
    this.set({ kind: "disconnected" }, this.next());
  }

  dispose(): void {
    this.next();
    this.disposed = true;
    this.listeners.clear();
  }
}
