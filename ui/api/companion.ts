// Service functions of the companion service: its address, the stored key, status and diagnostics.
import { invoke, invokeParsed } from "./bridge";
import { companionStatus, optionalText, text } from "./schemas";

export const getQuarnStatus = () => invokeParsed("quarn_get_status", {}, companionStatus);
export const getQuarnBaseUrl = () => invokeParsed("quarn_get_base_url", {}, text);
export const setQuarnBaseUrl = (url: string) => invoke<void>("quarn_set_base_url", { url });
export const openQuarnBrowser = (url: string) => invoke<void>("quarn_open_browser", { url });
export const getQuarnSyncDiagnostics = () => invoke<unknown>("quarn_get_sync_diagnostics");

export async function hasQuarnApiKey(): Promise<boolean> {
  const key = await invokeParsed("quarn_get_api_key", {}, optionalText);
  return typeof key === "string" && key.length > 0;
}

// Linking and sync. The key that an approved poll carries goes straight back to the native store.
export interface QuarnLinkResponse {
  code: string;
  pollUrl: string;
  expiresAt: string;
}
export interface QuarnPollResponse {
  status: string;
  apiKey?: string | null;
}
export const linkQuarnDevice = (deviceName: string) => invoke<QuarnLinkResponse>("quarn_link_device", { deviceName });
export const pollQuarnLink = (pollUrl: string) => invoke<QuarnPollResponse>("quarn_poll_link", { pollUrl });
export const storeQuarnApiKey = (key: string) => invoke<void>("quarn_store_api_key", { key });
export const clearQuarnApiKey = () => invoke<void>("quarn_clear_api_key");
export const runQuarnInitialSync = () => invoke<unknown>("quarn_run_initial_sync");
export const pushQuarnLocalTranscripts = () => invoke<unknown>("quarn_push_local_transcripts");
