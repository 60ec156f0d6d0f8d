// The WhisperX model version predictions ask for: the build's default, or the stored override.
import { getSetting } from "../api/settings";

declare const __ZEL_WHISPERX_MODEL_VERSION__: string | undefined;

export const WHISPERX_MODEL_VERSION_SETTING = "whisperx.modelVersion";

export const DEFAULT_WHISPERX_MODEL_VERSION: string =
  typeof __ZEL_WHISPERX_MODEL_VERSION__ === "string" ? __ZEL_WHISPERX_MODEL_VERSION__ : "";

/** The stored setting when present and not blank, else the built-in default. */
export async function resolveWhisperxModelVersion(): Promise<string> {
  try {
    const stored = await getSetting(WHISPERX_MODEL_VERSION_SETTING);
    if (typeof stored === "string" && stored.trim() !== "") return stored.trim();
  } catch {
    // An unreadable setting falls back to the default the build carries.
  }
  return DEFAULT_WHISPERX_MODEL_VERSION;
}
