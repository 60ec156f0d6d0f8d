// Fixed texts of the proofreader page, exactly as the user sees them.
export const LOG_TAG = "[zel:fe]";
export const LOADING_TEXT = "Loading transcript…";
export const NOT_FOUND = "Transcript not found";
export const LOAD_FAILED = "Failed to load transcript";
export const AUDIO_UNAVAILABLE_TITLE = "Audio unavailable";
export const AUDIO_RETRY_LABEL = "Rebuild TRM / retry audio";
export const AUDIO_TIP = "Tip: export or share a self-contained .zel package so paths and media stay together.";
export const AUDIO_LOAD_ERROR =
  "Could not load audio for playback. Try Rebuild TRM audio, restore files, or open a .zel package.";
export const AUDIO_RETRY_ERROR =
  "Could not resolve playable audio. Restore the media at its saved path, re-import with library copy, or use a .zel package.";
export const WAVEFORM_UNAVAILABLE = "Waveform unavailable for this file format";
export const PROCESSING_NOTICE =
  "Processing… transcript updates continuously. Waveforms may take a moment; if unavailable, you can still edit text.";
export const IN_PROGRESS_STEP = "Transcription in progress…";
export const SAVING_LINE = "Saving…";
export const ZEL_PACKAGE_LABEL = "Export .zel package…";
export const DEFAULT_TEMPLATE = "{speakerName}: {text}";
export const VLC_TIP = "Tip: keep subtitle + audio in the same folder/base name for easiest VLC auto-detection.";
