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
