// The research link of the matter panel: a web search opened in the user's browser, never in the program.
import { getSetting } from "../api/settings";

const SEARCH_ENGINE_SETTING = "review.searchEngineUrl";
const DEFAULT_SEARCH_ENGINE = "https://www.google.com";

/** Only an http(s) origin with no path, query or credentials is used; anything else falls back. */
function searchEngineOrigin(setting: string | null | undefined): string {
  if (!setting) return DEFAULT_SEARCH_ENGINE;
  try {
    const u = new URL(setting.trim());
    if ((u.protocol !== "https:" && u.protocol !== "http:") || u.username || u.password) return DEFAULT_SEARCH_ENGINE;
    return u.origin;
  } catch {
    return DEFAULT_SEARCH_ENGINE;
  }
}

export const webSearchUrl = (engine: string, text: string) =>
  `${searchEngineOrigin(engine)}/search?q=${encodeURIComponent(text)}`;

export async function openWebSearch(text: string): Promise<void> {
  let engine: string | null = null;
  try {
    engine = await getSetting(SEARCH_ENGINE_SETTING);
  } catch {
    // The built-in engine serves when the setting cannot be read.
  }
  // A new window without opener or referrer: the desktop host hands new windows to the system browser.
  window.open(webSearchUrl(engine ?? DEFAULT_SEARCH_ENGINE, text), "_blank", "noopener,noreferrer");
}
