// The proofreader's five personal switches, kept in the web view's local storage as "1" or "0".
import { createStore, useStore } from "../../lib/store";

export const PREF_KEYS = {
  listenTrail: "zel-proofreader-listen-trail",
  linkWaveform: "zel_link_waveform_visible_transcript",
  wordTimings: "zel-proofreader-word-timings",
  smartChannels: "zel-proofreader-smart-audio-chs",
  doubleSpace: "zel-proofreader-double-space-play-pause-edit",
} as const;

export type PrefName = keyof typeof PREF_KEYS;

const DEFAULTS: Record<PrefName, boolean> = {
  listenTrail: true,
  linkWaveform: true,
  wordTimings: false,
  smartChannels: false,
  doubleSpace: false,
};

/** On-by-default switches are on unless "0"; off-by-default ones only when "1". */
function readPreference(name: PrefName): boolean {
  const fallback = DEFAULTS[name];
  try {
    if (typeof window === "undefined") return fallback;
    const v = window.localStorage.getItem(PREF_KEYS[name]);
    return fallback ? v !== "0" : v === "1";
  } catch {
    return fallback;
  }
}

function writePreference(name: PrefName, on: boolean): void {
  try {
    window.localStorage.setItem(PREF_KEYS[name], on ? "1" : "0");
  } catch {
    // Storage refused: the value stays in force for this page only.
  }
}

export type Preferences = Record<PrefName, boolean>;

export function readPreferences(): Preferences {
  const out = {} as Preferences;
  for (const n of Object.keys(PREF_KEYS) as PrefName[]) out[n] = readPreference(n);
  return out;
}

/** One copy for the page, the header and the tools, so a switch flipped anywhere shows everywhere. */
export const PreferencesStore = createStore<Preferences>(readPreferences());

/** Reads storage again (when a page's state is created). */
export const reloadPreferences = () => PreferencesStore.set(readPreferences());

export function setPreference(name: PrefName, on: boolean): void {
  writePreference(name, on);
  const cur = PreferencesStore.get();
  if (cur[name] !== on) PreferencesStore.set({ ...cur, [name]: on });
}

export const togglePreference = (name: PrefName) => setPreference(name, !PreferencesStore.get()[name]);

export const usePreferences = () => useStore(PreferencesStore);
