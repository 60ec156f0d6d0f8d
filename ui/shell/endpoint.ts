// Which companion service address is in force, and the switch between it and a local development server.
import { getQuarnBaseUrl, setQuarnBaseUrl } from "../api/companion";
import { DEFAULT_QUARN_BASE_URL, LOCAL_QUARN_URLS } from "./constants";
import { createStore } from "../lib/store";

export function normaliseBaseUrl(url: string): string {
  const t = url.trim();
  return t.endsWith("/") ? t.slice(0, -1) : t;
}

const DEFAULT = normaliseBaseUrl(DEFAULT_QUARN_BASE_URL);

export const EndpointStore = createStore<string>(DEFAULT);

/** The place the navigation bar keeps free for the badge, while a bar is shown. */
export const EndpointSlotStore = createStore<HTMLElement | null>(null);

export async function refreshEndpoint(): Promise<void> {
  try {
    EndpointStore.set(normaliseBaseUrl(await getQuarnBaseUrl()));
  } catch {
    EndpointStore.set(DEFAULT);
  }
}

export interface ToggleOutcome {
  address: string;
  target: "production" | "local";
  locked: boolean;
}

let toggling = false;

/** Switches to the local server, or back to the default; null while another toggle is running. */
export async function toggleEndpoint(): Promise<ToggleOutcome | null> {
  if (toggling) return null;
  toggling = true;
  try {
    const before = normaliseBaseUrl(await getQuarnBaseUrl());
    const isLocal = LOCAL_QUARN_URLS.includes(before);
    const next = before === DEFAULT || !isLocal ? "http://localhost:3000" : "";
    await setQuarnBaseUrl(next);
    const after = normaliseBaseUrl(await getQuarnBaseUrl());
    EndpointStore.set(after);
    return { address: after, target: after === DEFAULT ? "production" : "local", locked: after === before };
  } finally {
    toggling = false;
  }
}

export function toggleMessage(o: ToggleOutcome): { kind: "warning" | "info"; text: string } {
  if (o.locked) return { kind: "warning", text: `API URL locked by QUARN_BASE_URL env var (${o.address})` };
  return { kind: "info", text: `Quarn API → ${o.target === "local" ? "http://localhost:3000" : DEFAULT_QUARN_BASE_URL}` };
}

export const defaultEndpoint = () => DEFAULT;
