// The proofreader's five personal switches, kept in the web view's local storage as "1" or "0".
import { useCallback, useState } from "react";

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
export function readPreference(name: PrefName): boolean {
  const fallback = DEFAULTS[name];
  try {
    if (typeof window === "undefined") return fallback;
    const v = window.localStorage.getItem(PREF_KEYS[name]);
    return fallback ? v !== "0" : v === "1";
  } catch {
    return fallback;
  }
}

export function writePreference(name: PrefName, on: boolean): void {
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

export interface PreferencesApi {
  prefs: Preferences;
  setPref(name: PrefName, on: boolean): void;
  togglePref(name: PrefName): void;
}

export function useProofreaderPreferences(): PreferencesApi {
  const [prefs, setPrefs] = useState<Preferences>(readPreferences);
  const setPref = useCallback((name: PrefName, on: boolean) => {
    writePreference(name, on);
    setPrefs((p) => (p[name] === on ? p : { ...p, [name]: on }));
  }, []);
  const togglePref = useCallback((name: PrefName) => {
    setPrefs((p) => {
      const on = !p[name];
      writePreference(name, on);
      return { ...p, [name]: on };
    });
  }, []);
  return { prefs, setPref, togglePref };
}
